#include "Vorlane/Session/StreamSession.hpp"

#include "Ostrel/Wire/Envelope.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Session/RateAdaptation.hpp"
#include "Vorlane/Session/SessionStatistics.hpp"
#include "Vorlane/main/HostOptions.hpp"

#include <algorithm>
#include <chrono>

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
      sendPath(VideoSendPath::make({sendLock, connection, sender, budget, bitrate, clientReports, bytesSinceReport, lastReportTime,
                                    parked, isStopped},
                                   dispatcher.queue("vantel.pacer"), dispatcher.clock(),
                                   [this] { return encoder(); }, sendPathOptions())),
      dispatcher_(dispatcher) {}

void StreamSession::buildInside() {
    startWork = [](StreamSession& session, Completion done) {
        session.startInside();
        done(nullptr);
    };
    stopWork = [](StreamSession& session, Completion done) {
        session.stopInside();
        done(nullptr);
    };
}

VideoSendPath::Options StreamSession::sendPathOptions() const {
    VideoSendPath::Options options;
    // The pattern keeps moving, so a wanted keyframe always finds a new picture.
    options.refreshesStillScreen = !HostOptions::testPattern;
    if (limiter) options.limiterAllows = [limiter = limiter](std::size_t bytes) { return limiter->allows(bytes); };
    return options;
}

std::shared_ptr<HEVCEncoder> StreamSession::encoder() const {
    std::lock_guard guard(stateLock);
    return currentEncoder;
}

bool StreamSession::stopped() const {
    std::lock_guard guard(sendLock);
    return isStopped;
}

std::shared_ptr<HEVCEncoder> StreamSession::makeEncoder(int width, int height, int fps) {
    int k;
    {
        std::lock_guard guard(sendLock);
        k = bitrate.targetKbps();
    }
    auto made = HEVCEncoder::make(dispatcher_, width, height, fps, k * 9 / 10, false);
    std::weak_ptr<VideoSendPath> path = sendPath;
    made->setOnEncoded([path](const HEVCEncoder::Frame& frame, bool isKeyframe, std::uint64_t captureTimeNanos) {
        if (auto alive = path.lock()) alive->sendFrame(frame, isKeyframe, captureTimeNanos);
    });
    return made;
}

void StreamSession::startInside() {
    std::lock_guard life(lifecycleLock_);
    if (stopped()) return;  // stopped before its start ran: nothing to build

    int w, h, fps, asked, k;
    {
        std::lock_guard guard(sendLock);
        fps = workingFPS(shape.fps);
        w = workingSize(shape.pixelWidth);
        h = workingSize(shape.pixelHeight);
        asked = static_cast<int>(shape.bitrateKbps);
        k = bitrate.targetKbps();
    }
    // Queued ahead of the first picture on the same serial queue.
    std::weak_ptr<VideoSendPath> path = sendPath;
    dispatcher_.queue("vantel.pacer").post([path, w, h] {
        if (auto alive = path.lock()) alive->setExpectedSize(w, h, false);
    });

    auto made = makeEncoder(w, h, fps);
    {
        std::lock_guard guard(stateLock);
        currentEncoder = made;
    }
    log(std::string("encoder ready (low-latency rate control: ") + (made->lowLatencyRateControl() ? "true" : "false") +
        "); bitrate starts at " + std::to_string(k) + " kbit/s (" + startNote + ") and adapts up to " + std::to_string(asked));
    log("input: no input injector in this build; the client's input is ignored");

    if (controlsOwnScreen) {
        startTestPattern(w, h, fps);
        log("used as a keyboard and trackpad for this Mac's own screens (no display, no capture)");
        startStats();
        return;
    }
    if (HostOptions::testPattern) {
        startTestPattern(w, h, fps);
        log("streaming the test pattern (no display, no capture)");
        startStats();
        return;
    }
    // The virtual display and its capture are not wired into the session yet:
    // the session runs (input, messages, reports) without a picture.
    log("virtual display: not in this build; the session runs without a picture");
    startStats();
}

void StreamSession::startTestPattern(int width, int height, int fps) {
    std::weak_ptr<VideoSendPath> path = sendPath;
    patternTimer_ = std::make_unique<TestPattern>(
        dispatcher_.queue("vantel.pattern"), width, height, fps,
        [path](std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime time, std::uint64_t captureNanos) {
            if (auto alive = path.lock()) alive->offerAsync(std::move(picture), time, captureNanos);
        });
}

void StreamSession::startStats() {
    std::weak_ptr<StreamSession> weak = weak_from_this();
    statsTimer_ = platform::Timer::start(dispatcher_.taskPool(), statisticsPeriod, statisticsPeriod, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // No sound sender in this build: the line carries video alone.
        if (const auto line = statisticsLine(self->sendPath->takeCounters(), std::nullopt)) log(*line);
    });
}

void StreamSession::logSummary() {
    std::vector<ostrel::ClientReport> reports;
    {
        std::lock_guard guard(sendLock);
        reports = clientReports;
    }
    if (const auto line = endSummary(reports)) log(*line);
}

