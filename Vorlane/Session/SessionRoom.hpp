#pragma once

// What every room of a session is made from: the link to the session's
// client (the send state in the host, a recording fake in tests), the
// environment that makes the platform pieces, and the dispatcher the room's
// queues come from. What is particular to a room (its options, the callbacks
// for what it reports) comes beside it.

#include "Ostrel/Messages/HostMessage.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Dispatch/Dispatch.hpp"

#include <cstdint>
#include <memory>

namespace vorlane {

class SessionEnvironment;

// How a room reaches the session's client.
class ClientLink {
public:
    virtual ~ClientLink() = default;
    // Seals and sends one packet; false when it could not leave.
    virtual bool send(const ostrel::Packet& packet) = 0;
    // One host message under a new ID, sent `times` times (0: the ID is taken,
    // nothing is sent).
    virtual void sendMessage(const ostrel::HostMessage& message, int times) = 0;
    // The session's next host-message ID.
    virtual std::uint16_t takeMessageID() = 0;
    // The send gate: closed once the session stops; parked while the client
    // is away.
    virtual bool isOpen() const = 0;
    virtual bool isParked() const = 0;
    // Whether the client's address lies on an attached network.
    virtual bool isLocal() const = 0;
};

struct RoomContext {
    platform::Dispatcher* dispatcher = nullptr;
    std::shared_ptr<ClientLink> link;
    std::shared_ptr<SessionEnvironment> environment;
};

}  // namespace vorlane
