#pragma once

// The session's display room: the picture source and the steps that build,
// change and rebuild it. A first or second display session makes a virtual
// display at the client's size, captures it and restarts the capture when it
// stops by itself; a new shape resizes the display or makes it anew; the test
// pattern and keyboard use stream a generated picture instead. It also owns
// the encoder's making and the two-second statistics line.
//
// Its steps run on the task threads, one at a time as the session's
// lifecycle allows; each reads the lifecycle at its checkpoints and calls the
// step's end when it is over. What the rest of the session follows (the
// display's desktop, its input, its cursor, its keys) it reports through its
// events, on the task threads.

#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Input/InputInjector.hpp"
#include "Vorlane/Session/CurrentEncoder.hpp"
#include "Vorlane/Session/DisplayPlan.hpp"
#include "Vorlane/Session/SendState.hpp"
#include "Vorlane/Session/SessionEnvironment.hpp"
#include "Vorlane/Session/SessionLifecycle.hpp"
#include "Vorlane/Session/SessionStatistics.hpp"
#include "Vorlane/Session/TestPattern.hpp"
#include "Vorlane/Session/VideoSendPath.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorlane {

class SessionDisplayRoom : public std::enable_shared_from_this<SessionDisplayRoom> {
public:
    using StepEnded = std::function<void()>;

    // What the room reports, on the task threads.
    struct Events {
        // A display is listed under this ID (again after it was made anew).
        std::function<void(std::uint32_t displayID)> displayShown;
        // The display is gone: a new size found none.
        std::function<void()> displayLost;
        // The stream has no display (the test pattern).
        std::function<void()> streamsWithoutDisplay;
        // The desktop the client's input goes to: that of this display, or
        // the user's own (none, keyboard use).
        std::function<void(std::optional<std::uint32_t> displayID, std::shared_ptr<InputInjector> injector)>
            desktopReached;
        // The capture of this display runs; `atStart` for the start step's.
        std::function<void(std::uint32_t displayID, bool atStart)> captureStarted;
        // The sound sender's counters for the statistics line.
        std::function<std::optional<SoundCounters>()> soundCounters;
    };

    struct Setup {
        platform::Dispatcher* dispatcher = nullptr;
        std::shared_ptr<SessionEnvironment> environment;
        std::shared_ptr<SendState> sendState;
        // A new size reaches it on its pacer queue, ahead of pictures.
        std::shared_ptr<VideoSendPath> sendPath;
        std::shared_ptr<CurrentEncoder> currentEncoder;
        std::shared_ptr<SessionCapture> capture;
        std::shared_ptr<SessionLifecycle> lifecycle;
        bool isSecondary = false;
        bool controlsOwnScreen = false;
        bool testPattern = false;
        std::string startNote;
        Events events;
    };

    explicit SessionDisplayRoom(Setup setup);
    SessionDisplayRoom(const SessionDisplayRoom&) = delete;
    SessionDisplayRoom& operator=(const SessionDisplayRoom&) = delete;

    // Task threads. The start step: the encoder, then the display and its
    // capture (or the generated picture); `done` once it is over (an
    // exception: it failed). A capture that stops by itself later runs a
    // restart step, which ends with `restartEnded`.
    void start(SessionCompletion done, StepEnded restartEnded);
    // Task threads. The shape change step to `hello`.
    void changeShape(ostrel::Hello hello, StepEnded ended);
    // Task threads. Ends the statistics, the picture source, the encoder and the display.
    void stop();

    // The ID the display is listed under now; nothing without one.
    std::optional<std::uint32_t> currentDisplayID() const;

private:
    std::shared_ptr<HEVCEncoder> makeEncoder(int width, int height, int fps);
    void startCaptureAndFinish(int width, int height, int fps, int scaleCode, SessionCompletion done,
                               StepEnded restartEnded);
    void finishShapeChange(const ostrel::Hello& hello, std::shared_ptr<HEVCEncoder> made, bool resized,
                           DisplayPlan plan, double beganSeconds, StepEnded ended);
    void startTestPattern(int width, int height, int fps);
    void startStats();
    std::string displayName() const;
    std::shared_ptr<SessionDisplay> display() const;
    void setDisplay(std::shared_ptr<SessionDisplay> made);
    void wireCapture(int fps, StepEnded restartEnded);
    void stopDisplay();
    // The capture stopped by itself: attempts follow on the task threads.
    void restartCapture(const StepEnded& ended);
    void replaceDisplay(const StepEnded& ended);
    void captureAttempt(int attempt, StepEnded ended);

    platform::Dispatcher& dispatcher_;
    const Setup setup_;

    // Guards currentDisplay_. Whoever needs it copies it under the lock and
    // uses the copy outside.
    mutable std::mutex displayLock_;
    std::shared_ptr<SessionDisplay> currentDisplay_;

    // This session's own queue for the test pattern; made before the pattern
    // that runs on it, so it goes after it.
    const std::shared_ptr<platform::Executor> patternQueue_;
    // Owned by the step under way (the lifecycle lets one run at a time).
    std::unique_ptr<TestPattern> patternTimer_;
    std::shared_ptr<platform::Timer> statsTimer_;
    int captureFPS_ = 60;
    bool captureWired_ = false;  // a display session: its capture is in use
    // Restarts since the capture's last picture, counted by the restarts and
    // cleared by the capture thread's pictures.
    std::shared_ptr<std::atomic<int>> restartsWithoutPicture_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace vorlane
