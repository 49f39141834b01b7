#pragma once

// A room's link to its client for tests that drive one room alone: what the
// room sends goes to the hooks the test sets (by default taken and dropped),
// the message IDs count from 1 and the gate is open, unparked and local
// unless the test says otherwise.

#include "Vorlane/Session/SessionRoom.hpp"

#include <cstdint>
#include <functional>

namespace tessary_test {

class FakeClientLink final : public vorlane::ClientLink {
public:
    bool send(const ostrel::Packet& packet) override { return onSend ? onSend(packet) : true; }
    void sendMessage(const ostrel::HostMessage& message, int times) override {
        if (onMessage) onMessage(message, times);
    }
    std::uint16_t takeMessageID() override { return takeID ? takeID() : nextID_++; }
    bool isOpen() const override { return open ? open() : true; }
    bool isParked() const override { return parked ? parked() : false; }
    bool isLocal() const override { return local ? local() : true; }

    std::function<bool(const ostrel::Packet&)> onSend;
    std::function<void(const ostrel::HostMessage&, int times)> onMessage;
    std::function<std::uint16_t()> takeID;
    std::function<bool()> open;
    std::function<bool()> parked;
    std::function<bool()> local;

private:
    std::uint16_t nextID_ = 1;
};

}  // namespace tessary_test
