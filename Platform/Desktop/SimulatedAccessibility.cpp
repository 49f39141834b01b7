#include "Platform/Desktop/SimulatedAccessibility.hpp"

#include <algorithm>

namespace platform {

namespace {

class SimulatedElement final : public AccessibleElement {
public:
    SimulatedElement(SimulatedAccessibility& bus, std::shared_ptr<SimulatedAccessibility::Node> node, double timeout)
        : bus_(bus), node_(std::move(node)), timeout_(timeout) {}

    std::vector<std::shared_ptr<AccessibleElement>> children() override {
        std::vector<std::shared_ptr<AccessibleElement>> out;
        if (!bus_.ask(*node_, timeout_)) return out;
        for (const auto& child : node_->children) out.push_back(bus_.wrap(child, timeout_));
        return out;
    }
    std::optional<std::string> title() override { return read(node_->title); }
    std::optional<bool> isEnabled() override { return read(node_->enabled); }
    std::optional<std::string> markCharacter() override { return read(node_->mark); }
    std::optional<std::string> commandCharacter() override { return read(node_->commandCharacter); }
    std::optional<std::int64_t> commandModifiers() override { return read(node_->commandModifiers); }
    bool press() override {
        if (!bus_.ask(*node_, timeout_) || !node_->acceptsPress) return false;
        ++node_->presses;
        return true;
    }
    std::optional<std::string> role() override { return read(node_->role); }
    std::optional<Rect> frame() override { return read(node_->frame); }
    CaretReading caret() override {
        if (!bus_.ask(*node_, timeout_)) return {};
        return node_->caret;
    }
    std::optional<std::int32_t> processID() override { return read(node_->processID); }
    std::shared_ptr<AccessibleElement> menuBar() override {
        if (!bus_.ask(*node_, timeout_) || !node_->menuBar) return nullptr;
        return bus_.wrap(node_->menuBar, timeout_);
    }

private:
    template <typename T>
    std::optional<T> read(const std::optional<T>& value) {
        if (!bus_.ask(*node_, timeout_)) return std::nullopt;
        return value;
    }

    SimulatedAccessibility& bus_;
    std::shared_ptr<SimulatedAccessibility::Node> node_;
    double timeout_;
};

}  // namespace

std::shared_ptr<SimulatedAccessibility::Node> SimulatedAccessibility::Node::item(std::string title,
                                                                                   std::vector<std::shared_ptr<Node>> submenu) {
    auto node = std::make_shared<Node>();
    node->title = std::move(title);
    if (!submenu.empty()) {
        auto menu = std::make_shared<Node>();
        menu->children = std::move(submenu);
        node->children.push_back(std::move(menu));
    }
    return node;
}

std::shared_ptr<SimulatedAccessibility::Node> SimulatedAccessibility::Node::menuBarOf(std::vector<std::shared_ptr<Node>> items) {
    auto bar = std::make_shared<Node>();
    bar->children = std::move(items);
    auto app = std::make_shared<Node>();
    app->menuBar = std::move(bar);
    return app;
}

void SimulatedAccessibility::setTrusted(bool trusted) {
    std::lock_guard guard(lock_);
    trusted_ = trusted;
}

void SimulatedAccessibility::setFrontApp(std::optional<std::string> name, std::int32_t processID, std::shared_ptr<Node> app) {
    std::lock_guard guard(lock_);
    frontName_ = std::move(name);
    frontPID_ = processID;
    frontApp_ = std::move(app);
}

void SimulatedAccessibility::setFocused(std::shared_ptr<Node> node) {
    std::lock_guard guard(lock_);
    focused_ = std::move(node);
}

void SimulatedAccessibility::place(Rect where, std::shared_ptr<Node> node) {
    std::lock_guard guard(lock_);
    placed_.emplace_back(where, std::move(node));
}

void SimulatedAccessibility::setPointer(std::optional<Point> pointer) {
    std::lock_guard guard(lock_);
    pointer_ = pointer;
}

void SimulatedAccessibility::acceptDescribing(std::int32_t processID) {
    std::lock_guard guard(lock_);
    describing_.insert(processID);
}

void SimulatedAccessibility::setSecondsPerQuestion(double seconds) {
    std::lock_guard guard(lock_);
    secondsPerQuestion_ = seconds;
}

std::vector<std::int32_t> SimulatedAccessibility::askedToDescribe() const {
    std::lock_guard guard(lock_);
    return asked_;
}

std::vector<double> SimulatedAccessibility::timeoutsAsked() const {
    std::lock_guard guard(lock_);
    return timeouts_;
}

bool SimulatedAccessibility::ask(const Node& node, double messagingTimeout) {
    double spend = 0;
    {
        std::lock_guard guard(lock_);
        ++roundTrips_;
        spend = node.hangs > 0 ? std::min(node.hangs, messagingTimeout) : secondsPerQuestion_;
    }
    if (clock_ && spend > 0) clock_->advance(spend);
    return node.hangs <= 0;
}

std::shared_ptr<AccessibleElement> SimulatedAccessibility::wrap(std::shared_ptr<Node> node, double messagingTimeout) {
    return std::make_shared<SimulatedElement>(*this, std::move(node), messagingTimeout);
}

bool SimulatedAccessibility::isTrusted() {
    std::lock_guard guard(lock_);
    return trusted_;
}

std::optional<AccessibleApp> SimulatedAccessibility::frontmostApp(double messagingTimeout) {
    std::shared_ptr<Node> app;
    AccessibleApp front;
    {
        std::lock_guard guard(lock_);
        timeouts_.push_back(messagingTimeout);
        if (!frontApp_) return std::nullopt;
        app = frontApp_;
        front.name = frontName_;
        front.processID = frontPID_;
    }
    front.element = wrap(app, messagingTimeout);
    return front;
}

std::shared_ptr<AccessibleElement> SimulatedAccessibility::focusedElement(double messagingTimeout) {
    std::shared_ptr<Node> node;
    {
        std::lock_guard guard(lock_);
        timeouts_.push_back(messagingTimeout);
        ++roundTrips_;
        node = focused_;
    }
    if (!node) return nullptr;
    return wrap(node, messagingTimeout);
}

std::shared_ptr<AccessibleElement> SimulatedAccessibility::elementAt(Point point, double messagingTimeout) {
    std::shared_ptr<Node> found;
    {
        std::lock_guard guard(lock_);
        timeouts_.push_back(messagingTimeout);
        ++roundTrips_;
        for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
            const Rect& r = it->first;
            if (point.x >= r.minX() && point.x < r.maxX() && point.y >= r.minY() && point.y < r.maxY()) {
                found = it->second;
                break;
            }
        }
    }
    if (!found) return nullptr;
    return wrap(found, messagingTimeout);
}

bool SimulatedAccessibility::askToDescribeContents(std::int32_t processID, double messagingTimeout) {
    std::lock_guard guard(lock_);
    timeouts_.push_back(messagingTimeout);
    ++roundTrips_;
    asked_.push_back(processID);
    return describing_.count(processID) > 0;
}

std::optional<Point> SimulatedAccessibility::pointerLocation() {
    std::lock_guard guard(lock_);
    return pointer_;
}

std::uint64_t SimulatedAccessibility::roundTrips() const {
    std::lock_guard guard(lock_);
    return roundTrips_;
}

}  // namespace platform
