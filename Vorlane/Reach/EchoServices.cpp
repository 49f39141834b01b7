#include "Vorlane/Reach/EchoServices.hpp"

#include "Vorlane/main/HostOptions.hpp"

#include <cstdlib>

namespace vorlane::EchoServices {

namespace {

// Brackets around an IPv6 literal are not part of the host.
std::string_view unbracketed(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

std::optional<std::vector<ostrel::EchoService>> parse(std::string_view text) { return ostrel::parseEchoServices(text); }

std::vector<ostrel::EchoService> configured() {
    // A list that does not read asks nobody rather than the public services.
    if (const char* set = std::getenv("TESSARY_ECHO_SERVICES"); set && *set) return parse(set).value_or(std::vector<ostrel::EchoService>{});
    return vorlane::EchoQuestion::publicServices();
}

std::vector<ostrel::EchoService> forServer() {
    if (const auto& given = HostOptions::echoService)
        return {ostrel::EchoService{std::string(unbracketed(given->host)), given->port}};
    return configured();
}

}  // namespace vorlane::EchoServices
