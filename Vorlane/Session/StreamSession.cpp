#include "Vorlane/Session/StreamSession.hpp"

#include "Ostrel/Reach/LocalNetwork.hpp"

#include "Vorlane/Input/KeyboardLayout.hpp"
#include "Vorlane/Menus/MacMenus.hpp"
#include "Vorlane/Session/Focus/FocusTracker.hpp"
#include "Vorlane/Server/HostError.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Server/StartRate.hpp"
#include "Vorlane/Session/RateAdaptation.hpp"
#include "Vorlane/Session/SessionStatistics.hpp"
#include "Vorlane/main/HostOptions.hpp"

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace vorlane {

namespace {

std::shared_ptr<LinkLimiter> limiterFor(const StreamSessionSetup& setup, const platform::Clock& clock) {
    if (!setup.limitKbps) return nullptr;
    return std::make_shared<LinkLimiter>(*setup.limitKbps, setup.limitQueueMilliseconds, clock);
}

std::shared_ptr<SendState> sendStateFor(StreamSessionSetup& setup, const platform::Clock& clock) {
    SendKeys keys{std::move(setup.connection), std::move(setup.sender), std::move(setup.receiver),
                  std::move(setup.handshakeMessage), std::move(setup.handshakeReply)};
    return std::make_shared<SendState>(std::move(keys),
                                       ostrel::BitrateController(setup.ceilingKbps, setup.startKbps, setup.floorKbps),
                                       clock.uptimeNow(), limiterFor(setup, clock));
}

std::shared_ptr<SessionSound> soundFor(const StreamSessionSetup& setup, platform::Dispatcher& dispatcher,
                                       SessionEnvironment& environment, const std::shared_ptr<SendState>& state) {
    const auto parts = environment.soundParts();
    SessionSound::Setup sound;
    sound.dispatcher = &dispatcher;
    sound.audio = parts.audio;
    sound.soundOutput = parts.output;
    sound.defaults = parts.defaults;
    sound.isSecondary = setup.isSecondary;
    sound.testPattern = HostOptions::testPattern;
    // Only a first display captures the Mac's sound.
    sound.capturesSound = !setup.isSecondary;
    sound.ownPid = static_cast<std::int32_t>(::getpid());
    sound.send = [state](const ostrel::Packet& packet) { return state->send(packet); };
    sound.sendMessage = [state](const ostrel::HostMessage& message, int times) { state->sendMessage(message, times); };
    return SessionSound::make(std::move(sound));
}

VideoSendPath::Options sendPathOptions(const std::shared_ptr<LinkLimiter>& limiter) {
    VideoSendPath::Options options;
    // The pattern keeps moving, so a wanted keyframe always finds a new picture.
    options.refreshesStillScreen = !HostOptions::testPattern;
    if (limiter) options.limiterAllows = [limiter](std::size_t bytes) { return limiter->allows(bytes); };
    return options;
}

// The room sends through the send state, whose lock also guards the message
// IDs it takes and the parked flag it reads.
std::shared_ptr<SessionClipboard> clipboardRoom(const StreamSessionSetup& setup, const std::shared_ptr<SendState>& sendState,
                                                platform::Dispatcher& dispatcher) {
    std::weak_ptr<SendState> weak = sendState;
    SessionClipboard::Seams seams;
    seams.send = [weak](const ostrel::Packet& packet) {
        if (auto state = weak.lock()) state->send(packet);
    };
    seams.nextMessageID = [weak]() -> std::uint16_t {
        auto state = weak.lock();
        return state ? state->takeMessageID() : 0;
    };
    seams.isParked = [weak] {
        auto state = weak.lock();
        return !state || state->isParked();
    };
    seams.isLocal = [weak] {
        auto state = weak.lock();
        const auto connection = state ? state->connection() : nullptr;
        return connection && ostrel::LocalNetwork::isLocal(connection->remote());
    };
    return std::make_shared<SessionClipboard>(dispatcher, setup.defaults, HostOptions::clipboardName, std::move(seams));
}


std::string flag(bool value) { return value ? "true" : "false"; }

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int captureRestartAttempts = 10;
constexpr double captureRestartPause = 0.3;
constexpr int keyLabelPasses = 3;
constexpr double keyLabelPause = 0.7;

}  // namespace

const char* sessionStateName(SessionState state) {
    switch (state) {
        case SessionState::made: return "made";
        case SessionState::starting: return "starting";
        case SessionState::running: return "running";
        case SessionState::changingShape: return "changing shape";
        case SessionState::restartingCapture: return "restarting capture";
        case SessionState::stopAsked: return "stop asked";
        case SessionState::stopping: return "stopping";
        case SessionState::stopped: return "stopped";
    }
    return "?";
}

StreamSession::StreamSession(StreamSessionSetup setup, platform::Dispatcher& dispatcher)
    : startNote(setup.startNote),
      isSecondary(setup.isSecondary),
      controlsOwnScreen(setup.controlsOwnScreen),
      clientKey(setup.clientKey),
      dispatcher_(dispatcher),
      environment_(setup.environment ? setup.environment : std::make_shared<LinuxSessionEnvironment>(dispatcher)),
      sendState_(sendStateFor(setup, dispatcher.clock())),
      sendPath_(VideoSendPath::make(sendState_, dispatcher.queue("vantel.pacer"), dispatcher.clock(), currentEncoder_,
                                    sendPathOptions(sendState_->limiter))),
      capture_(environment_->makeCapture()),
      pointer_(PointerForwarding::make(
          {[state = sendState_](const ostrel::Packet& packet) { state->send(packet); },
           [state = sendState_] { return state->takeMessageID(); },
           [state = sendState_] { return state->isParked(); },
           [capture = capture_](bool shows) { capture->setShowsCursor(shows); }},
          dispatcher.main(), dispatcher.queue("tessary.host.pointer"))),
      clipboard_(setup.isSecondary && !setup.controlsOwnScreen ? nullptr : clipboardRoom(setup, sendState_, dispatcher)),
      desktop_(std::make_shared<SessionDesktop>(
          [environment = environment_](std::optional<std::uint32_t> id) { return environment->makeDesktop(id); },
          [environment = environment_](std::uint32_t id) { return environment->displayBounds(id); },
          controlsOwnScreen)),
      currentMenus_(std::make_shared<CurrentMenus>(dispatcher.clock())),
      messages_(makeMessages()),
      shape_(setup.hello),
      sound_(soundFor(setup, dispatcher, *environment_, sendState_)),
      lastHeard_(dispatcher.clock().uptimeNow()) {}

std::shared_ptr<SessionMessages> StreamSession::makeMessages() {
    SessionMessages::Setup setup;
    setup.dispatcher = &dispatcher_;
    setup.isSecondary = isSecondary;
    setup.send = [state = sendState_](const ostrel::Packet& packet) { return state->send(packet); };
    setup.sendMessage = [state = sendState_](const ostrel::HostMessage& message, int times) {
        state->sendMessage(message, times);
    };
    setup.isStopped = [state = sendState_] { return !state->isOpen(); };
    setup.desktop = [desktop = desktop_] { return desktop->desktop(); };
    setup.targetBounds = [desktop = desktop_] { return desktop->targetBounds(); };
    setup.menus = environment_->makeMenuReader();
    if (!setup.menus) setup.menus = currentMenus_;
    // Called only from the dispatch of a message, which the session runs on
    // MAIN while it is alive (and its sound room, made after this, exists).
    setup.services.directOffer = [this](const ostrel::OutsideEndpoint& endpoint) {
        if (onDirectOffer) onDirectOffer(endpoint);
    };
    setup.services.setAudioWanted = [this](bool on) { sound_->setAudioWanted(on); };
    setup.services.setMicrophoneOffered = [this](bool on) { sound_->setMicrophoneOffered(on); };
    setup.services.setMenuBarCorners = [this](double left, double right) {
        setMenuBarCorners(ostrel::HostMessage::MenuBarCorners{left, right});
    };
    setup.services.refreshMenuBarSoon = [this] {
        if (band_) band_->refreshSoon();
    };
    // Every other kind goes to the clipboard room, which starts sharing (while
    // it is on) and acts on the clipboard kinds.
    setup.services.clipboard = [this](const ostrel::HostMessage& message) {
        if (!clipboard_) return false;
        clipboard_->receive(message);
        return true;
    };
    setup.services.setPointerDrawnByClient = [pointer = pointer_](bool on) { pointer->setPointerDrawnByClient(on); };
    return SessionMessages::make(std::move(setup));
}

std::optional<std::uint32_t> StreamSession::currentDisplayID() const {
    const auto agent = display();
    if (!agent) return std::nullopt;
    return agent->currentDisplayID();
}

void StreamSession::buildInside() {
    startWork = [](StreamSession& session, Completion done) { session.startInside(std::move(done)); };
    stopWork = [](StreamSession& session, Completion done) {
        session.stopInside();
        done(nullptr);
    };
}

SessionState StreamSession::state() const {
    std::lock_guard guard(lifecycleLock_);
    return state_;
}

ostrel::Hello StreamSession::shape() const {
    std::lock_guard guard(lifecycleLock_);
    return shape_;
}

double StreamSession::lastHeard() const { return lastHeard_; }

void StreamSession::heard(double uptime) {
    TESSARY_EXPECT_ON(main());
    lastHeard_ = uptime;
}

// ---- The lifecycle -------------------------------------------------------

bool StreamSession::carryOn() const {
    std::lock_guard guard(lifecycleLock_);
    return state_ != SessionState::stopAsked;
}

bool StreamSession::shapeWaiting() const {
    std::lock_guard guard(lifecycleLock_);
    return pendingShape_ && !sameShape(*pendingShape_, shape_);
}

void StreamSession::stepEnded() {
    std::optional<ostrel::Hello> next;
    bool stopNow = false;
    {
        std::lock_guard guard(lifecycleLock_);
        if (state_ == SessionState::stopAsked) {
            state_ = SessionState::stopping;
            stopNow = true;
        } else {
            next = std::exchange(pendingShape_, std::nullopt);
            if (next && sameShape(*next, shape_)) next.reset();
            state_ = next ? SessionState::changingShape : SessionState::running;
        }
    }
    if (next) {
        auto self = shared_from_this();
        dispatcher_.taskPool().post([self, hello = *next] { self->changeShape(hello); });
        return;
    }
    if (stopNow) runStop();
}

void StreamSession::start(Completion done) {
    TESSARY_EXPECT_ON(main());
    {
        std::lock_guard guard(lifecycleLock_);
        if (state_ != SessionState::made) return;
        state_ = SessionState::starting;
    }
    auto self = shared_from_this();
    runOnPool(startWork, [self, done = std::move(done)](std::exception_ptr failure) {
        // On MAIN: the server hears of the start first, then a stop it asked
        // for meanwhile runs.
        if (done) done(failure);
        // A first display tells its client which app is in front.
        if (!failure && !self->isSecondary) self->messages_->startFrontAppNotes();
        self->stepEnded();
    });
}

void StreamSession::stop(Completion done) {
    TESSARY_EXPECT_ON(main());
    sendState_->close();
    messages_->stop();
    releaseInput();
    injector_.reset();
    // The capture ends with the session: its cursor is not switched back.
    pointer_->stopPointerWatcher();
    focusTrackerClientClicked_ = nullptr;
    // The band's readings end with the stream.
    if (band_) band_->setCorners({0, 0});
    sound_->stop();
    if (clipboard_) clipboard_->stop();
    bool runNow = false;
    {
        std::lock_guard guard(lifecycleLock_);
        switch (state_) {
            case SessionState::made:
            case SessionState::running:
                state_ = SessionState::stopping;
                runNow = true;
                break;
            case SessionState::starting:
            case SessionState::changingShape:
            case SessionState::restartingCapture:
                state_ = SessionState::stopAsked;
                break;
            case SessionState::stopAsked:
            case SessionState::stopping:
                break;
            case SessionState::stopped:
                main().post([done] {
                    if (done) done(nullptr);
                });
                return;
        }
        pendingShape_.reset();
        stopDone_.push_back(std::move(done));
    }
    if (runNow) runStop();
}

void StreamSession::runStop() {
    auto self = shared_from_this();
    runOnPool(stopWork, [self](std::exception_ptr) { self->stopFinished(); });
}

void StreamSession::stopFinished() {
    std::vector<Completion> waiting;
    {
        std::lock_guard guard(lifecycleLock_);
        state_ = SessionState::stopped;
        waiting.swap(stopDone_);
    }
    for (auto& done : waiting)
        if (done) done(nullptr);
}

void StreamSession::runOnPool(const Work& work, Completion done) {
    auto self = shared_from_this();
    platform::Executor& mainQueue = main();
    auto finish = [&mainQueue, done = std::move(done)](std::exception_ptr failure) {
        mainQueue.post([done, failure] { done(failure); });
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

std::shared_ptr<platform::Connection> StreamSession::resume(SendKeys keys, const ostrel::Hello& shape, double uptime) {
    TESSARY_EXPECT_ON(main());
    auto old = sendState_->resume(std::move(keys));
    lastHeard_ = uptime;
    if (injector_) {
        injector_->releaseAll();
        injector_->resetSequence();
    }
    stopMicrophone();
    resetIncomingMessages();
    resetClipboardLink();
    forceKeyframe();
    reconfigure(shape);
    return old;
}

// ---- The start ------------------------------------------------------------

std::shared_ptr<HEVCEncoder> StreamSession::makeEncoder(int width, int height, int fps) {
    auto made = environment_->makeEncoder(width, height, fps, encoderKbps(sendState_->targetKbps()));
    std::weak_ptr<VideoSendPath> path = sendPath_;
    made->setOnEncoded([path](const HEVCEncoder::Frame& frame, bool isKeyframe, std::uint64_t captureTimeNanos) {
        if (auto alive = path.lock()) alive->sendFrame(frame, isKeyframe, captureTimeNanos);
    });
    return made;
}

void StreamSession::startInside(Completion done) {
    if (!carryOn()) {  // stopped before its start ran: nothing to build
        done(nullptr);
        return;
    }
    const ostrel::Hello asked = shape();
    const int fps = workingFPS(asked.fps);
    const int w = workingSize(asked.pixelWidth);
    const int h = workingSize(asked.pixelHeight);
    const int scaleCode = clientScale(asked.scale);
    const int k = sendState_->targetKbps();
    // Queued ahead of the first picture on the same serial queue.
    std::weak_ptr<VideoSendPath> path = sendPath_;
    dispatcher_.queue("vantel.pacer").post([path, w, h] {
        if (auto alive = path.lock()) alive->setExpectedSize(w, h, false);
    });

    auto made = makeEncoder(w, h, fps);
    currentEncoder_->exchange(made);
    log(std::string("encoder ready (low-latency rate control: ") + (made->lowLatencyRateControl() ? "true" : "false") +
        "); bitrate starts at " + std::to_string(k) + " kbit/s (" + startNote + ") and adapts up to " +
        std::to_string(askedKbps(asked)));

    if (controlsOwnScreen) {
        followDesktop(std::nullopt, environment_->makeInjectorOnUserDisplay());
        sharePasteboardOf(std::nullopt);
        startTestPattern(w, h, fps);
        log("used as a keyboard and trackpad for this Mac's own screens (no display, no capture)");
        startStats();
        done(nullptr);
        return;
    }
    if (HostOptions::testPattern) {
        sharePasteboardOf(std::nullopt);
        startTestPattern(w, h, fps);
        log("streaming the test pattern (no display, no capture)");
        startStats();
        done(nullptr);
        return;
    }

    const DisplayPlan plan = displayPlan(w, h, scaleCode);
    auto agent = environment_->makeDisplay(displayName(), plan.width, plan.height, fps, 2);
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

    // A checkpoint: a stop asked for while the display came up ends the start here.
    auto self = shared_from_this();
    dispatcher_.taskPool().post([self, w, h, fps, scaleCode, done = std::move(done)] {
        self->startCaptureAndFinish(w, h, fps, scaleCode, done);
    });
}

void StreamSession::startCaptureAndFinish(int w, int h, int fps, int scaleCode, Completion done) {
    if (!carryOn()) {
        done(nullptr);
        return;
    }
    try {
        const auto agent = display();
        if (!agent) throw HostError::virtualDisplayFailed();
        const DisplayPlan plan = displayPlan(w, h, scaleCode);
        wireCapture(fps);
        try {
            capture_->start(agent->idNow(), w, h, fps);
        } catch (...) {
            const auto first = std::current_exception();
            if (plan.scale != 1 || w > 4096 || h > 4096 || !agent->resize(2 * w, 2 * h, fps, 2)) throw;
            log("the display at 1 pixel per point did not come up (" + describe(first) +
                "); drawn at 2x and brought down by two instead");
            announceDisplay(*agent);
            capture_->start(agent->idNow(), w, h, fps);
        }
        log("capture started");
        followDesktop(agent->idNow(), environment_->makeInjector(agent->idNow()));
        publishCursor(agent->idNow());
        if (!isSecondary) sendKeyLabels();
        startStats();
    } catch (...) {
        done(std::current_exception());
        return;
    }
    done(nullptr);
}

void StreamSession::sendKeyLabels() {
    const auto agent = display();
    if (!agent) return;
    // The labels come from the layout of the display the keys are typed on.
    const auto keyboard = environment_->keyboardSource(agent->idNow());
    if (!keyboard) return;
    auto labels = KeyboardLayout::labels(*keyboard);
    if (labels.empty()) return;
    // Three times, 0.7 s apart, so that one lost datagram costs nothing.
    std::weak_ptr<SendState> weak = sendState_;
    const ostrel::Packet packet = ostrel::Packet::KeyLabels{std::move(labels)};
    for (int pass = 0; pass < keyLabelPasses; ++pass)
        dispatcher_.taskPool().postAfter(keyLabelPause * pass, [weak, packet] {
            if (auto state = weak.lock(); state && state->isOpen()) state->send(packet);
        });
}

std::string StreamSession::displayName() const { return isSecondary ? "Tessary Display 2" : "Tessary Display"; }

std::shared_ptr<SessionDisplay> StreamSession::display() const {
    std::lock_guard guard(stateLock);
    return currentDisplay;
}

void StreamSession::setDisplay(std::shared_ptr<SessionDisplay> made) {
    if (!made) desktop_->setDisplay(std::nullopt);
    std::lock_guard guard(stateLock);
    currentDisplay = std::move(made);
}

void StreamSession::sharePasteboardOf(std::optional<std::uint32_t> displayID) {
    if (!clipboard_) return;
    auto board = environment_->makePasteboard(displayID, clipboard_->clipboardName());
    std::weak_ptr<SessionClipboard> room = clipboard_;
    main().post([room, board = std::move(board)]() mutable {
        if (auto alive = room.lock(); alive && board) alive->setPasteboard(std::move(board));
    });
}

void StreamSession::announceDisplay(const SessionDisplay& made) {
    // The server's handler is MAIN's: the ID is read here and handed over.
    const std::uint32_t id = made.idNow();
    desktop_->setDisplay(id);
    // The clipboard follows the display (here on the task threads, where
    // opening its X connection may take a moment).
    sharePasteboardOf(id);
    std::weak_ptr<StreamSession> weak = weak_from_this();
    main().post([weak, id] {
        auto self = weak.lock();
        if (!self) return;
        // A display made anew (a new size) has a desktop of its own.
        self->messages_->desktopChanged();
        if (self->onDisplayReady) self->onDisplayReady(id);
    });
}

void StreamSession::wireCapture(int fps) {
    captureFPS_ = fps;
    std::weak_ptr<VideoSendPath> path = sendPath_;
    auto onFrame = [path](std::shared_ptr<const platform::PixelBuffer> picture, std::int64_t presentationNanos,
                          std::uint64_t captureNanos) {
        if (auto alive = path.lock())
            alive->offerAsync(std::move(picture), platform::MediaTime{presentationNanos, 1'000'000'000}, captureNanos);
    };
    // The session may not be released on the capture thread: the restart
    // hops onto the task threads first.
    std::weak_ptr<StreamSession> weak = weak_from_this();
    platform::Executor& pool = dispatcher_.taskPool();
    auto onStop = [weak, &pool](const std::string& why) {
        log("capture stopped: " + why);
        pool.post([weak] {
            if (auto self = weak.lock()) self->restartCapture();
        });
    };
    capture_->setHandlers(std::move(onFrame), std::move(onStop), !isSecondary);
    captureWired_ = true;
}

// ---- Capture restarts -----------------------------------------------------

void StreamSession::restartCapture() {
    {
        std::lock_guard guard(lifecycleLock_);
        if (state_ != SessionState::running) return;
        state_ = SessionState::restartingCapture;
    }
    capture_->stop();
    std::weak_ptr<StreamSession> weak = weak_from_this();
    dispatcher_.taskPool().postAfter(captureRestartPause, [weak] {
        if (auto self = weak.lock()) self->captureAttempt(1);
    });
}

void StreamSession::captureAttempt(int attempt) {
    // A stop ends the attempts; so does a new shape, whose change starts the
    // capture itself.
    if (!carryOn() || shapeWaiting()) {
        stepEnded();
        return;
    }
    std::optional<std::uint32_t> found;
    if (const auto agent = display()) found = agent->findAgain();
    if (found) {
        const ostrel::Hello now = shape();
        try {
            capture_->start(*found, workingSize(now.pixelWidth), workingSize(now.pixelHeight), captureFPS_);
            if (const auto current = currentEncoder_->get()) current->setKeyframeWanted();
            log("capture restarted on display " + std::to_string(*found) + " (attempt " + std::to_string(attempt) + ")");
            stepEnded();
            return;
        } catch (...) {
            log("capture restart attempt " + std::to_string(attempt) + " failed: " + describe(std::current_exception()));
        }
    }
    if (attempt == captureRestartAttempts) {
        log("capture could not be restarted; the picture will stay frozen until the client reconnects");
        stepEnded();
        return;
    }
    std::weak_ptr<StreamSession> weak = weak_from_this();
    dispatcher_.taskPool().postAfter(captureRestartPause, [weak, attempt] {
        if (auto self = weak.lock()) self->captureAttempt(attempt + 1);
    });
}

// ---- Input ----------------------------------------------------------------

void StreamSession::publishInjector(std::shared_ptr<InputInjector> made) {
    std::weak_ptr<StreamSession> weak = weak_from_this();
    // stop() clears the injector on MAIN after closing the send gate, so a
    // late hand-off never outlives it.
    main().post([weak, made = std::move(made)] {
        auto self = weak.lock();
        if (!self || !self->sendState_->isOpen()) return;
        self->setInjector(made);
    });
}

void StreamSession::followDesktop(std::optional<std::uint32_t> displayID, std::shared_ptr<InputInjector> injector) {
    // The input first: reaching the accessibility bus the first time may take
    // a second (the bus is started on demand), and neither the start nor the
    // client's first input waits for it.
    publishInjector(injector);
    std::weak_ptr<StreamSession> weak = weak_from_this();
    dispatcher_.taskPool().post([weak, displayID, injector = std::move(injector)] {
        auto self = weak.lock();
        if (!self || !self->sendState_->isOpen()) return;
        auto bus = self->environment_->makeAccessibility(displayID);
        self->currentMenus_->set(std::make_shared<AccessibilityMenuReader>(bus, self->dispatcher_.clock()));
        if (displayID && !self->isSecondary) self->startFocusTracker(bus, injector);
    });
}

void StreamSession::startFocusTracker(std::shared_ptr<platform::AccessibilityBus> bus,
                                      std::shared_ptr<InputInjector> injector) {
    stopFocusTracker();
    std::weak_ptr<InputInjector> input = injector;
    std::weak_ptr<SendState> state = sendState_;
    auto tracker = FocusTracker::make(
        std::move(bus), dispatcher_.queue(FocusTracker::queueName),
        [input]() -> std::optional<platform::Rect> {
            if (auto alive = input.lock()) return alive->displayFrame();
            return std::nullopt;
        },
        [input]() -> std::optional<platform::Point> {
            if (auto alive = input.lock()) return alive->sharedClick();
            return std::nullopt;
        },
        [state](float x, float y) {
            if (auto alive = state.lock(); alive && alive->isOpen()) alive->send(ostrel::Packet::FocusHint{x, y});
        });
    tracker->onNote = [](const std::string& text) { log(text); };
    tracker->onTextFieldEntered = [state](const std::string& text) {
        auto alive = state.lock();
        if (!alive || !alive->isOpen()) return;
        alive->sendMessage(ostrel::HostMessage::TextFieldEntered{}, 2);
        log("keyboard: the client clicked into a text field (" + text + "); told the client");
    };
    tracker->start();
    {
        std::lock_guard guard(desktopLock_);
        focusTracker_ = tracker;
    }
    // A stop that came meanwhile found no tracker to end.
    if (!sendState_->isOpen()) {
        stopFocusTracker();
        return;
    }
    std::weak_ptr<StreamSession> weak = weak_from_this();
    std::weak_ptr<FocusTracker> hooked = tracker;
    main().post([weak, hooked] {
        auto self = weak.lock();
        if (!self || !self->sendState_->isOpen()) return;
        self->setFocusClickHook([hooked] {
            if (auto alive = hooked.lock()) alive->clientClicked();
        });
    });
}

void StreamSession::stopFocusTracker() {
    std::shared_ptr<FocusTracker> tracker;
    {
        std::lock_guard guard(desktopLock_);
        tracker = std::exchange(focusTracker_, nullptr);
    }
    if (tracker) tracker->stop();
}

void StreamSession::publishCursor(std::uint32_t displayID) {
    std::weak_ptr<StreamSession> weak = weak_from_this();
    main().post([weak, made = environment_->cursorSource(displayID)] {
        auto self = weak.lock();
        if (self && self->sendState_->isOpen()) self->pointer_->setCursorSource(made);
    });
}

void StreamSession::setInjector(std::shared_ptr<InputInjector> made) {
    TESSARY_EXPECT_ON(main());
    if (injector_ && injector_ != made) injector_->releaseAll();
    injector_ = std::move(made);
    remapInjectorThroughBand();
}

void StreamSession::setMenuBarCorners(const ostrel::HostMessage::MenuBarCorners& corners) {
    TESSARY_EXPECT_ON(main());
    // A generated picture has no menu bar to keep clear.
    if (HostOptions::testPattern || controlsOwnScreen) return;
    if (!band_) {
        std::weak_ptr<StreamSession> weak = weak_from_this();
        band_ = MenuBarBand::make(dispatcher_, environment_->menuBarReader(), [weak]() -> std::optional<std::uint32_t> {
            auto self = weak.lock();
            const auto shown = self ? self->display() : nullptr;
            if (!shown) return std::nullopt;
            return shown->currentDisplayID();
        }, [weak]() -> std::optional<int> {
            // The pictures are captured at the stream's working size.
            auto self = weak.lock();
            if (!self) return std::nullopt;
            return workingSize(self->shape().pixelWidth);
        });
        sendPath_->setPictureEdit([band = band_](platform::PixelBuffer& picture) { band->apply(picture); });
        remapInjectorThroughBand();
    }
    band_->setCorners({corners.left, corners.right});
}

void StreamSession::remapInjectorThroughBand() {
    if (!injector_ || !band_) return;
    injector_->setRemap([band = band_](platform::Point point) { return band->unslide(point); });
}

void StreamSession::setFocusClickHook(std::function<void()> hook) {
    TESSARY_EXPECT_ON(main());
    focusTrackerClientClicked_ = std::move(hook);
}

void StreamSession::releaseInput() {
    TESSARY_EXPECT_ON(main());
    if (injector_) injector_->releaseAll();
}

void StreamSession::handleInput(const ostrel::InputPacket& packet) {
    TESSARY_EXPECT_ON(main());
    if (injector_) injector_->handle(packet);
    bool leftUp = false;
    if (auto pointer = packet.event.as<ostrel::InputEvent::Pointer>())
        leftUp = pointer->phase == ostrel::PointerPhase::up && pointer->button == ostrel::PointerButton::left;
    else if (auto button = packet.event.as<ostrel::InputEvent::Button>())
        leftUp = !button->isDown && button->button == ostrel::PointerButton::left;
    if (leftUp && focusTrackerClientClicked_) focusTrackerClientClicked_();
}

// ---- The stop -------------------------------------------------------------

void StreamSession::stopDisplay() {
    auto agent = display();
    if (!agent) return;
    const std::string id = std::to_string(agent->displayID());
    if (agent->stop())
        log("virtual display " + id + " removed");
    else
        log("WARNING: virtual display " + id + " is still online");
    setDisplay(nullptr);
}

void StreamSession::startTestPattern(int width, int height, int fps) {
    std::weak_ptr<VideoSendPath> path = sendPath_;
    patternTimer_ = std::make_unique<TestPattern>(
        dispatcher_.queue("vantel.pattern"), width, height, fps,
        [path](std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime time, std::uint64_t captureNanos) {
            if (auto alive = path.lock()) alive->offerAsync(std::move(picture), time, captureNanos);
        });
}

void StreamSession::startStats() {
    std::weak_ptr<VideoSendPath> path = sendPath_;
    std::weak_ptr<SessionSound> sound = sound_;
    statsTimer_ = platform::Timer::start(dispatcher_.taskPool(), statisticsPeriod, statisticsPeriod, [path, sound] {
        auto alive = path.lock();
        if (!alive) return;
        std::optional<SoundCounters> sent;
        if (auto room = sound.lock())
            if (const auto taken = room->takeSenderCounters())
                sent = SoundCounters{taken->packetsSent, taken->peak, taken->problems};
        if (const auto line = statisticsLine(alive->takeCounters(), sent)) log(*line);
    });
}

void StreamSession::logSummary() {
    if (const auto line = endSummary(sendState_->reports())) log(*line);
}

void StreamSession::stopInside() {
    stopFocusTracker();
    if (statsTimer_) statsTimer_->cancel();
    statsTimer_.reset();
    if (patternTimer_) patternTimer_->cancel();
    patternTimer_.reset();
    if (captureWired_) capture_->stop();
    // Completes what is in flight; we are on the task threads here.
    currentEncoder_->exchange(nullptr).reset();
    stopDisplay();
    // The server writes "session stopped" once this work is over.
    logSummary();
}

// ---- Sending --------------------------------------------------------------

bool StreamSession::send(const ostrel::Packet& packet) { return sendState_->send(packet); }

void StreamSession::sendMessage(const ostrel::HostMessage& message, int times) { sendState_->sendMessage(message, times); }

void StreamSession::forceKeyframe() {
    sendState_->noteForcedKeyframe();
    sendPath_->forceKeyframe();
}

// ---- Packets --------------------------------------------------------------

void StreamSession::handleClientReport(const ostrel::ClientReport& report) {
    TESSARY_EXPECT_ON(main());
    adaptToReport(*sendState_, *currentEncoder_, dispatcher_.clock(), report, [](std::string_view line) { log(line); });
}

void StreamSession::handleMessageFragment(const ostrel::MessageFragment& fragment) {
    TESSARY_EXPECT_ON(main());
    messages_->handleMessageFragment(fragment);
}

void StreamSession::handleMenuRequest(const ostrel::MenuRequest& request) {
    TESSARY_EXPECT_ON(main());
    messages_->handleMenuRequest(request);
}

void StreamSession::notYet(const std::string& what) {
    packetLines_.log(what, "DEBUG: dropped " + what + " (not served yet)", dispatcher_.clock().uptimeNow());
}

void StreamSession::reconfigure(const ostrel::Hello& hello) {
    TESSARY_EXPECT_ON(main());
    if (!sendState_->isOpen() || HostOptions::testPattern) return;
    {
        std::lock_guard guard(lifecycleLock_);
        switch (state_) {
            case SessionState::made:
            case SessionState::starting:
            case SessionState::changingShape:
            case SessionState::restartingCapture:
                // Applied once the step under way is over.
                pendingShape_ = hello;
                return;
            case SessionState::running:
                if (sameShape(hello, shape_)) return;
                state_ = SessionState::changingShape;
                break;
            case SessionState::stopAsked:
            case SessionState::stopping:
            case SessionState::stopped:
                return;
        }
    }
    auto self = shared_from_this();
    dispatcher_.taskPool().post([self, hello] { self->changeShape(hello); });
}

void StreamSession::changeShape(ostrel::Hello hello) {
    const double began = steadySeconds();
    const int fps = workingFPS(hello.fps);
    const int w = workingSize(hello.pixelWidth), h = workingSize(hello.pixelHeight);
    if (!carryOn()) {
        stepEnded();
        return;
    }
    sendState_->holdReports(4);
    // Without a virtual display (keyboard use) there is nothing to change:
    // the stream keeps its shape.
    auto agent = display();
    if (!agent || !captureWired_) {
        stepEnded();
        return;
    }
    capture_->stop();
    if (!carryOn()) {
        stepEnded();
        return;
    }

    const DisplayPlan plan = displayPlan(w, h, clientScale(hello.scale));
    const bool resized = agent->resize(plan.width, plan.height, fps, plan.scale);
    if (!resized) {
        // An X server keeps the size it started with: a new size is a new
        // display, with its own X server and so its own injector.
        agent->stop();
        agent = environment_->makeDisplay(displayName(), plan.width, plan.height, fps, plan.scale);
        if (!agent) {
            log("could not change the display to " + std::to_string(w) + "x" + std::to_string(h) +
                ": no display; the client has to reconnect");
            setDisplay(nullptr);
            stopFocusTracker();
            publishInjector(nullptr);
            stepEnded();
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
        stepEnded();
        return;
    }
    // The pacer learns the new size before the new encoder is put in, so no
    // picture of the old size reaches it; the change carries on after that.
    auto self = shared_from_this();
    platform::Executor& pool = dispatcher_.taskPool();
    dispatcher_.queue("vantel.pacer").post([self, &pool, hello, made, resized, plan, began, w, h]() mutable {
        self->sendPath_->setExpectedSize(w, h, true);
        pool.post([self, hello, made = std::move(made), resized, plan, began]() mutable {
            self->finishShapeChange(hello, std::move(made), resized, plan, began);
        });
    });
}

void StreamSession::finishShapeChange(const ostrel::Hello& hello, std::shared_ptr<HEVCEncoder> made, bool resized,
                                      DisplayPlan plan, double began) {
    if (!carryOn()) {
        made.reset();
        stepEnded();
        return;
    }
    const int fps = workingFPS(hello.fps);
    const int w = workingSize(hello.pixelWidth), h = workingSize(hello.pixelHeight);
    currentEncoder_->exchange(std::move(made)).reset();  // the old encoder completes what it holds
    captureFPS_ = fps;
    const auto agent = display();
    try {
        if (!agent) throw HostError::virtualDisplayFailed();
        capture_->start(agent->idNow(), w, h, fps);
    } catch (...) {
        log("could not change the picture to " + std::to_string(w) + "x" + std::to_string(h) + ": " +
            describe(std::current_exception()));
        stepEnded();
        return;
    }
    if (!resized) {
        followDesktop(agent->idNow(), environment_->makeInjector(agent->idNow()));
        publishCursor(agent->idNow());
    }
    {
        std::lock_guard guard(lifecycleLock_);
        shape_ = hello;
    }
    sendState_->holdReports(3);
    const auto took = static_cast<long long>((steadySeconds() - began) * 1000.0);
    std::string line = "display " + std::to_string(agent->idNow()) + " is now " + std::to_string(w) + "x" +
                       std::to_string(h) + " px @ " + std::to_string(fps) + " Hz (" +
                       (resized ? "same display, resized" : "new display") + ", " + plan.note;
    if (plan.scale == 2) line += ", 2x mode: " + flag(agent->isHiDPI());
    line += ") in " + std::to_string(took) + " ms";
    log(line);
    stepEnded();
}

void StreamSession::handleMicrophone(std::uint32_t sequence, std::uint64_t captureNanos, const ostrel::Bytes& payload) {
    sound_->handleMicrophone(sequence, captureNanos, payload);
}
void StreamSession::resend(std::uint32_t frameID, const std::vector<std::uint16_t>& indices) { sendPath_->resend(frameID, indices); }
void StreamSession::requestKeyframe() { sendPath_->requestKeyframe(); }
void StreamSession::handleClipboardPacket(const ostrel::Packet& packet) {
    TESSARY_EXPECT_ON(main());
    // Every acknowledgement reaches the pointer-shape outbox first, then the
    // clipboard side.
    if (const auto* ack = std::get_if<ostrel::Packet::MessageAck>(&packet.value)) pointer_->acknowledge(ack->messageID);
    if (clipboard_) clipboard_->handlePacket(packet);
}

void StreamSession::stopMicrophone() { sound_->stopMicrophone(); }
void StreamSession::resetIncomingMessages() { messages_->resetIncoming(); }
void StreamSession::resetClipboardLink() {
    if (clipboard_) clipboard_->reset();
}

}  // namespace vorlane