void StreamSession::stopInside() {
    // Waits for a start or shape change under way; they see isStopped and
    // end early.
    std::lock_guard life(lifecycleLock_);
    if (statsTimer_) statsTimer_->cancel();
    statsTimer_.reset();
    if (patternTimer_) patternTimer_->cancel();
    patternTimer_.reset();
    std::shared_ptr<HEVCEncoder> retired;
    {
        std::lock_guard guard(stateLock);
        retired = std::move(currentEncoder);
    }
    retired.reset();  // completes what is in flight; we are on the task threads here
    // The server writes "session stopped" once this work is over.
    logSummary();
}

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
    {
        std::lock_guard guard(sendLock);
        keyframeWanted = true;
        ++keyframesForced;
    }
    sendPath->forceKeyframe();
}

void StreamSession::handleClientReport(const ostrel::ClientReport& report) {
    adaptToReport({sendLock, connection, sender, budget, bitrate, clientReports, bytesSinceReport, lastReportTime, parked, isStopped},
                  [this] { return encoder(); }, dispatcher_.clock(), report, [](std::string_view line) { log(line); });
}

void StreamSession::sendMessage(const ostrel::HostMessage& message, int times) {
    const auto bytes = message.encode();
    if (!bytes) return;
    std::uint16_t messageID;
    {
        std::lock_guard guard(sendLock);
        messageID = nextMessageID++;  // wraps from 65535 to 0
    }
    // Too long to cut: the ID stays used.
    const auto packets = ostrel::MessageFragment::packets(messageID, *bytes);
    if (!packets) return;
    for (int pass = 0; pass < times; ++pass) {
        for (const auto& packet : *packets) send(packet);
    }
}

void StreamSession::handleMessageFragment(const ostrel::MessageFragment& fragment) {
    // A repeat of a message already handled is acknowledged again, not handled again.
    if (incomingMessages_.hasCompleted(fragment.messageID)) {
        send(ostrel::Packet::MessageAck{fragment.messageID});
        return;
    }
    const auto whole = incomingMessages_.add(fragment);
    if (!whole) return;
    // Acknowledged before decoding: a message that does not read is not worth a resend either.
    send(ostrel::Packet::MessageAck{fragment.messageID});
    if (const auto message = ostrel::HostMessage::decode(*whole)) handleHostMessage(*message);
}

void StreamSession::handleHostMessage(const ostrel::HostMessage& message) {
    using M = ostrel::HostMessage;
    if (const auto note = message.as<M::ClientNote>()) {
        log("client says: " + note->text);
        return;
    }
    const bool everySession = message.as<M::PointerDrawnByClient>() || message.as<M::WindowsRequest>() ||
                              message.as<M::WindowChoice>() || message.as<M::AppsRequest>() ||
                              message.as<M::AppChoice>();
    // A second display or keyboard use takes only the kinds above.
    if (!everySession && isSecondary) return;
    if (const auto offer = message.as<M::DirectOffer>()) {
        if (onDirectOffer) onDirectOffer(offer->endpoint);
        return;
    }
    notYet("a host message of kind " + std::to_string(message.tag()));
}

void StreamSession::handleMenuRequest(const ostrel::MenuRequest&) { notYet("a menu request"); }

void StreamSession::reconfigure(const ostrel::Hello& hello) {
    {
        std::lock_guard guard(sendLock);
        if (isStopped || HostOptions::testPattern) return;
        if (isReconfiguring) {
            pendingShape = hello;
            return;
        }
        if (sameShape(hello, shape)) return;
        isReconfiguring = true;
    }
    auto self = shared_from_this();
    dispatcher_.taskPool().post([self, hello] { self->applyShapes(hello); });
}

void StreamSession::applyShapes(ostrel::Hello first) {
    ostrel::Hello current = first;
    for (;;) {
        bool differs;
        {
            std::lock_guard guard(sendLock);
            differs = !sameShape(current, shape);
        }
        if (differs) changeShape(current);
        std::lock_guard guard(sendLock);
        const auto next = std::exchange(pendingShape, std::nullopt);
        if (!next || isStopped) {
            isReconfiguring = false;
            return;
        }
        current = *next;
    }
}

void StreamSession::changeShape(const ostrel::Hello&) {
    std::lock_guard life(lifecycleLock_);
    {
        std::lock_guard guard(sendLock);
        if (isStopped) return;
        bitrate.hold(4);
    }
    // Without a virtual display (keyboard use, or no display in this build)
    // there is nothing to change: the stream keeps its shape.
}

void StreamSession::handleMicrophone(std::uint32_t, std::uint64_t, const ostrel::Bytes&) {
    notYet("a microphone packet");
}
void StreamSession::resend(std::uint32_t frameID, const std::vector<std::uint16_t>& indices) { sendPath->resend(frameID, indices); }
void StreamSession::requestKeyframe() { sendPath->requestKeyframe(); }
void StreamSession::handleClipboardPacket(const ostrel::Packet&) { notYet("a clipboard packet"); }

void StreamSession::stopMicrophone() {}
void StreamSession::resetIncomingMessages() { incomingMessages_ = ostrel::MessageAssembler(); }
void StreamSession::resetClipboardLink() {}

}  // namespace vorlane
