#include "Ostrel/Security/NoiseError.hpp"

namespace ostrel {

const char* NoiseError::what() const noexcept {
    switch (code_) {
    case Code::malformedMessage: return "malformed handshake message";
    case Code::authenticationFailed: return "handshake authentication failed";
    case Code::invalidKey: return "invalid handshake key";
    case Code::outOfOrder: return "handshake step out of order";
    }
    return "handshake error";
}

}  // namespace ostrel
