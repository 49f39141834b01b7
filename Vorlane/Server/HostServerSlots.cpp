/*
 * Starts, replaces and ends the sessions in the server's slots. A session is put into its slot
 * before beginStart() runs its start, and endSlot() empties the slot before stopSession() begins
 * the stop. Starts and stops finish later through callbacks, which therefore look again at what
 * the slots hold by then. Connections go through releaseConnection(), which leaves alone those
 * still in use. The second display depends on the first: replacing or ending the first ends it
 * too.
 */
#include "Vorlane/Server/HostServer.hpp"

#include "Vorlane/Screen/DisplayArrangement.hpp"

#include "Vorlane/Server/HostError.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Platform/System/Memory.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace vorlane {

namespace {

std::string remoteText(const StreamSession& session) {
    const auto connection = session.sendState().connection();
    return connection ? connection->remote().text() : std::string("nowhere");
}

// What the log says of each kind of slot.
struct SlotTexts {
    const char* ending;
    const char* startFailed;
};

SlotTexts textsOf(SessionKind kind) {
    switch (kind) {
        case SessionKind::firstDisplay: return {"ending session: ", "could not start session: "};
        case SessionKind::secondDisplay: return {"ending the second display: ", "could not start the second display: "};
        case SessionKind::keyboardUse: return {"ending keyboard use: ", "could not start keyboard use: "};
    }
    // Reached only with a value outside the enum. The texts are empty, not null, because callers
    // append a std::string to them.
    return {"", ""};
}

}  // namespace

std::string HostServer::shapeText(const StreamSession& session) const {
    const auto shape = session.shape();
    return std::to_string(shape.pixelWidth) + "x" + std::to_string(shape.pixelHeight) + " @ " +
           std::to_string(shape.fps) + " fps, " + std::to_string(shape.bitrateKbps) + " kbit/s";
}

std::string HostServer::quoted(std::string_view name) {
    std::string text(1, '"');
    text.append(outsideText(name));
    text.push_back('"');
    return text;
}

// Fits a key into the fixed size used for maps: a longer one is cut, a shorter one is filled up
// with zeros.
platform::crypto::Key32 HostServer::keyOf(const ostrel::Bytes& clientKey) {
    platform::crypto::Key32 key{};
    std::copy_n(clientKey.begin(), std::min(clientKey.size(), key.size()), key.begin());
    return key;
}

// Empty slots hold a null session, so without the test for null a null argument would match the
// first empty slot.
SessionSlot* HostServer::slotOf(const std::shared_ptr<StreamSession>& session) {
    for (auto& each : slots_)
        if (session && each.session == session) return &each;
    return nullptr;
}

// Cancels a connection that nothing uses any more. A newer session may have taken it over, or it
// may still be a punch link; in both cases it stays open.
void HostServer::releaseConnection(const std::shared_ptr<platform::Connection>& connection) {
    TESSARY_EXPECT_ON(main());
    if (!connection || slotHolds(connection.get())) return;
    if (std::find(punchLinks_.begin(), punchLinks_.end(), connection) != punchLinks_.end()) return;
    strangers_.erase(connection.get());
    connection->cancel();
}

void HostServer::giveMemoryBack() {
    TESSARY_EXPECT_ON(main());
    // Posted, so that the stopped session's last holders have let go of it
    // first; the heap keeps the free pages of a session's pictures otherwise.
    main().post([] { platform::memory::releaseFree(); });
}

void HostServer::stopSession(const std::shared_ptr<StreamSession>& session) {
    TESSARY_EXPECT_ON(main());
    // The stop holds only the session and the server weakly; whether its
    // connection may be cancelled is decided on MAIN once it is over, since a
    // newer session of the same client may have taken that connection.
    std::weak_ptr<HostServer> weak = weak_from_this();
    // The callback owns the session, as the slot may have let go of it before. The stop's outcome
    // is ignored, so a failed stop still gives up the connection.
    session->stop([weak, session](std::exception_ptr) {
        const auto connection = session->sendState().connection();
        if (auto server = weak.lock()) {
            server->releaseConnection(connection);
            server->giveMemoryBack();
        } else if (connection) {
            connection->cancel();
        }
        log("session stopped");
    });
}

void HostServer::beginStart(SessionKind kind, const std::shared_ptr<StreamSession>& session) {
    TESSARY_EXPECT_ON(main());
    // The start holds the server and the session until it is over.
    auto self = shared_from_this();
    session->start([self, kind, session](std::exception_ptr failure) {
        if (!failure) return;
        log(textsOf(kind).startFailed + describe(failure));
        // A display start that fails at 100 stores 105 under this device's key alone, so other
        // devices can start at once.
        auto& held = self->slot(kind);
        // Keyboard use is tried again at once; a display of this device waits 5 s.
        if (kind != SessionKind::keyboardUse) held.retryNotBefore[keyOf(session->clientKey)] = self->now() + 5;
        // A newer session may have taken the slot while this one was starting; that session and
        // its device name must stay.
        if (held.session == session) {
            held.session.reset();
            if (kind == SessionKind::firstDisplay) self->connectedDeviceName_.reset();
        }
        // A failed start is stopped like any other session, which also releases its connection.
        self->stopSession(session);
    });
}

