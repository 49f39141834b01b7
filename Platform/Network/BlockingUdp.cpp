/*
 * Wraps one IPv4 datagram descriptor in blocking POSIX calls and turns host names into IPv4
 * endpoints. Addresses cross the system boundary through socketAddress() and endpointOf(), and
 * failures come back as false, null or an empty result, without the errno. A caller opens the
 * socket first, may bind it, and must connect() before send(); sendTo() names its target on each
 * call instead.
 */
#include "Platform/Network/BlockingUdp.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

namespace platform {

namespace {

std::optional<sockaddr_in> socketAddress(const Endpoint& endpoint) {
    const IpAddress address = endpoint.address.unmapped();
    if (!address.isV4()) return std::nullopt;
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(endpoint.port);
    std::memcpy(&out.sin_addr, address.bytes().data(), 4);
    return out;
}

Endpoint endpointOf(const sockaddr_in& address) {
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &address.sin_addr, 4);
    return {IpAddress::v4(bytes), ntohs(address.sin_port)};
}

}  // namespace

std::unique_ptr<BlockingUdpSocket> BlockingUdpSocket::openV4() {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return nullptr;
    // The constructor is private, so make_unique could not reach it. From here the object owns the
    // descriptor, and with copying deleted it is closed once.
    return std::unique_ptr<BlockingUdpSocket>(new BlockingUdpSocket(descriptor));
}

BlockingUdpSocket::~BlockingUdpSocket() { ::close(descriptor_); }

bool BlockingUdpSocket::bind(const Endpoint& local) {
    const auto address = socketAddress(local);
    if (!address) return false;
    return ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
}

// A socket that was neither bound nor used for sending yet reports port 0, not an empty result.
std::optional<std::uint16_t> BlockingUdpSocket::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
    return ntohs(local.sin_port);
}

bool BlockingUdpSocket::connect(const Endpoint& remote) {
    const auto address = socketAddress(remote);
    if (!address) return false;
    return ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
}

bool BlockingUdpSocket::send(ByteView datagram) {
    // A failed call returns -1, which can't equal a datagram size, so one comparison covers errors
    // too. MSG_NOSIGNAL asks for an error return instead of SIGPIPE.
    return ::send(descriptor_, datagram.data(), datagram.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(datagram.size());
}

bool BlockingUdpSocket::sendTo(const Endpoint& to, ByteView datagram) {
    const auto address = socketAddress(to);
    if (!address) return false;
    return ::sendto(descriptor_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&*address),
                    sizeof *address) == static_cast<ssize_t>(datagram.size());
}

std::optional<BlockingUdpSocket::Received> BlockingUdpSocket::receive(std::size_t maxBytes, double timeoutSeconds) {
    // Rounding up keeps a short positive wait from becoming a mere poll: 0.0004 s gives 1 ms, 0.25
    // s gives 250 ms. Zero or less looks once without waiting.
    const int milliseconds = timeoutSeconds <= 0 ? 0 : static_cast<int>(std::ceil(timeoutSeconds * 1000));
    pollfd waiting{descriptor_, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&waiting, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    Bytes buffer(maxBytes);
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got =
        ::recvfrom(descriptor_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) return std::nullopt;
    // An empty datagram is valid and yields a Received with no content, distinct from nullopt. One
    // longer than maxBytes is cut to it and the rest is lost.
    buffer.resize(static_cast<std::size_t>(got));
    return Received{endpointOf(from), std::move(buffer)};
}

std::vector<Endpoint> resolveDatagramV4(std::string_view host, std::string_view port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string hostText(host), portText(port);
    // On failure there is no list to free, so returning here is enough.
    if (::getaddrinfo(hostText.c_str(), portText.c_str(), &hints, &found) != 0) return {};
    std::vector<Endpoint> endpoints;
    for (const addrinfo* entry = found; entry; entry = entry->ai_next)
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in))
            endpoints.push_back(endpointOf(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)));
    ::freeaddrinfo(found);
    return endpoints;
}

}  // namespace platform
