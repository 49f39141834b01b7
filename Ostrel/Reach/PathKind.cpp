#include "Ostrel/Reach/PathKind.hpp"

namespace ostrel {

std::string_view words(PathKind kind) {
    switch (kind) {
        case PathKind::localNetwork:
            return "Local network";
        case PathKind::vpn:
            return "Through a VPN";
        case PathKind::direct:
            return "Direct over the internet";
        case PathKind::relay:
            return "Through your iPhone";
    }
    return "";
}

}  // namespace ostrel
