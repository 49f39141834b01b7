/*
 * Builds the rooms of one session, wires them together and runs its start, stop, change of shape
 * and resume. Starts and stops are asked for on the main executor, their long work runs on the
 * task pool, and the result comes back to the main executor, where stepEnded() begins what was
 * asked for meanwhile. The display room's reports and the client's messages reach the other rooms
 * through lambdas made here. Sending rests on one shared SendState, which stop() closes before
 * anything else and resume() gives new keys.
 */
#include "Vorlane/Session/StreamSession.hpp"

#include "Vorlane/Menus/MacMenus.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Session/Band/SessionBand.hpp"
#include "Vorlane/Session/Clipboard/SessionClipboardLinks.hpp"
#include "Vorlane/Session/DisplayPlan.hpp"
#include "Vorlane/Session/Display/SessionDisplayRoom.hpp"
#include "Vorlane/Session/Focus/SessionFocus.hpp"
#include "Vorlane/Session/Input/SessionInput.hpp"
#include "Vorlane/Session/RateAdaptation.hpp"
#include "Vorlane/Session/SessionStatistics.hpp"

#include <unistd.h>

namespace vorlane {

namespace {

// Null stands for no limit; the users of the limiter test the pointer.
std::shared_ptr<LinkLimiter> limiterFor(const StreamSessionSetup& setup, const platform::Clock& clock) {
    if (!setup.limitKbps) return nullptr;
    return std::make_shared<LinkLimiter>(*setup.limitKbps, setup.limitQueueMilliseconds, clock);
}

// Moves the connection, both key halves and the handshake messages out of the setup, so the
// constructor must not read those fields afterwards. The plain numbers stay readable.
std::shared_ptr<SendState> sendStateFor(StreamSessionSetup& setup, const platform::Clock& clock) {
    SendKeys keys{std::move(setup.connection), std::move(setup.sender), std::move(setup.receiver),
                  std::move(setup.handshakeMessage), std::move(setup.handshakeReply)};
    return std::make_shared<SendState>(std::move(keys),
                                       ostrel::BitrateController(setup.ceilingKbps, setup.startKbps, setup.floorKbps),
                                       clock.uptimeNow(), limiterFor(setup, clock));
}

SessionSound::Setup soundSetup(const StreamSessionSetup& setup) {
    SessionSound::Setup sound;
    sound.isSecondary = setup.isSecondary;
    sound.testPattern = setup.testPattern;
    // Only a first display captures the Mac's sound.
    sound.capturesSound = !setup.isSecondary;
    // Handed on to the lookup of who records from the virtual microphone.
    sound.ownPid = static_cast<std::int32_t>(::getpid());
    return sound;
}

VideoSendPath::Options sendPathOptions(const StreamSessionSetup& setup, const std::shared_ptr<LinkLimiter>& limiter) {
    VideoSendPath::Options options;
    // The pattern keeps moving, so a wanted keyframe always finds a new picture.
    options.refreshesStillScreen = !setup.testPattern;
    // Shares the limiter kept in the send state, so video and everything else sent draw on one
    // budget.
    if (limiter) options.limiterAllows = [limiter](std::size_t bytes) { return limiter->allows(bytes); };
    return options;
}

}  // namespace

// Works in two phases, because weak_from_this() yields nothing while the constructor runs. The
// rooms whose callbacks lead back to the session are made once the shared pointer exists.
std::shared_ptr<StreamSession> StreamSession::make(StreamSessionSetup setup, platform::Dispatcher& dispatcher) {
    auto session = std::make_shared<StreamSession>(Private{}, std::move(setup), dispatcher);
    session->makeReportingRooms();
    return session;
}

// Members are built in the order the class declares them, whatever the order here, and several
// take earlier ones: the send path needs the send state, and the focus room needs the input room
// and the menus. room() is called while the session is half built, so it may rely only on members
// declared before its callers. The setup is partly moved from along the way, so a new initializer
// has to read a field before it is moved out.
StreamSession::StreamSession(const Private&, StreamSessionSetup setup, platform::Dispatcher& dispatcher)
    : startNote(setup.startNote),
      isSecondary(setup.isSecondary),
      controlsOwnScreen(setup.controlsOwnScreen),
      clientKey(setup.clientKey),
      dispatcher_(dispatcher),
      testPattern_(setup.testPattern),
      events_(std::move(setup.events)),
      startWork_(std::move(setup.startWork)),
      stopWork_(std::move(setup.stopWork)),
      environment_(setup.environment ? setup.environment : std::make_shared<LinuxSessionEnvironment>(dispatcher)),
      sendState_(sendStateFor(setup, dispatcher.clock())),
      lifecycle_(std::make_shared<SessionLifecycle>(setup.hello)),
      sendPath_(VideoSendPath::make(sendState_, dispatcher.makeQueue("vantel.pacer"), dispatcher.clock(), currentEncoder_,
                                    sendPathOptions(setup, sendState_->limiter))),
      capture_(environment_->makeCapture()),
      pointer_(PointerForwarding::make(
          room(), [capture = capture_](bool shows) { capture->setShowsCursor(shows); })),
      // Second displays share no clipboard; keyboard use shares the user's own.
      clipboard_(setup.isSecondary && !setup.controlsOwnScreen
                     ? nullptr
                     : std::make_shared<SessionClipboard>(room(), setup.defaults, setup.clipboardName)),
      desktop_(std::make_shared<SessionDesktop>(
          [environment = environment_](std::optional<std::uint32_t> id) { return environment->makeDesktop(id); },
          [environment = environment_](std::uint32_t id) { return environment->displayBounds(id); },
          controlsOwnScreen)),
      currentMenus_(std::make_shared<CurrentMenus>(dispatcher.clock())),
      input_(std::make_shared<SessionInput>(dispatcher, sendState_)),
      focus_(std::make_shared<SessionFocus>(dispatcher, environment_, sendState_, input_, currentMenus_, isSecondary)),
      sound_(SessionSound::make(room(), soundSetup(setup))),
      lastHeard_(dispatcher.clock().uptimeNow()) {}

StreamSession::~StreamSession() = default;

// Makes the display room, then the band, then the messages, each of which needs the one before.
// The callbacks hold the session weakly, since it owns the rooms that keep them.
void StreamSession::makeReportingRooms() {
    std::weak_ptr<StreamSession> weak = weak_from_this();
    // What the display room reports reaches the other rooms through the session.
    SessionDisplayRoom::Setup display;
    display.dispatcher = &dispatcher_;
    display.environment = environment_;
    display.sendState = sendState_;
    display.sendPath = sendPath_;
    display.currentEncoder = currentEncoder_;
    display.capture = capture_;
    display.lifecycle = lifecycle_;
    display.isSecondary = isSecondary;
    display.controlsOwnScreen = controlsOwnScreen;
    display.testPattern = testPattern_;
    display.startNote = startNote;
    display.events.displayShown = [weak](std::uint32_t id) {
        if (auto self = weak.lock()) self->displayShown(id);
    };
    display.events.displayLost = [weak] {
        if (auto self = weak.lock()) self->displayLost();
    };
    display.events.streamsWithoutDisplay = [weak] {
        if (auto self = weak.lock()) sharePasteboardOf(self->clipboard_, *self->environment_, self->main(), std::nullopt);
    };
    display.events.desktopReached = [weak](std::optional<std::uint32_t> id, std::shared_ptr<InputInjector> injector) {
        if (auto self = weak.lock()) self->desktopReached(id, std::move(injector));
    };
    display.events.captureStarted = [weak](std::uint32_t id, bool atStart) {
        if (auto self = weak.lock()) self->captureStarted(id, atStart);
    };
    // Holds the sound room rather than the session. Counters cover the time since the last take,
    // so a second caller would split each period between the two.
    display.events.soundCounters = [sound = std::weak_ptr<SessionSound>(sound_)]() -> std::optional<SoundCounters> {
        if (auto room = sound.lock())
            if (const auto taken = room->takeSenderCounters())
                return SoundCounters{taken->packetsSent, taken->peak, taken->problems};
        return std::nullopt;
    };
    // Has to exist before the band, whose lambda below takes its weak pointer from display_.
    display_ = std::make_shared<SessionDisplayRoom>(std::move(display));

    // The band reads which display is streamed and the width its pictures are captured at.
    band_ = std::make_shared<SessionBand>(
        dispatcher_, environment_, sendPath_, input_,
        [room = std::weak_ptr<SessionDisplayRoom>(display_)]() -> std::optional<std::uint32_t> {
            auto alive = room.lock();
            return alive ? alive->currentDisplayID() : std::nullopt;
        },
        [lifecycle = lifecycle_]() -> std::optional<int> { return workingSize(lifecycle->shape().pixelWidth); },
        testPattern_ || controlsOwnScreen);
    // Comes last: messagesSetup() copies band_ into its lambdas, and before the band is made that
    // copy would be null.
    messages_ = SessionMessages::make(room(), messagesSetup());
}

// Most lambdas own the room they call, which makes no cycle as long as that room does not own the
// messages. The direct offer needs the session itself, which owns messages_, so that one is weak.
SessionMessages::Setup StreamSession::messagesSetup() {
    std::weak_ptr<StreamSession> weak = weak_from_this();
    SessionMessages::Setup setup;
    setup.isSecondary = isSecondary;
    setup.desktop = [desktop = desktop_] { return desktop->desktop(); };
    setup.targetBounds = [desktop = desktop_] { return desktop->targetBounds(); };
    setup.menus = environment_->makeMenuReader();
    // An environment without a menu reader falls back to the same menus object the focus room was
    // given.
    if (!setup.menus) setup.menus = currentMenus_;
    // Called from the dispatch of a message, on MAIN.
    setup.services.directOffer = [weak](const ostrel::OutsideEndpoint& endpoint) {
        if (auto self = weak.lock(); self && self->events_) self->events_->directOffer(*self, endpoint);
    };
    setup.services.setAudioWanted = [sound = sound_](bool on) { sound->setAudioWanted(on); };
    setup.services.setMicrophoneOffered = [sound = sound_](bool on) { sound->setMicrophoneOffered(on); };
    setup.services.setMenuBarCorners = [band = band_](double left, double right) { band->setCorners({left, right}); };
    setup.services.refreshMenuBarSoon = [band = band_] { band->refreshSoon(); };
    // Every other kind goes to the clipboard room, which starts sharing (while
    // it is on) and acts on the clipboard kinds.
    setup.services.clipboard = [clipboard = clipboard_](const ostrel::HostMessage& message) {
        // False tells the caller that nobody took the message, as on a second display. With a
        // clipboard room the answer is true, whether or not that room acts on the kind.
        if (!clipboard) return false;
        clipboard->receive(message);
        return true;
    };
    setup.services.setPointerDrawnByClient = [pointer = pointer_](bool on) { pointer->setPointerDrawnByClient(on); };
    return setup;
}

// The work used when the setup brought no start work of its own. It runs on the task pool and has
// to end by calling done.
void StreamSession::startInside(Completion done) { display_->start(std::move(done), stepEndedLater()); }

// The work used when the setup brought no stop work. done comes last, since it leads to the
// completions of everyone who asked for the stop.
void StreamSession::stopInside(Completion done) {
    focus_->stop();
    display_->stop();
    // The server writes "session stopped" once this work is over.
    if (const auto line = endSummary(sendState_->reports())) log(*line);
    done(nullptr);
}

SessionState StreamSession::state() const { return lifecycle_->state(); }
ostrel::Hello StreamSession::shape() const { return lifecycle_->shape(); }
std::optional<std::uint32_t> StreamSession::currentDisplayID() const { return display_->currentDisplayID(); }
double StreamSession::lastHeard() const { return lastHeard_; }

void StreamSession::heard(double uptime) {
    TESSARY_EXPECT_ON(main());
    lastHeard_ = uptime;
}

// ---- The lifecycle -------------------------------------------------------

void StreamSession::stepEnded() {
    // One follow-up at most begins here. A change of shape is a step of its own that reports back
    // to stepEnded(), so a stop must not start beside it.
    const auto next = lifecycle_->stepEnded();
    if (next.shape) {
        changeShape(*next.shape);
        return;
    }
    if (next.stop) runStop();
}

// Held weakly: once the session is gone there is no next step to begin.
std::function<void()> StreamSession::stepEndedLater() {
    return [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->stepEnded();
    };
}

void StreamSession::changeShape(const ostrel::Hello& hello) {
    // The strong pointer keeps the session alive until the pool has run the task, even if the
    // server lets go of it.
    auto self = shared_from_this();
    dispatcher_.taskPool().post([self, hello] { self->display_->changeShape(hello, self->stepEndedLater()); });
}

// A start that the lifecycle refuses returns at once and does not call done.
void StreamSession::start(Completion done) {
    TESSARY_EXPECT_ON(main());
    if (!lifecycle_->beginStart()) return;
    auto self = shared_from_this();
    SessionWork work = startWork_;
    // The work owns the session while it runs, so the display room cannot disappear under a start
    // in progress.
    if (!work) work = [self](Completion finished) { self->startInside(std::move(finished)); };
    runOnPool(std::move(work), [self, done = std::move(done)](std::exception_ptr failure) {
        // On MAIN: the server hears of the start first, then a stop it asked
        // for meanwhile runs.
        if (done) done(failure);
        // A first display tells its client which app is in front.
        if (!failure && !self->isSecondary) self->messages_->startFrontAppNotes();
        // Runs after a failed start too; otherwise a stop asked for during that start would wait
        // forever.
        self->stepEnded();
    });
}

// The rooms are stopped at once, even while a step is still running on the pool; only the stop
// work waits for that step. A second call repeats these room stops, so each has to bear being
// called again.
void StreamSession::stop(Completion done) {
    TESSARY_EXPECT_ON(main());
    // Closed before the rooms stop, so a late change of shape or cursor source that checks
    // isOpen() is turned away.
    sendState_->close();
    messages_->stop();
    input_->stop();
    // The capture ends with the session: its cursor is not switched back.
    pointer_->stopPointerWatcher();
    // The band's readings end with the stream.
    band_->stop();
    sound_->stop();
    if (clipboard_) clipboard_->stop();
    // With no step under way the stop work begins now; during a step, stepEnded() begins it later.
    // In both cases the lifecycle keeps done until stopFinished().
    switch (lifecycle_->askStop(done)) {
        case SessionLifecycle::StopNow::run: runStop(); break;
        case SessionLifecycle::StopNow::waitForStep: break;
        case SessionLifecycle::StopNow::alreadyStopped:
            // Posted even though the answer is known, so the caller's completion does not run
            // inside its own call to stop().
            main().post([done] {
                if (done) done(nullptr);
            });
            break;
    }
}

void StreamSession::runStop() {
    auto self = shared_from_this();
    SessionWork work = stopWork_;
    if (!work) work = [self](Completion finished) { self->stopInside(std::move(finished)); };
    // The failure is ignored on purpose of the flow: a stop counts as finished either way, and
    // those waiting for it are called.
    runOnPool(std::move(work), [self](std::exception_ptr) { self->stopFinished(); });
}

void StreamSession::stopFinished() {
    // Several callers may have asked for the same stop, and each one that gave a completion is
    // told.
    for (auto& done : lifecycle_->stopFinished())
        if (done) done(nullptr);
}

// Runs work on the pool and done on the main executor. The work may finish later and on another
// thread, as finish only posts. It has to call finish once or throw before calling it; doing both
// would run done twice. done is called unchecked and must not be empty.
void StreamSession::runOnPool(SessionWork work, Completion done) {
    platform::Executor& mainQueue = main();
    auto finish = [&mainQueue, done = std::move(done)](std::exception_ptr failure) {
        mainQueue.post([done, failure] { done(failure); });
    };
    dispatcher_.taskPool().post([work = std::move(work), finish] {
        try {
            work(finish);
        } catch (...) {
            // An exception thrown by the work itself becomes the failure given to done, so the
            // step still ends and the lifecycle moves on.
            finish(std::current_exception());
        }
    });
}

// Continues the session over a new connection without stopping capture or display. The keys change
// first, so what the later steps send already uses them. The old connection is returned for the
// caller to deal with.
std::shared_ptr<platform::Connection> StreamSession::resume(SendKeys keys, const ostrel::Hello& shape, double uptime) {
    TESSARY_EXPECT_ON(main());
    auto old = sendState_->resume(std::move(keys));
    lastHeard_ = uptime;
    input_->resume();
    // Drops the player and its packet count, so the first microphone packet after the resume makes
    // a new player.
    sound_->stopMicrophone();
    messages_->resetIncoming();
    if (clipboard_) clipboard_->reset();
    // Frames predicted from earlier pictures are of no use to a client that lacks those pictures;
    // a keyframe stands on its own.
    forceKeyframe();
    // The client may return with another size. This does nothing for the test pattern.
    reconfigure(shape);
    return old;
}

// ---- What the display room reports -----------------------------------------

void StreamSession::displayShown(std::uint32_t id) {
    // Set before the task below is posted, so that desktopChanged() already reads the new
    // display's desktop through its lambda.
    desktop_->setDisplay(id);
    // The clipboard follows the display (here on the task threads, where
    // opening its X connection may take a moment).
    sharePasteboardOf(clipboard_, *environment_, main(), id);
    std::weak_ptr<StreamSession> weak = weak_from_this();
    // This runs on the task threads, while the messages room and the server's events are used on
    // the main executor. The session may be gone by the time the task runs, hence the weak
    // pointer.
    main().post([weak, id] {
        auto self = weak.lock();
        if (!self) return;
        // A display made anew (a new size) has a desktop of its own.
        self->messages_->desktopChanged();
        if (self->events_) self->events_->displayReady(*self, id);
    });
}

void StreamSession::displayLost() {
    // Undoes displayShown() and desktopReached(): the desktop loses its display, the focus room
    // stops following it, and the empty injector replaces the one made for it.
    desktop_->setDisplay(std::nullopt);
    focus_->stop();
    input_->publish(nullptr);
}

void StreamSession::desktopReached(std::optional<std::uint32_t> displayID, std::shared_ptr<InputInjector> injector) {
    // The input first: neither the step nor the client's first input waits
    // for the accessibility bus.
    input_->publish(injector);
    focus_->follow(displayID, std::move(injector));
}

void StreamSession::captureStarted(std::uint32_t displayID, bool atStart) {
    std::weak_ptr<PointerForwarding> pointer = pointer_;
    std::weak_ptr<SendState> state = sendState_;
    // The cursor source is made here, on the calling thread, and only handing it over waits for
    // the main executor. If stop() ran in between, the send state is closed and the source is
    // dropped, so the pointer room does not get one after its watcher was stopped.
    main().post([pointer, state, made = environment_->cursorSource(displayID)] {
        auto room = pointer.lock();
        auto open = state.lock();
        if (room && open && open->isOpen()) room->setCursorSource(made);
    });
    // The labels come from the layout of the display the keys are typed on.
    if (!atStart || isSecondary) return;
    // Reached only when a first display starts, not when its capture begins again later. Without a
    // keyboard source no labels are sent.
    if (const auto keyboard = environment_->keyboardSource(displayID)) input_->sendKeyLabels(*keyboard);
}

// ---- Input ----------------------------------------------------------------

void StreamSession::setInjector(std::shared_ptr<InputInjector> made) { input_->setInjector(std::move(made)); }
void StreamSession::setFocusClickHook(std::function<void()> hook) { input_->setClickHook(std::move(hook)); }
void StreamSession::releaseInput() { input_->releaseAll(); }
void StreamSession::handleInput(const ostrel::InputPacket& packet) { input_->handle(packet); }

// ---- Sending --------------------------------------------------------------

bool StreamSession::send(const ostrel::Packet& packet) { return sendState_->send(packet); }

void StreamSession::sendMessage(const ostrel::HostMessage& message, int times) { sendState_->sendMessage(message, times); }

// Unlike requestKeyframe(), which goes to the send path alone, this also notes the keyframe in the
// send state, before the path is asked for it.
void StreamSession::forceKeyframe() {
    sendState_->noteForcedKeyframe();
    sendPath_->forceKeyframe();
}

// ---- Packets --------------------------------------------------------------

void StreamSession::handleClientReport(const ostrel::ClientReport& report) {
    TESSARY_EXPECT_ON(main());
    // The encoder holder passed here is the one the send path and the display room share, so all
    // three see the same current encoder.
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

// Ignored once the session is closed, and for the test pattern. When askShape() returns false
// nothing starts here; a shape that had to wait for a running step comes back through stepEnded().
void StreamSession::reconfigure(const ostrel::Hello& hello) {
    TESSARY_EXPECT_ON(main());
    if (!sendState_->isOpen() || testPattern_) return;
    if (lifecycle_->askShape(hello)) changeShape(hello);
}

void StreamSession::handleMicrophone(std::uint32_t sequence, std::uint64_t captureNanos, const ostrel::Bytes& payload) {
    sound_->handleMicrophone(sequence, captureNanos, payload);
}

void StreamSession::resend(std::uint32_t frameID, const std::vector<std::uint16_t>& indices) {
    sendPath_->resend(frameID, indices);
}

void StreamSession::requestKeyframe() { sendPath_->requestKeyframe(); }

void StreamSession::handleClipboardPacket(const ostrel::Packet& packet) {
    TESSARY_EXPECT_ON(main());
    // Every acknowledgement reaches the pointer-shape outbox first, then the
    // clipboard side.
    if (const auto* ack = std::get_if<ostrel::Packet::MessageAck>(&packet.value)) pointer_->acknowledge(ack->messageID);
    // The clipboard room gets acknowledgements as well, including those already shown to the
    // pointer, and has to pick out its own.
    if (clipboard_) clipboard_->handlePacket(packet);
}

}  // namespace vorlane
