#include "tests/support/FreePort.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tessary_test {

std::string freeUdpPort() {
    // An IPv6 socket without IPV6_V6ONLY holds the port for both families, as
    // the host's listener does.
    const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) throw std::runtime_error("no UDP socket for a free port");
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("no free UDP port");
    }
    close(fd);
    return std::to_string(ntohs(address.sin6_port));
}

}  // namespace tessary_test
