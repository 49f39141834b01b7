#include "Vorlane/Session/StreamSession.hpp"

#include "Ostrel/Wire/Envelope.hpp"
#include "Vorlane/Server/Log.hpp"

#include <algorithm>

namespace vorlane {

namespace {

ostrel::BitrateController controllerFor(const StreamSessionSetup& setup) {
    return ostrel::BitrateController(setup.ceilingKbps, setup.startKbps, setup.floorKbps);
}

std::shared_ptr<LinkLimiter> limiterFor(const StreamSessionSetup& setup, const platform::Clock& clock) {
    if (!setup.limitKbps) return nullptr;
    return std::make_shared<LinkLimiter>(*setup.limitKbps, setup.limitQueueMilliseconds, clock);
}

void notYet(std::string_view what) { log(std::string("DEBUG: dropped ") + std::string(what) + " (not served yet)"); }

}  // namespace

StreamSession::StreamSession(StreamSessionSetup setup, platform::Dispatcher& dispatcher)
    : startNote(setup.startNote),
      isSecondary(setup.isSecondary),
      controlsOwnScreen(setup.controlsOwnScreen),
      clientKey(setup.clientKey),
      limiter(limiterFor(setup, dispatcher.clock())),
      connection(std::move(setup.connection)),
      shape(setup.hello),
      sender(std::move(setup.sender)),
      receiver(std::move(setup.receiver)),
      handshakeMessage(std::move(setup.handshakeMessage)),
      handshakeReply(std::move(setup.handshakeReply)),
      bitrate(controllerFor(setup)),
      budget(std::max(bitrate.targetKbps(), 1), dispatcher.clock().uptimeNow()),
      lastHeard(dispatcher.clock().uptimeNow()),
      dispatcher_(dispatcher) {}

void StreamSession::runOnPool(const Work& work, Completion done) {
    auto self = shared_from_this();
    platform::Executor& main = dispatcher_.main();
    auto finish = [&main, done = std::move(done)](std::exception_ptr failure) {
        main.post([done, failure] { done(failure); });
    };
    dispatcher_.taskPool().post([self, work, finish] {
        if (!work) {
            finish(nullptr);
            return;
        }
        try {
            work(*self, finish);
        } catch (...) {
            finish(std::current_exception());
        }
    });
}

void StreamSession::start(Completion done) { runOnPool(startWork, std::move(done)); }

void StreamSession::stop(Completion done) {
    {
        std::lock_guard guard(sendLock);
        isStopped = true;
    }
    // On MAIN here: the server calls stop from its slot operations.
    if (injector) injector->releaseAll();
    injector.reset();
    focusTrackerClientClicked = nullptr;
    runOnPool(stopWork, std::move(done));
}

bool StreamSession::send(const ostrel::Packet& packet) {
    std::shared_ptr<platform::Connection> target;
    std::optional<ostrel::Bytes> sealed;
    {
        std::lock_guard guard(sendLock);
        if (!sender || !connection) return false;
        sealed = sender->seal(packet.encode());
        target = connection;
    }
    if (!sealed) return false;
    const ostrel::Bytes datagram = ostrel::Envelope::transport(std::move(*sealed)).encode();
    if (limiter && !limiter->allows(datagram.size())) return false;
    return !target->send(datagram);
}

void StreamSession::forceKeyframe() {
    std::lock_guard guard(sendLock);
    keyframeWanted = true;
    ++keyframesForced;
}

void StreamSession::handleClientReport(const ostrel::ClientReport& report) {
    std::lock_guard guard(sendLock);
    if (clientReports.size() < maxClientReports) clientReports.push_back(report);
}

void StreamSession::handleMessageFragment(const ostrel::MessageFragment&) { notYet("a message fragment"); }
void StreamSession::handleMenuRequest(const ostrel::MenuRequest&) { notYet("a menu request"); }

void StreamSession::reconfigure(const ostrel::Hello& hello) {
    std::lock_guard guard(sendLock);
    shape = hello;
}

void StreamSession::handleMicrophone(std::uint32_t, std::uint64_t, const ostrel::Bytes&) {
    notYet("a microphone packet");
}
void StreamSession::resend(std::uint32_t, const std::vector<std::uint16_t>&) { notYet("a video loss report"); }
void StreamSession::requestKeyframe() { forceKeyframe(); }
void StreamSession::handleClipboardPacket(const ostrel::Packet&) { notYet("a clipboard packet"); }

void StreamSession::stopMicrophone() {}
void StreamSession::resetIncomingMessages() {}
void StreamSession::resetClipboardLink() {}

}  // namespace vorlane
