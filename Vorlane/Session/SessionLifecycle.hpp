#pragma once

// Where a session is in its life, and the shape its stream has: one state
// that the session's start, stop and shape entry points and every step's
// checkpoint read. The packet handlers leave it alone: the stop closes the
// send gate before anything else, and the rooms do nothing once it is closed.
// Start, a shape change and a capture restart are steps that run one at a
// time; a stop asked for during a step takes effect when that step reaches
// its next checkpoint, and a shape asked for during a step is applied after it.

#include "Ostrel/Wire/Hello.hpp"

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vorlane {

enum class SessionState {
    made,               // nothing started
    starting,           // the start step runs
    running,            // streaming, no step under way
    changingShape,      // a shape change step runs
    restartingCapture,  // the capture stopped by itself; attempts run
    stopAsked,          // a stop waits for the step under way to reach a checkpoint
    stopping,           // the stop step runs
    stopped,
};

const char* sessionStateName(SessionState state);

// Called once when start or stop work is over; an exception says the start failed.
using SessionCompletion = std::function<void(std::exception_ptr failure)>;

class SessionLifecycle {
public:
    explicit SessionLifecycle(ostrel::Hello shape) : shape_(std::move(shape)) {}

    SessionState state() const;
    ostrel::Hello shape() const;

    // made -> starting; false in any other state.
    bool beginStart();
    // A step's checkpoint: false once a stop was asked for.
    bool carryOn() const;
    // A shape other than the current one waits for the step under way.
    bool shapeWaiting() const;

    enum class StopNow { run, waitForStep, alreadyStopped };
    // Records `done` (except once stopped) and says whether the stop work runs now.
    StopNow askStop(SessionCompletion done);
    // A new shape from the client: true when its change step starts now
    // (running -> changingShape); otherwise kept for after the step under
    // way, or dropped when it changes nothing or the session stops.
    bool askShape(const ostrel::Hello& hello);
    // running -> restartingCapture; false in any other state.
    bool beginCaptureRestart();
    // The shape a change step reached.
    void applyShape(const ostrel::Hello& hello);

    // What follows the step that just ended: a stop asked for, or the next shape.
    struct Next {
        bool stop = false;
        std::optional<ostrel::Hello> shape;
    };
    Next stepEnded();
    // -> stopped; the completions that waited for it.
    std::vector<SessionCompletion> stopFinished();

private:
    // Guards the fields below; held briefly, never across a step and never
    // together with the send state's lock.
    mutable std::mutex lifecycleLock_;
    SessionState state_ = SessionState::made;
    ostrel::Hello shape_;
    // The newest shape asked for while a step ran.
    std::optional<ostrel::Hello> pendingShape_;
    std::vector<SessionCompletion> stopDone_;
};

}  // namespace vorlane