void HostServer::startSession(const std::shared_ptr<StreamSession>& session, const std::string& deviceName) {
    TESSARY_EXPECT_ON(main());
    auto& first = slot(SessionKind::firstDisplay);
    auto old = first.session;
    endSecondSession("its first display is replaced");
    // The slot holds the new session before the old one stops, so releaseConnection() below spares
    // a connection that both share.
    first.session = session;
    connectedDeviceName_ = deviceName;
    strangers_.erase(session->sendState().connection().get());
    log(quoted(deviceName) + " connected from " + remoteText(*session) + ": " + shapeText(*session));

    if (!old) {
        beginStart(SessionKind::firstDisplay, session);
        return;
    }
    // The new start waits until the old session is over.
    auto self = shared_from_this();
    old->stop([self, old, session](std::exception_ptr) {
        self->releaseConnection(old->sendState().connection());
        self->giveMemoryBack();
        log("session stopped");
        self->beginStart(SessionKind::firstDisplay, session);
    });
}

void HostServer::startSecondSession(const std::shared_ptr<StreamSession>& session, const std::string& deviceName) {
    TESSARY_EXPECT_ON(main());
    // Without a first display the new session is dropped unstarted.
    if (!this->session()) return;
    auto& second = slot(SessionKind::secondDisplay);
    second.session = session;
    second.releasedQuiet = false;
    secondIsPlaced_ = false;
    strangers_.erase(session->sendState().connection().get());
    log(quoted(deviceName) + " asks for a second display from " + remoteText(*session) + ": " +
        shapeText(*session));

    beginStart(SessionKind::secondDisplay, session);
}

// The two displays can become ready in either order, so each one looks for the other's ID and the
// later one places the pair. A session that is in neither slot any more is ignored.
void HostServer::displayReady(StreamSession& session, std::uint32_t displayID) {
    TESSARY_EXPECT_ON(main());
    if (&session == secondSession().get()) {
        if (const auto& first = this->session())
            if (const auto firstID = first->currentDisplayID()) placeSecondDisplay(displayID, *firstID);
        secondIsPlaced_ = true;
    } else if (&session == this->session().get()) {
        if (const auto& second = secondSession())
            if (const auto secondID = second->currentDisplayID()) placeSecondDisplay(*secondID, displayID);
    }
}

void HostServer::directOffer(StreamSession& session, const ostrel::OutsideEndpoint& endpoint) {
    TESSARY_EXPECT_ON(main());
    // Only a first display's client meets the host halfway.
    if (session.isSecondary) return;
    meet(endpoint, session.shared_from_this());
}

void HostServer::placeSecondDisplay(std::uint32_t second, std::uint32_t first) {
    DisplayArrangement::place(second, first, setup_.defaults);
}

void HostServer::startControlSession(const std::shared_ptr<StreamSession>& session, const std::string& deviceName) {
    TESSARY_EXPECT_ON(main());
    auto& control = slot(SessionKind::keyboardUse);
    // Unlike in startSession(), the new session does not wait until the old one has stopped.
    if (auto old = control.session) {
        control.session.reset();
        stopSession(old);
    }
    control.session = session;
    strangers_.erase(session->sendState().connection().get());
    log(quoted(deviceName) + " is used as a keyboard and trackpad, from " + remoteText(*session));
    beginStart(SessionKind::keyboardUse, session);
}

void HostServer::rememberRate() {
    TESSARY_EXPECT_ON(main());
    const auto& first = session();
    if (!first || !sessionKey_) return;
    const auto sent = first->sendState().snapshot();
    // With fewer than 3 reports the rate is not taken over, and one remembered earlier for this
    // device stays.
    if (sent.reportCount < 3) return;
    lastRates_[keyOf(*sessionKey_)] = RememberedRate{sent.targetKbps, now()};
}

void HostServer::endSlot(SessionKind kind, const std::string& reason) {
    TESSARY_EXPECT_ON(main());
    auto& held = slot(kind);
    if (!held.session) return;
    // The second display ends first, as it depends on this one. rememberRate() needs both the
    // session and sessionKey_, so it runs before either is cleared.
    if (kind == SessionKind::firstDisplay) {
        endSecondSession("its first display is ending");
        rememberRate();
        sessionKey_.reset();
        connectedDeviceName_.reset();
    }
    if (kind == SessionKind::secondDisplay) secondIsPlaced_ = false;
    // Taken out of the slot before the stop begins, so that releaseConnection() does not find the
    // ending session there and can cancel the connection.
    auto ending = std::move(held.session);
    held.session.reset();
    log(textsOf(kind).ending + reason);
    stopSession(ending);
}

void HostServer::endSession(const std::string& reason) {
    TESSARY_EXPECT_ON(main());
    endSlot(SessionKind::firstDisplay, reason);
}
void HostServer::endSecondSession(const std::string& reason) {
    TESSARY_EXPECT_ON(main());
    endSlot(SessionKind::secondDisplay, reason);
}
void HostServer::endControlSession(const std::string& reason) {
    TESSARY_EXPECT_ON(main());
    endSlot(SessionKind::keyboardUse, reason);
}

void HostServer::endSession(platform::ByteView ofDevice, const std::string& reason) {
    TESSARY_EXPECT_ON(main());
    // A copy, since endSession() clears sessionKey_ and the view might point into it.
    const ostrel::Bytes key(ofDevice.begin(), ofDevice.end());
    // A forgotten device loses every session it holds, keyboard use included.
    if (sessionKey_ && *sessionKey_ == key) endSession(reason);
    // Finds nothing to do when the first display was just ended, since that ends the second as
    // well.
    if (secondSession() && secondSession()->clientKey == key) endSecondSession(reason);
    if (controlSession() && controlSession()->clientKey == key) endControlSession(reason);
}

}  // namespace vorlane
