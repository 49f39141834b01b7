#pragma once

// The accessibility bus in memory: a tree of nodes a test builds, read
// through the same interface as the real bus. Each question counts as one
// round trip and can cost time on a manual clock, and a node can hang like an
// app that does not answer: a read of it then takes its element's messaging
// timeout and fails.

#include "Platform/Desktop/Accessibility.hpp"
#include "Platform/Dispatch/Clock.hpp"

#include <map>
#include <mutex>
#include <set>

namespace platform {

class SimulatedAccessibility final : public AccessibilityBus {
public:
    struct Node {
        std::optional<std::string> title;
        std::optional<bool> enabled;
        std::optional<std::string> mark;
        std::optional<std::string> commandCharacter;
        std::optional<std::int64_t> commandModifiers;
        std::optional<std::string> role;
        std::optional<Rect> frame;
        CaretReading caret;
        std::optional<std::int32_t> processID;
        std::vector<std::shared_ptr<Node>> children;
        std::shared_ptr<Node> menuBar;
        bool acceptsPress = true;
        // Seconds a question to this node takes before it fails; 0 answers.
        double hangs = 0;
        int presses = 0;

        // A menu item; an item with a sub-menu holds one child, the menu,
        // whose children are the sub-menu's items.
        static std::shared_ptr<Node> item(std::string title, std::vector<std::shared_ptr<Node>> submenu = {});
        static std::shared_ptr<Node> menuBarOf(std::vector<std::shared_ptr<Node>> items);
    };

    // Without a clock, questions take no time.
    explicit SimulatedAccessibility(ManualClock* clock = nullptr) : clock_(clock) {}

    // The state a test sets; read under the simulation's lock.
    void setTrusted(bool trusted);
    // Nothing in front when `app` is null.
    void setFrontApp(std::optional<std::string> name, std::int32_t processID, std::shared_ptr<Node> app);
    void setFocused(std::shared_ptr<Node> node);
    // elementAt answers the last placed node whose rectangle holds the point.
    void place(Rect where, std::shared_ptr<Node> node);
    void setPointer(std::optional<Point> pointer);
    // Apps that take the request to describe their contents.
    void acceptDescribing(std::int32_t processID);
    // Each question moves the manual clock on by this much.
    void setSecondsPerQuestion(double seconds);

    std::vector<std::int32_t> askedToDescribe() const;
    // The timeouts elements were made with, newest last.
    std::vector<double> timeoutsAsked() const;

    bool isTrusted() override;
    std::optional<AccessibleApp> frontmostApp(double messagingTimeout) override;
    std::shared_ptr<AccessibleElement> focusedElement(double messagingTimeout) override;
    std::shared_ptr<AccessibleElement> elementAt(Point point, double messagingTimeout) override;
    bool askToDescribeContents(std::int32_t processID, double messagingTimeout) override;
    std::optional<Point> pointerLocation() override;
    std::uint64_t roundTrips() const override;

    // One question to `node`: counts it, spends its time; false when the
    // node hangs.
    bool ask(const Node& node, double messagingTimeout);
    std::shared_ptr<AccessibleElement> wrap(std::shared_ptr<Node> node, double messagingTimeout);

private:
    ManualClock* clock_;
    mutable std::mutex lock_;
    bool trusted_ = true;
    std::optional<std::string> frontName_;
    std::int32_t frontPID_ = 0;
    std::shared_ptr<Node> frontApp_;
    std::shared_ptr<Node> focused_;
    std::vector<std::pair<Rect, std::shared_ptr<Node>>> placed_;
    std::optional<Point> pointer_;
    std::set<std::int32_t> describing_;
    std::vector<std::int32_t> asked_;
    std::vector<double> timeouts_;
    double secondsPerQuestion_ = 0;
    std::uint64_t roundTrips_ = 0;
};

}  // namespace platform
