#pragma once

// A plain IPv4 UDP socket whose calls block the calling thread, for short
// exchanges run off MAIN (the router's NAT-PMP, the network report's STUN
// questions). Every wait is bounded by the caller's time-out.

#include "Platform/Codec/Bytes.hpp"
#include "Platform/Network/NetworkAddress.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

class BlockingUdpSocket {
public:
    struct Received {
        Endpoint from;
        Bytes content;
    };

    // Null when the system gives no socket.
    static std::unique_ptr<BlockingUdpSocket> openV4();
    ~BlockingUdpSocket();
    BlockingUdpSocket(const BlockingUdpSocket&) = delete;
    BlockingUdpSocket& operator=(const BlockingUdpSocket&) = delete;

    // Takes this local address and port (port 0: any); false when taken.
    bool bind(const Endpoint& local);
    std::optional<std::uint16_t> localPort() const;
    // From now on only datagrams of `remote` arrive, and send() goes there.
    bool connect(const Endpoint& remote);
    bool send(ByteView datagram);
    bool sendTo(const Endpoint& to, ByteView datagram);
    // One datagram of at most `maxBytes`, or nothing when none came within
    // `timeoutSeconds` or the socket reported an error (a connected socket
    // learns of a closed port this way).
    std::optional<Received> receive(std::size_t maxBytes, double timeoutSeconds);

private:
    explicit BlockingUdpSocket(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};

// The IPv4 endpoints a host and port text stand for (getaddrinfo, datagram
// sockets); blocking for names; empty when nothing resolves.
std::vector<Endpoint> resolveDatagramV4(std::string_view host, std::string_view port);

}  // namespace platform
