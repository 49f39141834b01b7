#include "Vorlane/Session/StreamSession.hpp"

#include "Ostrel/Reach/LocalNetwork.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Platform/DisplayRegistry.hpp"
#include "Platform/Events.hpp"
#include "Platform/Keyboard.hpp"
#include "Vorlane/Input/KeyboardLayout.hpp"
#include "Vorlane/Screen/VirtualDisplay.hpp"
#include "Vorlane/Server/HostError.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Session/RateAdaptation.hpp"
#include "Vorlane/Session/SessionStatistics.hpp"
#include "Vorlane/main/HostOptions.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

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

std::string flag(bool value) { return value ? "true" : "false"; }

// The ID the display is listed under now, else the one it was made with.
std::uint32_t idOf(const DisplayAgent& agent) { return agent.currentDisplayID().value_or(agent.displayID()); }

constexpr int captureRestartAttempts = 10;
constexpr int keyLabelPasses = 3;
constexpr double keyLabelPause = 0.7;
constexpr auto captureRestartPause = std::chrono::milliseconds(300);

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

    int w, h, fps, asked, k, scaleCode;
    {
        std::lock_guard guard(sendLock);
        fps = workingFPS(shape.fps);
        w = workingSize(shape.pixelWidth);
        h = workingSize(shape.pixelHeight);
        asked = static_cast<int>(shape.bitrateKbps);
        scaleCode = clientScale(shape.scale);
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

    if (controlsOwnScreen) {
        publishInjector(injectorOnUserDisplay());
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
    startDisplayAndCapture(w, h, fps, scaleCode);
    if (!isSecondary) sendKeyLabels();
    startStats();
}

void StreamSession::sendKeyLabels() {
    const auto agent = display();
    const auto shown = agent ? platform::DisplayRegistry::describe(idOf(*agent)) : std::nullopt;
    if (!shown || shown->xDisplay.empty()) return;
    // The labels come from the layout of the display the keys are typed on.
    const auto keyboard = platform::X11KeyboardSource::open(shown->xDisplay, shown->authFile);
    if (!keyboard) return;
    auto labels = KeyboardLayout::labels(*keyboard);
    if (labels.empty()) return;
    // Three times, 0.7 s apart, so that one lost datagram costs nothing.
    std::weak_ptr<StreamSession> weak = weak_from_this();
    const ostrel::Packet packet = ostrel::Packet::KeyLabels{std::move(labels)};
    for (int pass = 0; pass < keyLabelPasses; ++pass)
        dispatcher_.taskPool().postAfter(keyLabelPause * pass, [weak, packet] {
            if (auto self = weak.lock(); self && !self->stopped()) self->send(packet);
        });
}

std::string StreamSession::displayName() const { return isSecondary ? "Tessary Display 2" : "Tessary Display"; }

std::shared_ptr<DisplayAgent> StreamSession::display() const {
    std::lock_guard guard(stateLock);
    return currentDisplay;
}

void StreamSession::setDisplay(std::shared_ptr<DisplayAgent> agent) {
    std::lock_guard guard(stateLock);
    currentDisplay = std::move(agent);
}

void StreamSession::startDisplayAndCapture(int w, int h, int fps, int scaleCode) {
    const DisplayPlan plan = displayPlan(w, h, scaleCode);
    std::shared_ptr<DisplayAgent> agent = DisplayAgent::make(displayName(), plan.width, plan.height, fps, 2);
    if (!agent) throw HostError::virtualDisplayFailed();
    if (plan.scale == 1 && !agent->resize(plan.width, plan.height, fps, 1))
        log("the display could not be set to 1 pixel per point; it stays at 2x");
    setDisplay(agent);
    std::string line = "virtual display " + std::to_string(agent->displayID()) + (isSecondary ? " (second)" : "") + ": " +
                       std::to_string(plan.width) + "x" + std::to_string(plan.height) + " px @ " + std::to_string(fps) +
                       " Hz, " + plan.note;
    if (plan.scale == 2) line += ", 2x mode: " + flag(agent->isHiDPI());
    log(line);
    announceDisplay(*agent);

    wireCapturer(fps);
    try {
        capturer_.start(idOf(*agent), w, h, fps);
    } catch (...) {
        const auto first = std::current_exception();
        if (plan.scale != 1 || w > 4096 || h > 4096 || !agent->resize(2 * w, 2 * h, fps, 2)) throw;
        log("the display at 1 pixel per point did not come up (" + describe(first) +
            "); drawn at 2x and brought down by two instead");
        announceDisplay(*agent);
        capturer_.start(idOf(*agent), w, h, fps);
    }
    log("capture started");
    publishInjector(injectorOn(*agent));
}

void StreamSession::announceDisplay(const DisplayAgent& agent) {
    if (onDisplayReady) onDisplayReady(idOf(agent));
    std::weak_ptr<StreamSession> weak = weak_from_this();
    dispatcher_.main().post([weak] {
        if (auto self = weak.lock(); self && self->clipboard_) self->clipboard_->displayChanged();
    });
}

void StreamSession::wireCapturer(int fps) {
    captureFPS_ = fps;
    capturer_.wantsAudio = !isSecondary;
    std::weak_ptr<VideoSendPath> path = sendPath;
    capturer_.onFrame = [path](std::shared_ptr<const platform::PixelBuffer> picture, std::int64_t presentationNanos,
                               std::uint64_t captureNanos) {
        if (auto alive = path.lock())
            alive->offerAsync(std::move(picture), platform::MediaTime{presentationNanos, 1'000'000'000}, captureNanos);
    };
    // The session may not be released on the capture thread: the restart
    // hops onto the task threads first.
    std::weak_ptr<StreamSession> weak = weak_from_this();
    platform::Executor& pool = dispatcher_.taskPool();
    capturer_.onStop = [weak, &pool](const std::string& why) {
        log("capture stopped: " + why);
        pool.post([weak] {
            if (auto self = weak.lock()) self->restartCapture();
        });
    };
}

void StreamSession::restartCapture() {
    {
        std::lock_guard guard(sendLock);
        if (isStopped || isRestartingCapture || isReconfiguring) return;
        isRestartingCapture = true;
    }
    auto self = shared_from_this();
    dispatcher_.taskPool().post([self] {
        self->runCaptureRestart();
        std::lock_guard guard(self->sendLock);
        self->isRestartingCapture = false;
    });
}

void StreamSession::runCaptureRestart() {
    {
        std::lock_guard life(lifecycleLock_);
        capturer_.stop();
    }
    for (int attempt = 1;; ++attempt) {
        std::this_thread::sleep_for(captureRestartPause);
        if (stopped()) return;
        {
            // A stop or shape change waits for this attempt, and this attempt
            // for them.
            std::lock_guard life(lifecycleLock_);
            if (stopped()) return;
            std::optional<std::uint32_t> found;
            if (const auto agent = display()) {
                found = agent->currentDisplayID();
                if (!found) found = platform::DisplayRegistry::find(VirtualDisplay::vendorID, agent->serial());
            }
            if (found) {
                int w, h;
                {
                    std::lock_guard guard(sendLock);
                    w = workingSize(shape.pixelWidth);
                    h = workingSize(shape.pixelHeight);
                }
                try {
                    capturer_.start(*found, w, h, captureFPS_);
                    if (const auto current = encoder()) current->setKeyframeWanted();
                    log("capture restarted on display " + std::to_string(*found) + " (attempt " +
                        std::to_string(attempt) + ")");
                    return;
                } catch (...) {
                    log("capture restart attempt " + std::to_string(attempt) +
                        " failed: " + describe(std::current_exception()));
                }
            }
        }
        if (attempt == captureRestartAttempts) {
            log("capture could not be restarted; the picture will stay frozen until the client reconnects");
            return;
        }
    }
}

std::shared_ptr<InputInjector> StreamSession::injectorOn(const DisplayAgent& agent) {
    const auto shown = platform::DisplayRegistry::describe(idOf(agent));
    if (!shown || shown->xDisplay.empty()) {
        log("input: the virtual display has no X server; the client's input is ignored");
        return nullptr;
    }
    // The display's X screen is its pixel size; asked afresh so a resize is
    // followed.
    const std::uint32_t id = shown->id;
    auto frame = [id]() -> std::optional<platform::Rect> {
        const auto now = platform::DisplayRegistry::describe(id);
        if (!now) return std::nullopt;
        return platform::Rect{0, 0, static_cast<double>(now->pixelWidth), static_cast<double>(now->pixelHeight)};
    };
    auto made = InputInjector::onXDisplay(shown->xDisplay, frame, dispatcher_.main(), dispatcher_.clock(), shown->authFile);
    if (!made) log("input: could not reach the virtual display's X server " + shown->xDisplay + "; the client's input is ignored");
    else log("input: the client's input goes to X display " + shown->xDisplay);
    return made;
}

std::shared_ptr<InputInjector> StreamSession::injectorOnUserDisplay() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        log("input: no $DISPLAY; the client's input is ignored");
        return nullptr;
    }
    const auto probe = platform::XTestEventSink::open(name, [](std::string_view) {});
    if (!probe) {
        log(std::string("input: could not reach the X display ") + name + "; the client's input is ignored");
        return nullptr;
    }
    const platform::Rect bounds = probe->rootBounds();
    auto made = InputInjector::onXDisplay(name, [bounds] { return std::optional<platform::Rect>(bounds); },
                                          dispatcher_.main(), dispatcher_.clock());
    if (!made) log(std::string("input: could not reach the X display ") + name + "; the client's input is ignored");
    else log(std::string("input: the client's input goes to X display ") + name);
    return made;
}

void StreamSession::publishInjector(std::shared_ptr<InputInjector> made) {
    std::weak_ptr<StreamSession> weak = weak_from_this();
    // stop() clears the injector on MAIN after setting isStopped, so a late
    // hand-off never outlives it.
    dispatcher_.main().post([weak, made = std::move(made)] {
        auto self = weak.lock();
        if (!self || self->stopped()) return;
        if (self->injector && self->injector != made) self->injector->releaseAll();
        self->injector = made;
    });
}

void StreamSession::stopDisplay() {
    std::shared_ptr<DisplayAgent> agent;
    {
        std::lock_guard guard(stateLock);
        agent = currentDisplay;
    }
    if (!agent) return;
    const std::string id = std::to_string(agent->displayID());
    if (agent->stop())
        log("virtual display " + id + " removed");
    else
        log("WARNING: virtual display " + id + " is still online");
    setDisplay(nullptr);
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
    capturer_.stop();
    std::shared_ptr<HEVCEncoder> retired;
    {
        std::lock_guard guard(stateLock);
        retired = std::move(currentEncoder);
    }
    retired.reset();  // completes what is in flight; we are on the task threads here
    stopDisplay();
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
    if (clipboard_) clipboard_->stop();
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
    auto receipt = incomingMessages_.receive(fragment);
    // Acknowledged before decoding: a message that does not read is not worth a resend either.
    if (receipt.acknowledge) send(ostrel::Packet::MessageAck{fragment.messageID});
    if (!receipt.whole) return;
    if (const auto message = ostrel::HostMessage::decode(*receipt.whole)) handleHostMessage(*message);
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
    // Any other message starts the clipboard sharing (while it is on).
    if (clipboard_) clipboard_->receive(message);
    if (message.as<M::Clipboard>() || message.as<M::ClipboardOffer>()) return;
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

void StreamSession::changeShape(const ostrel::Hello& hello) {
    std::lock_guard life(lifecycleLock_);
    const auto began = std::chrono::steady_clock::now();
    const int fps = workingFPS(hello.fps);
    const int w = workingSize(hello.pixelWidth), h = workingSize(hello.pixelHeight);
    {
        std::lock_guard guard(sendLock);
        if (isStopped) return;
        bitrate.hold(4);
    }
    // Without a virtual display (keyboard use) there is nothing to change:
    // the stream keeps its shape.
    if (!display()) return;
    capturer_.stop();
    auto agent = display();
    if (!agent || stopped()) return;

    const DisplayPlan plan = displayPlan(w, h, clientScale(hello.scale));
    const bool resized = agent->resize(plan.width, plan.height, fps, plan.scale);
    if (!resized) {
        // An X server keeps the size it started with: a new size is a new
        // display, with its own X server and so its own injector.
        agent->stop();
        agent = DisplayAgent::make(displayName(), plan.width, plan.height, fps, plan.scale);
        if (!agent) {
            log("could not change the display to " + std::to_string(w) + "x" + std::to_string(h) +
                ": no display; the client has to reconnect");
            setDisplay(nullptr);
            publishInjector(nullptr);
            return;
        }
        setDisplay(agent);
        announceDisplay(*agent);
    }

    std::shared_ptr<HEVCEncoder> made;
    try {
        made = makeEncoder(w, h, fps);
    } catch (...) {
        log("could not change the picture to " + std::to_string(w) + "x" + std::to_string(h) + ": " +
            describe(std::current_exception()));
        return;
    }
    {
        // Synchronous on the pacer queue, so no picture of the old size is
        // encoded by the new encoder.
        std::promise<void> done;
        std::weak_ptr<VideoSendPath> path = sendPath;
        dispatcher_.queue("vantel.pacer").post([path, w, h, &done] {
            if (auto alive = path.lock()) alive->setExpectedSize(w, h, true);
            done.set_value();
        });
        done.get_future().wait();
    }
    {
        std::lock_guard guard(stateLock);
        std::swap(currentEncoder, made);
    }
    made.reset();  // the old encoder completes what it holds, outside the lock
    captureFPS_ = fps;
    try {
        capturer_.start(idOf(*agent), w, h, fps);
    } catch (...) {
        log("could not change the picture to " + std::to_string(w) + "x" + std::to_string(h) + ": " +
            describe(std::current_exception()));
        return;
    }
    if (!resized) publishInjector(injectorOn(*agent));
    {
        std::lock_guard guard(sendLock);
        shape = hello;
        bitrate.hold(3);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    std::string line = "display " + std::to_string(idOf(*agent)) + " is now " + std::to_string(w) + "x" +
                       std::to_string(h) + " px @ " + std::to_string(fps) + " Hz (" +
                       (resized ? "same display, resized" : "new display") + ", " + plan.note;
    if (plan.scale == 2) line += ", 2x mode: " + flag(agent->isHiDPI());
    line += ") in " + std::to_string(took.count()) + " ms";
    log(line);
}

void StreamSession::handleMicrophone(std::uint32_t, std::uint64_t, const ostrel::Bytes&) {
    notYet("a microphone packet");
}
void StreamSession::resend(std::uint32_t frameID, const std::vector<std::uint16_t>& indices) { sendPath->resend(frameID, indices); }
void StreamSession::requestKeyframe() { sendPath->requestKeyframe(); }
void StreamSession::handleClipboardPacket(const ostrel::Packet& packet) {
    if (clipboard_) clipboard_->handlePacket(packet);
}

void StreamSession::makeClipboardRoom(const platform::Defaults* defaults) {
    if (isSecondary || controlsOwnScreen) return;
    std::weak_ptr<StreamSession> weak = weak_from_this();
    SessionClipboard::Seams seams;
    seams.send = [weak](const ostrel::Packet& packet) {
        if (auto self = weak.lock()) self->send(packet);
    };
    seams.nextMessageID = [weak]() -> std::uint16_t {
        auto self = weak.lock();
        if (!self) return 0;
        std::lock_guard guard(self->sendLock);
        return self->nextMessageID++;
    };
    seams.isParked = [weak] {
        auto self = weak.lock();
        if (!self) return true;
        std::lock_guard guard(self->sendLock);
        return self->parked;
    };
    seams.isLocal = [weak] {
        auto self = weak.lock();
        if (!self) return false;
        std::shared_ptr<platform::Connection> target;
        {
            std::lock_guard guard(self->sendLock);
            target = self->connection;
        }
        return target && ostrel::LocalNetwork::isLocal(target->remote());
    };
    seams.makePasteboard = [weak](const std::optional<std::string>& name) -> std::shared_ptr<platform::Pasteboard> {
        auto self = weak.lock();
        if (!self) return nullptr;
        const auto agent = self->display();
        const auto shown = agent ? platform::DisplayRegistry::describe(idOf(*agent)) : std::nullopt;
        // The test pattern has no display: the session has a board in memory.
        if (HostOptions::testPattern) return platform::MemoryPasteboard::named(name.value_or("general"));
        if (!shown || shown->xDisplay.empty()) return nullptr;
        std::shared_ptr<platform::Pasteboard> board =
            platform::X11Pasteboard::open(shown->xDisplay, name.value_or("CLIPBOARD"), shown->authFile);
        if (!board) log("clipboard: the display's clipboard cannot be reached on " + shown->xDisplay);
        return board;
    };
    clipboard_ = std::make_shared<SessionClipboard>(dispatcher_, defaults, HostOptions::clipboardName, std::move(seams));
}

void StreamSession::stopMicrophone() {}
void StreamSession::resetIncomingMessages() { incomingMessages_ = ostrel::MessageAssembler(); }
void StreamSession::resetClipboardLink() {
    if (clipboard_) clipboard_->reset();
}

}  // namespace vorlane
