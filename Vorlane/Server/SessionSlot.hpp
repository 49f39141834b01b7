#pragma once

// One of the server's three places for a session: the first display, the
// second display and keyboard use. Each holds its session and the fields its
// watch and its admission keep; the server holds three and runs one code path
// over them.

#include "Vorlane/Session/StreamSession.hpp"

#include "Platform/Codec/Crypto.hpp"

#include <cstdint>
#include <map>
#include <memory>

namespace vorlane {

// The display kind a client hello asks for, as numbered on the wire.
enum class SessionKind : std::uint8_t {
    firstDisplay = 0,
    secondDisplay = 1,
    keyboardUse = 2,
};

struct SessionSlot {
    explicit SessionSlot(SessionKind kind) : kind(kind) {}

    const SessionKind kind;
    std::shared_ptr<StreamSession> session;
    // The input was let go once after the client fell quiet; set again
    // when it is heard.
    bool releasedQuiet = false;
    // A failed start holds off new handshakes of the device that failed
    // until then (uptime); other devices are not held back.
    std::map<platform::crypto::Key32, double> retryNotBefore;

    bool holdsBack(const platform::crypto::Key32& device, double now) {
        std::erase_if(retryNotBefore, [now](const auto& entry) { return entry.second <= now; });
        return retryNotBefore.contains(device);
    }

    bool holds(const platform::Connection* connection) const {
        return session && session->sendState().connection().get() == connection;
    }
};

}  // namespace vorlane
