/*
 * Decides under one lock which session work may run next: each entry point checks the state and
 * moves it in the same locked section, so two callers cannot both begin a step. Steps open through
 * beginStart, askShape or beginCaptureRestart and close through stepEnded, which hands back a
 * waiting stop or shape. The work itself runs outside, so a true result or StopNow::run leaves it
 * to the caller to carry out.
 */
#include "Vorlane/Session/SessionLifecycle.hpp"

#include "Vorlane/Session/DisplayPlan.hpp"

#include <utility>

namespace vorlane {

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

SessionState SessionLifecycle::state() const {
    std::lock_guard guard(lifecycleLock_);
    return state_;
}

ostrel::Hello SessionLifecycle::shape() const {
    std::lock_guard guard(lifecycleLock_);
    return shape_;
}

bool SessionLifecycle::beginStart() {
    std::lock_guard guard(lifecycleLock_);
    if (state_ != SessionState::made) return false;
    state_ = SessionState::starting;
    return true;
}

// A step under way sees either the state it began with or stopAsked, since askStop goes straight
// to stopping just when no step runs. One comparison is therefore enough.
bool SessionLifecycle::carryOn() const {
    std::lock_guard guard(lifecycleLock_);
    return state_ != SessionState::stopAsked;
}

bool SessionLifecycle::shapeWaiting() const {
    std::lock_guard guard(lifecycleLock_);
    return pendingShape_ && !sameShape(*pendingShape_, shape_);
}

SessionLifecycle::StopNow SessionLifecycle::askStop(SessionCompletion done) {
    std::lock_guard guard(lifecycleLock_);
    StopNow now = StopNow::waitForStep;
    switch (state_) {
        case SessionState::made:
        case SessionState::running:
            // No step is under way, so no stepEnded would pick the stop up. A second call finds
            // stopping and gets waitForStep, which keeps the stop work to one run.
            state_ = SessionState::stopping;
            now = StopNow::run;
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
            return StopNow::alreadyStopped;
    }
    pendingShape_.reset();
    stopDone_.push_back(std::move(done));
    return now;
}

bool SessionLifecycle::askShape(const ostrel::Hello& hello) {
    std::lock_guard guard(lifecycleLock_);
    switch (state_) {
        case SessionState::made:
        case SessionState::starting:
        case SessionState::changingShape:
        case SessionState::restartingCapture:
            // Applied once the step under way is over.
            pendingShape_ = hello;
            return false;
        case SessionState::running:
            if (sameShape(hello, shape_)) return false;
            // shape_ keeps the old shape until the step calls applyShape; the caller holds the new
            // one meanwhile.
            state_ = SessionState::changingShape;
            return true;
        case SessionState::stopAsked:
        case SessionState::stopping:
        case SessionState::stopped:
            return false;
    }
    return false;
}

bool SessionLifecycle::beginCaptureRestart() {
    std::lock_guard guard(lifecycleLock_);
    if (state_ != SessionState::running) return false;
    state_ = SessionState::restartingCapture;
    return true;
}

void SessionLifecycle::applyShape(const ostrel::Hello& hello) {
    std::lock_guard guard(lifecycleLock_);
    shape_ = hello;
}

SessionLifecycle::Next SessionLifecycle::stepEnded() {
    std::lock_guard guard(lifecycleLock_);
    Next next;
    if (state_ == SessionState::stopAsked) {
        state_ = SessionState::stopping;
        next.stop = true;
        return next;
    }
    next.shape = std::exchange(pendingShape_, std::nullopt);
    // Compared with the shape the step has just reached: after a change from A to B, a waiting B
    // is dropped and the session runs, while a waiting A starts another change step.
    if (next.shape && sameShape(*next.shape, shape_)) next.shape.reset();
    state_ = next.shape ? SessionState::changingShape : SessionState::running;
    return next;
}

std::vector<SessionCompletion> SessionLifecycle::stopFinished() {
    std::lock_guard guard(lifecycleLock_);
    state_ = SessionState::stopped;
    return std::exchange(stopDone_, {});
}

}  // namespace vorlane
