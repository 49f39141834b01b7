#include "tests/support/FreePort.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tessary_test {

namespace {

// Whether the port can be bound now, for both families, as the host's
// listener binds it (an IPv6 socket without IPV6_V6ONLY); 0 asks the system.
std::uint16_t bindable(std::uint16_t port) {
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) throw std::runtime_error("no UDP socket for a free port");
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    socklen_t length = sizeof address;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(fd);
    return bound ? ntohs(address.sin6_port) : 0;
}

}  // namespace

std::string freeUdpPort() {
    // Below the system's ephemeral range (32768 and up by default): a port
    // the system hands out for "any port" could go to another test's client
    // between this look and the host's bind.
    static std::mutex lock;
    static std::mt19937 pick{std::random_device{}()};
    std::lock_guard guard(lock);
    std::uniform_int_distribution<int> range(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt)
        if (const auto port = bindable(static_cast<std::uint16_t>(range(pick)))) return std::to_string(port);
    if (const auto port = bindable(0)) return std::to_string(port);
    throw std::runtime_error("no free UDP port");
}

}  // namespace tessary_test
