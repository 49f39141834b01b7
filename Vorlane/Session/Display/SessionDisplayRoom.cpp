/*
 * Builds a session's picture source, keeps it running and takes it down. Pictures from a captured
 * virtual display or a generated pattern go to the send path, and encoded frames return to that
 * path from the encoder made here. The start makes the display in one task step and captures it in
 * a second. A capture that stops by itself leads to timed restart attempts or to a replacement
 * display, while a shape change passes through the pacer queue before its new encoder and capture
 * take over. These steps share the current display, the frame rate and a count of restarts without
 * a picture.
 */
#include "Vorlane/Session/Display/SessionDisplayRoom.hpp"

#include "Platform/Display/Capture.hpp"
#include "Vorlane/Server/HostError.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Server/StartRate.hpp"
#include "Vorlane/Session/DisplayPlan.hpp"
#include "Vorlane/Session/RateAdaptation.hpp"

#include <chrono>
#include <utility>

namespace vorlane {

namespace {

std::string flag(bool value) { return value ? "true" : "false"; }

// Read from the steady clock, so a difference of two readings is a true duration even if the wall
// clock is set in between.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The pause comes before each attempt, the first included, so ten failed attempts spend 10 x 0.3 =
// 3 seconds waiting before the picture is given up.
constexpr int captureRestartAttempts = 10;
constexpr double captureRestartPause = 0.3;
// A capture that stops again after each restart, with no picture between (its
// display's X server is gone), is given up after this many restarts.
constexpr int restartsWithoutPictureAllowed = 3;

}  // namespace

// The dispatcher must not be null, as it is dereferenced here. It is read before the setup is
// moved from, which holds because dispatcher_ is declared ahead of setup_.
SessionDisplayRoom::SessionDisplayRoom(Setup setup)
    : dispatcher_(*setup.dispatcher), setup_(std::move(setup)), patternQueue_(dispatcher_.makeQueue("vantel.pattern")) {}

std::optional<std::uint32_t> SessionDisplayRoom::currentDisplayID() const {
    // The copy keeps the display alive for the call even if another step replaces it meanwhile.
    // While a lost display is being replaced there is none, and the answer is empty.
    const auto agent = display();
    if (!agent) return std::nullopt;
    return agent->currentDisplayID();
}

// ---- The start ------------------------------------------------------------

std::shared_ptr<HEVCEncoder> SessionDisplayRoom::makeEncoder(int width, int height, int fps) {
    // The bitrate is derived from the target in force now, so an encoder made for a later shape
    // starts from the current target and not from the one the session began with.
    auto made = setup_.environment->makeEncoder(width, height, fps, encoderKbps(setup_.sendState->targetKbps()));
    std::weak_ptr<VideoSendPath> path = setup_.sendPath;
    // The encoder holds the send path weakly: it does not keep the path alive, and a frame that is
    // finished after the path is gone is dropped.
    made->setOnEncoded([path](const HEVCEncoder::Frame& frame, bool isKeyframe, std::uint64_t captureTimeNanos) {
        if (auto alive = path.lock()) alive->sendFrame(frame, isKeyframe, captureTimeNanos);
    });
    return made;
}

void SessionDisplayRoom::start(SessionCompletion done, StepEnded restartEnded) {
    if (!setup_.lifecycle->carryOn()) {  // stopped before its start ran: nothing to build
        done(nullptr);
        return;
    }
    // The shape is read once and brought to working values, so the encoder, the display and the
    // capture of this start all agree on one size and rate.
    const ostrel::Hello asked = setup_.lifecycle->shape();
    const int fps = workingFPS(asked.fps);
    const int w = workingSize(asked.pixelWidth);
    const int h = workingSize(asked.pixelHeight);
    const int scaleCode = clientScale(asked.scale);
    const int k = setup_.sendState->targetKbps();
    // Queued ahead of the first picture on the same serial queue.
    std::weak_ptr<VideoSendPath> path = setup_.sendPath;
    setup_.sendPath->pacer().post([path, w, h] {
        if (auto alive = path.lock()) alive->setExpectedSize(w, h, false);
    });

    auto made = makeEncoder(w, h, fps);
    setup_.currentEncoder->exchange(made);
    log(std::string("encoder ready (low-latency rate control: ") + (made->lowLatencyRateControl() ? "true" : "false") +
        "); bitrate starts at " + std::to_string(k) + " kbit/s (" + setup_.startNote + ") and adapts up to " +
        std::to_string(askedKbps(asked)));

    // Tested before the pattern flag, so keyboard use wins if both are set. Both kinds return
    // before wireCapture(), which leaves captureWired_ false and makes later shape changes do
    // nothing.
    if (setup_.controlsOwnScreen) {
        setup_.events.desktopReached(std::nullopt, setup_.environment->makeInjectorOnUserDisplay());
        setup_.events.streamsWithoutDisplay();
        startTestPattern(w, h, fps);
        log("used as a keyboard and trackpad for this Mac's own screens (no display, no capture)");
        startStats();
        done(nullptr);
        return;
    }
    if (setup_.testPattern) {
        setup_.events.streamsWithoutDisplay();
        startTestPattern(w, h, fps);
        log("streaming the test pattern (no display, no capture)");
        startStats();
        done(nullptr);
        return;
    }

    const DisplayPlan plan = displayPlan(w, h, scaleCode);
    // Made at 2x whatever the plan says; a plan at 1x is then asked for by the resize below. A
    // refusal of that resize is only logged, and the start goes on with the 2x display.
    auto agent = setup_.environment->makeDisplay(displayName(), plan.width, plan.height, fps, 2);
    if (!agent) throw HostError::virtualDisplayFailed();
    if (plan.scale == 1 && !agent->resize(plan.width, plan.height, fps, 1))
        log("the display could not be set to 1 pixel per point; it stays at 2x");
    // Set before the next step is posted, because startCaptureAndFinish() fetches the display from
    // here again.
    setDisplay(agent);
    std::string line = "virtual display " + std::to_string(agent->displayID()) + (setup_.isSecondary ? " (second)" : "") +
                       ": " + std::to_string(plan.width) + "x" + std::to_string(plan.height) + " px @ " +
                       std::to_string(fps) + " Hz, " + plan.note;
    if (plan.scale == 2) line += ", 2x mode: " + flag(agent->isHiDPI());
    log(line);
    setup_.events.displayShown(agent->idNow());

    // A checkpoint: a stop asked for while the display came up ends the start here.
    auto self = shared_from_this();
    // The step holds the room strongly, so `done` is sure to have a room to report on even if the
    // other owners let go before the step runs. Capture restarts hold it weakly instead.
    dispatcher_.taskPool().post([self, w, h, fps, scaleCode, done = std::move(done),
                                 restartEnded = std::move(restartEnded)]() mutable {
        self->startCaptureAndFinish(w, h, fps, scaleCode, std::move(done), std::move(restartEnded));
    });
}

void SessionDisplayRoom::startCaptureAndFinish(int w, int h, int fps, int scaleCode, SessionCompletion done,
                                               StepEnded restartEnded) {
    if (!setup_.lifecycle->carryOn()) {
        done(nullptr);
        return;
    }
    try {
        const auto agent = display();
        if (!agent) throw HostError::virtualDisplayFailed();
        const DisplayPlan plan = displayPlan(w, h, scaleCode);
        // The handlers go in before the capture starts, so that the first picture and an early
        // stop already have somewhere to go.
        wireCapture(fps, std::move(restartEnded));
        try {
            setup_.capture->start(agent->idNow(), w, h, fps);
        } catch (...) {
            const auto first = std::current_exception();
            // Only a plan at 1x has this second try, by doubling the display: 1920x1080 becomes
            // 3840x2160 at 2x. Sides above 4096 are refused because their double would pass 8192,
            // the largest side a plan allows. A refused resize rethrows the first error.
            if (plan.scale != 1 || w > 4096 || h > 4096 || !agent->resize(2 * w, 2 * h, fps, 2)) throw;
            log("the display at 1 pixel per point did not come up (" + describe(first) +
                "); drawn at 2x and brought down by two instead");
            setup_.events.displayShown(agent->idNow());
            // The capture still delivers the client's size, so the encoder already in place fits
            // without a change. If this start throws too, the outer handler passes that error on.
            setup_.capture->start(agent->idNow(), w, h, fps);
        }
        log("capture started");
        setup_.events.desktopReached(agent->idNow(), setup_.environment->makeInjector(agent->idNow()));
        setup_.events.captureStarted(agent->idNow(), true);
        startStats();
    } catch (...) {
        // The failure travels through `done` instead of leaving the task. The display stays set,
        // so stopDisplay() can still find it and take it down.
        done(std::current_exception());
        return;
    }
    done(nullptr);
}

// A replacement display gets the same name as the one it follows, since the name depends only on
// whether the session is the second one.
std::string SessionDisplayRoom::displayName() const {
    return setup_.isSecondary ? "Tessary Display 2" : "Tessary Display";
}

std::shared_ptr<SessionDisplay> SessionDisplayRoom::display() const {
    std::lock_guard guard(displayLock_);
    return currentDisplay_;
}

void SessionDisplayRoom::setDisplay(std::shared_ptr<SessionDisplay> made) {
    std::lock_guard guard(displayLock_);
    currentDisplay_ = std::move(made);
}

void SessionDisplayRoom::wireCapture(int fps, StepEnded restartEnded) {
    // Kept for the restarts, which start the capture again at this rate.
    captureFPS_ = fps;
    std::weak_ptr<VideoSendPath> path = setup_.sendPath;
    // The handler captures the shared counter and a weak path, not the room, so pictures on the
    // capture thread neither touch the room nor prolong its life.
    auto onFrame = [path, quiet = restartsWithoutPicture_](std::shared_ptr<const platform::PixelBuffer> picture,
                                                           std::int64_t presentationNanos, std::uint64_t captureNanos) {
        // One picture proves that the capture works again, so the full allowance of restarts is
        // restored.
        quiet->store(0, std::memory_order_relaxed);
        if (auto alive = path.lock())
            alive->offerAsync(std::move(picture), platform::MediaTime{presentationNanos, 1'000'000'000}, captureNanos);
    };
    // The room may not be released on the capture thread: the restart hops
    // onto the task threads first.
    std::weak_ptr<SessionDisplayRoom> weak = weak_from_this();
    platform::Executor& pool = dispatcher_.taskPool();
    auto onStop = [weak, &pool, restartEnded = std::move(restartEnded), quiet = restartsWithoutPicture_](const std::string& why) {
        // With an allowance of 3, stops that find a count of 0, 1 or 2 lead to a restart. A stop
        // that finds 3 logs the end and raises the count to 4, and stops after that return
        // silently. Both early returns come before any restart step has begun, so there is no step
        // to end.
        const int restarts = quiet->load();
        if (restarts > restartsWithoutPictureAllowed) return;
        if (restarts == restartsWithoutPictureAllowed) {
            quiet->fetch_add(1);
            log("capture could not be restarted; the picture will stay frozen until the client reconnects");
            return;
        }
        // This reason bypasses the timed attempts: they look for the same display again, and that
        // one will not return.
        if (why == platform::xServerWentAway) {
            // Its display is gone for good: a new one takes its place.
            pool.post([weak, restartEnded] {
                if (auto self = weak.lock()) self->replaceDisplay(restartEnded);
            });
            return;
        }
        log("capture stopped: " + why);
        pool.post([weak, restartEnded] {
            if (auto self = weak.lock()) self->restartCapture(restartEnded);
        });
    };
    setup_.capture->setHandlers(std::move(onFrame), std::move(onStop), !setup_.isSecondary);
    // From here on changeShape() and stop() may touch the capture; in the kinds without a display
    // they leave it alone.
    captureWired_ = true;
}

void SessionDisplayRoom::startTestPattern(int width, int height, int fps) {
    std::weak_ptr<VideoSendPath> path = setup_.sendPath;
    // Pictures from the pattern enter the send path by the same call as captured ones, with the
    // path held weakly, so a tick after the path is gone does nothing.
    patternTimer_ = std::make_unique<TestPattern>(
        *patternQueue_, width, height, fps,
        [path](std::shared_ptr<const platform::PixelBuffer> picture, platform::MediaTime time, std::uint64_t captureNanos) {
            if (auto alive = path.lock()) alive->offerAsync(std::move(picture), time, captureNanos);
        });
}

void SessionDisplayRoom::startStats() {
    std::weak_ptr<VideoSendPath> path = setup_.sendPath;
    // The timer holds the path and the sound callback but not the room. A tick without a path does
    // nothing, a missing sound callback counts as no sound figures, and a tick for which no line
    // is made logs nothing.
    statsTimer_ = platform::Timer::start(dispatcher_.taskPool(), statisticsPeriod, statisticsPeriod,
                                         [path, sound = setup_.events.soundCounters] {
                                             auto alive = path.lock();
                                             if (!alive) return;
                                             const auto sent = sound ? sound() : std::nullopt;
                                             if (const auto line = statisticsLine(alive->takeCounters(), sent)) log(*line);
                                         });
}

// ---- Capture restarts -----------------------------------------------------

void SessionDisplayRoom::restartCapture(const StepEnded& ended) {
    // A refusal means that no restart step has begun, so `ended` is not called. Once the step is
    // granted, the attempts that follow must call it when they finish.
    if (!setup_.lifecycle->beginCaptureRestart()) return;
    setup_.capture->stop();
    std::weak_ptr<SessionDisplayRoom> weak = weak_from_this();
    // The wait is a delayed task, so no task thread is blocked during the pause, and the weak
    // reference lets the room go away meanwhile.
    dispatcher_.taskPool().postAfter(captureRestartPause, [weak, ended] {
        if (auto self = weak.lock()) self->captureAttempt(1, ended);
    });
}

// One attempt either ends the step or schedules the next with a higher number. A display that is
// not found counts as a failed attempt just like a capture that throws.
void SessionDisplayRoom::captureAttempt(int attempt, StepEnded ended) {
    // A stop ends the attempts; so does a new shape, whose change starts the
    // capture itself.
    if (!setup_.lifecycle->carryOn() || setup_.lifecycle->shapeWaiting()) {
        ended();
        return;
    }
    std::optional<std::uint32_t> found;
    // The capture is started on the ID found now and not on a remembered one, since the display
    // may be listed under another ID by this time.
    if (const auto agent = display()) found = agent->findAgain();
    if (found) {
        const ostrel::Hello now = setup_.lifecycle->shape();
        try {
            setup_.capture->start(*found, workingSize(now.pixelWidth), workingSize(now.pixelHeight), captureFPS_);
            // The encoder carries on across the restart, so it is asked for a keyframe to begin
            // the resumed picture afresh.
            if (const auto current = setup_.currentEncoder->get()) current->setKeyframeWanted();
            // Counts only restarts that succeeded; failed attempts are limited by
            // captureRestartAttempts. The first picture sets the count back to zero.
            restartsWithoutPicture_->fetch_add(1);
            log("capture restarted on display " + std::to_string(*found) + " (attempt " + std::to_string(attempt) + ")");
            ended();
            return;
        } catch (...) {
            log("capture restart attempt " + std::to_string(attempt) + " failed: " + describe(std::current_exception()));
        }
    }
    // Reached with the last number, 10, this ends the step, so that the lifecycle is not left
    // waiting for another attempt.
    if (attempt == captureRestartAttempts) {
        log("capture could not be restarted; the picture will stay frozen until the client reconnects");
        ended();
        return;
    }
    std::weak_ptr<SessionDisplayRoom> weak = weak_from_this();
    dispatcher_.taskPool().postAfter(captureRestartPause, [weak, attempt, ended = std::move(ended)] {
        if (auto self = weak.lock()) self->captureAttempt(attempt + 1, ended);
    });
}

// A display whose X server went away, with the apps on it, is not coming
// back: it is taken down (its helper clears what the server left) and a new
// one of the session's shape takes its place, with the input, the clipboard
// and the capture moved to it. One line says so.
void SessionDisplayRoom::replaceDisplay(const StepEnded& ended) {
    // As in restartCapture(), a refusal returns without calling `ended`, and every return after
    // this line calls it.
    if (!setup_.lifecycle->beginCaptureRestart()) return;
    setup_.capture->stop();
    const auto old = display();
    // The ID is read before the display is stopped, because the log lines further down still need
    // it.
    const std::string oldID = old ? std::to_string(old->idNow()) : std::string("?");
    if (old) old->stop();
    // Cleared before the new display is made, so that meanwhile nobody is handed the stopped one,
    // and a failure below leaves the room plainly without a display.
    setDisplay(nullptr);
    setup_.events.displayLost();
    const ostrel::Hello now = setup_.lifecycle->shape();
    const int w = workingSize(now.pixelWidth), h = workingSize(now.pixelHeight);
    const DisplayPlan plan = displayPlan(w, h, clientScale(now.scale));
    // Taking the old display down can take time; a stop asked for meanwhile ends the step before
    // another display is made.
    if (!setup_.lifecycle->carryOn()) {
        ended();
        return;
    }
    // Unlike the start, this asks for the plan's scale at once, with no later resize to 1x. The
    // rate is that of the last wired or changed capture.
    const auto made = setup_.environment->makeDisplay(displayName(), plan.width, plan.height, captureFPS_, plan.scale);
    if (!made) {
        log("the X server of display " + oldID + " went away and no display could take its place; the client has to reconnect");
        ended();
        return;
    }
    setDisplay(made);
    const std::uint32_t id = made->idNow();
    setup_.events.displayShown(id);
    try {
        setup_.capture->start(id, w, h, captureFPS_);
    } catch (...) {
        log("the X server of display " + oldID + " went away and the capture of display " + std::to_string(id) +
            ", made in its place, did not start: " + describe(std::current_exception()));
        ended();
        return;
    }
    if (const auto current = setup_.currentEncoder->get()) current->setKeyframeWanted();
    // A replacement counts like a restart, so displays that keep dying without delivering a
    // picture also run into the limit of 3.
    restartsWithoutPicture_->fetch_add(1);
    // The injector of the old display is of no use for the new one, so input is pointed at a fresh
    // injector once the capture runs.
    setup_.events.desktopReached(id, setup_.environment->makeInjector(id));
    setup_.events.captureStarted(id, false);
    log("the X server of display " + oldID + " went away; display " + std::to_string(id) + " takes its place");
    ended();
}

// ---- Shape changes ----------------------------------------------------------

void SessionDisplayRoom::changeShape(ostrel::Hello hello, StepEnded ended) {
    // Taken at the very beginning, so the time logged at the end includes the display work, the
    // new encoder and the trip through the pacer queue.
    const double began = steadySeconds();
    const int fps = workingFPS(hello.fps);
    const int w = workingSize(hello.pixelWidth), h = workingSize(hello.pixelHeight);
    if (!setup_.lifecycle->carryOn()) {
        ended();
        return;
    }
    setup_.sendState->holdReports(4);
    // Without a virtual display (keyboard use) there is nothing to change:
    // the stream keeps its shape.
    auto agent = display();
    if (!agent || !captureWired_) {
        ended();
        return;
    }
    // The source goes quiet before the display changes under it. The lifecycle is asked again
    // afterwards, as a stop may have come in while the capture wound down.
    setup_.capture->stop();
    if (!setup_.lifecycle->carryOn()) {
        ended();
        return;
    }

    const DisplayPlan plan = displayPlan(w, h, clientScale(hello.scale));
    // The answer is carried to finishShapeChange(): a resized display keeps its injector, while a
    // new one needs its own.
    const bool resized = agent->resize(plan.width, plan.height, fps, plan.scale);
    if (!resized) {
        // An X server keeps the size it started with: a new size is a new
        // display, with its own X server and so its own injector.
        agent->stop();
        agent = setup_.environment->makeDisplay(displayName(), plan.width, plan.height, fps, plan.scale);
        if (!agent) {
            log("could not change the display to " + std::to_string(w) + "x" + std::to_string(h) +
                ": no display; the client has to reconnect");
            // The old display has already been stopped at this point, so the room must not go on
            // handing it out.
            setDisplay(nullptr);
            setup_.events.displayLost();
            ended();
            return;
        }
        setDisplay(agent);
        setup_.events.displayShown(agent->idNow());
    }

    std::shared_ptr<HEVCEncoder> made;
    try {
        made = makeEncoder(w, h, fps);
    } catch (...) {
        log("could not change the picture to " + std::to_string(w) + "x" + std::to_string(h) + ": " +
            describe(std::current_exception()));
        ended();
        return;
    }
    // The pacer learns the new size before the new encoder is put in, so no
    // picture of the old size reaches it; the change carries on after that.
    auto self = shared_from_this();
    platform::Executor& pool = dispatcher_.taskPool();
    // Two hops: the size is set on the pacer queue, and the rest returns to the task threads so
    // that starting a capture does not hold up the pacer. The room is held strongly through both,
    // which makes sure `ended` can be reached.
    setup_.sendPath->pacer().post([self, &pool, hello, made, resized, plan, began, w, h, ended = std::move(ended)]() mutable {
        self->setup_.sendPath->setExpectedSize(w, h, true);
        pool.post([self, hello, made = std::move(made), resized, plan, began, ended = std::move(ended)]() mutable {
            self->finishShapeChange(hello, std::move(made), resized, plan, began, std::move(ended));
        });
    });
}

void SessionDisplayRoom::finishShapeChange(const ostrel::Hello& hello, std::shared_ptr<HEVCEncoder> made, bool resized,
                                           DisplayPlan plan, double began, StepEnded ended) {
    // A stop may have arrived during the two hops. The new encoder is then dropped unused, and the
    // one still in place is left for stop() to retire.
    if (!setup_.lifecycle->carryOn()) {
        made.reset();
        ended();
        return;
    }
    const int fps = workingFPS(hello.fps);
    const int w = workingSize(hello.pixelWidth), h = workingSize(hello.pixelHeight);
    setup_.currentEncoder->exchange(std::move(made)).reset();  // the old encoder completes what it holds
    // Set before the capture starts, so a restart that follows soon after already uses the new
    // rate.
    captureFPS_ = fps;
    const auto agent = display();
    try {
        if (!agent) throw HostError::virtualDisplayFailed();
        setup_.capture->start(agent->idNow(), w, h, fps);
    } catch (...) {
        log("could not change the picture to " + std::to_string(w) + "x" + std::to_string(h) + ": " +
            describe(std::current_exception()));
        ended();
        return;
    }
    // A display that was only resized keeps its input as it is; these reports are for a display
    // made anew.
    if (!resized) {
        setup_.events.desktopReached(agent->idNow(), setup_.environment->makeInjector(agent->idNow()));
        setup_.events.captureStarted(agent->idNow(), false);
    }
    // Reached only when the capture runs at the new size. A change that failed earlier leaves
    // without applying its shape.
    setup_.lifecycle->applyShape(hello);
    setup_.sendState->holdReports(3);
    const auto took = static_cast<long long>((steadySeconds() - began) * 1000.0);
    std::string line = "display " + std::to_string(agent->idNow()) + " is now " + std::to_string(w) + "x" +
                       std::to_string(h) + " px @ " + std::to_string(fps) + " Hz (" +
                       (resized ? "same display, resized" : "new display") + ", " + plan.note;
    if (plan.scale == 2) line += ", 2x mode: " + flag(agent->isHiDPI());
    line += ") in " + std::to_string(took) + " ms";
    log(line);
    ended();
}

// ---- The stop ---------------------------------------------------------------

void SessionDisplayRoom::stopDisplay() {
    auto agent = display();
    if (!agent) return;
    // The ID is taken before the stop, for the log line that follows it.
    const std::string id = std::to_string(agent->displayID());
    if (agent->stop())
        log("virtual display " + id + " removed");
    else
        log("WARNING: virtual display " + id + " is still online");
    // Cleared whether or not the removal worked, so a second call finds no display and returns
    // without reporting the loss twice.
    setDisplay(nullptr);
    setup_.events.displayLost();
}

// Works from the source towards the display: the pattern and the capture stop first, so they feed
// no further pictures while the encoder finishes, and the display goes last, once nothing captures
// it. The checks let it run after a start that ended early or never made a display.
void SessionDisplayRoom::stop() {
    if (statsTimer_) statsTimer_->cancel();
    statsTimer_.reset();
    if (patternTimer_) patternTimer_->cancel();
    patternTimer_.reset();
    if (captureWired_) setup_.capture->stop();
    // The retired queue completes what is in flight.
    setup_.currentEncoder->exchange(nullptr).reset();
    stopDisplay();
}

}  // namespace vorlane
