#pragma once

// Where the user works on the session's display, so that the client's
// on-screen keyboard keeps that spot in view: four times a second the text
// caret (else the last click, else the pointer) as fractions of the display,
// and after each click whether it put the focus into a text field.
//
// Ticks and click checks run on one serial queue ("vantel.focus"), one at a
// time, so the fields below need no lock. clientClicked() only hops onto it.

#include "Platform/Desktop/Accessibility.hpp"
#include "Platform/Dispatch/Dispatch.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace vorlane {

class FocusTracker : public std::enable_shared_from_this<FocusTracker> {
public:
    static constexpr const char* queueName = "vantel.focus";
    static constexpr double systemWideTimeout = 0.15;
    static constexpr double appTimeout = 0.5;
    static constexpr double firstTick = 0.5;
    static constexpr double tickPeriod = 0.25;
    static constexpr float hintStep = 0.004f;
    static constexpr double clickChecks[3] = {0.12, 0.45, 1.0};

    using DisplayFrame = std::function<std::optional<platform::Rect>()>;
    using LastClick = std::function<std::optional<platform::Point>()>;
    using OnHint = std::function<void(float x, float y)>;
    using OnText = std::function<void(const std::string& text)>;

    struct CaretLocation {
        std::optional<platform::Point> point;
        std::string why;
    };

    static std::shared_ptr<FocusTracker> make(std::shared_ptr<platform::AccessibilityBus> bus, platform::Executor& queue,
                                              DisplayFrame displayFrame, LastClick lastClick, OnHint onHint);
    ~FocusTracker();
    FocusTracker(const FocusTracker&) = delete;
    FocusTracker& operator=(const FocusTracker&) = delete;

    // Set by the owner before start().
    OnText onTextFieldEntered;
    OnText onNote;

    // The 250 ms ticks, the first 0.5 s from now.
    void start();
    // Ends the ticks; checks still queued do nothing.
    void stop();
    // MAIN, after each left click of the client.
    void clientClicked();

    // On the queue.
    void tick(bool evenIfUnchanged);
    CaretLocation caretLocation();

private:
    struct Focused {
        std::optional<std::string> role;
        std::string app;
        std::optional<platform::Rect> frame;
        std::shared_ptr<platform::AccessibleElement> element;
    };

    FocusTracker(std::shared_ptr<platform::AccessibilityBus> bus, platform::Executor& queue, DisplayFrame displayFrame,
                 LastClick lastClick, OnHint onHint);
    void check(std::uint64_t click, int attempt);
    Focused focusedRole();
    bool lastClickIsInAnotherApp(platform::AccessibleElement& element);
    void askAppForItsContents();
    void note(const std::string& text);

    const std::shared_ptr<platform::AccessibilityBus> bus_;
    platform::Executor& queue_;
    const DisplayFrame displayFrame_;
    const LastClick lastClick_;
    const OnHint onHint_;
    std::shared_ptr<platform::Timer> timer_;
    bool stopped_ = false;  // on the queue

    // On the queue only.
    std::optional<std::pair<float, float>> lastSent_;
    std::uint64_t clickNumber_ = 0;
    std::uint64_t announcedClick_ = 0;
    std::set<std::int32_t> askedApps_;
    std::string lastNoted_;
    std::string loggedSource_;
    float loggedY_ = -1;
};

}  // namespace vorlane
