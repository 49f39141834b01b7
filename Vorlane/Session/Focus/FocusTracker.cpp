/*
 * Finds the spot where the user is working and reports it through callbacks. A timer drives
 * tick(), which takes the spot from the caret, the last click or the pointer and sends it as
 * fractions once it has moved far enough. Each client click gets a number and up to three checks,
 * since the focus may arrive late; a check that finds the clicked text field announces it. Clicks
 * and the stop are posted to the queue, and posted work holds the tracker weakly, so it does not
 * keep it alive.
 */
#include "Vorlane/Session/Focus/FocusTracker.hpp"

#include "Ostrel/Text/Text.hpp"
#include "Vorlane/Server/Log.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace vorlane {

namespace {

using platform::Point;
using platform::Rect;

// The left and top edges are inside, the right and bottom ones are not: with x 0 and width 100, 0
// is in and 100 is out.
bool contains(const Rect& r, Point p) { return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY(); }

Rect grown(const Rect& r, double by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

Point centre(const Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

bool atOrigin(const Rect& r) { return r.x == 0 && r.y == 0; }

std::string describe(const Rect& r) {
    std::array<char, 128> text{};
    std::snprintf(text.data(), text.size(), "%.0f,%.0f %.0fx%.0f", r.minX(), r.minY(), r.width, r.height);
    return text.data();
}

// Names from other programs, as they may go into a note.
std::string outside(const std::string& text) { return outsideText(ostrel::Text::prefixCharacters(text, 120)); }

bool isTextRole(const std::string& role) {
    return role == platform::accessible_role::textField || role == platform::accessible_role::textArea ||
           role == platform::accessible_role::comboBox || role == platform::accessible_role::searchField;
}

}  // namespace

// The constructor is private, so a tracker is made under a shared_ptr, which weak_from_this()
// needs in start(), stop() and clientClicked().
std::shared_ptr<FocusTracker> FocusTracker::make(std::shared_ptr<platform::AccessibilityBus> bus, platform::Executor& queue,
                                                 DisplayFrame displayFrame, LastClick lastClick, OnHint onHint) {
    return std::shared_ptr<FocusTracker>(
        new FocusTracker(std::move(bus), queue, std::move(displayFrame), std::move(lastClick), std::move(onHint)));
}

FocusTracker::FocusTracker(std::shared_ptr<platform::AccessibilityBus> bus, platform::Executor& queue,
                           DisplayFrame displayFrame, LastClick lastClick, OnHint onHint)
    : bus_(std::move(bus)),
      queue_(queue),
      displayFrame_(std::move(displayFrame)),
      lastClick_(std::move(lastClick)),
      onHint_(std::move(onHint)) {}

FocusTracker::~FocusTracker() {
    if (timer_) timer_->cancel();
}

void FocusTracker::start() {
    std::weak_ptr<FocusTracker> weak = weak_from_this();
    timer_ = platform::Timer::start(queue_, firstTick, tickPeriod, [weak] {
        if (auto self = weak.lock()) self->tick(false);
    });
}

void FocusTracker::stop() {
    if (timer_) timer_->cancel();
    std::weak_ptr<FocusTracker> weak = weak_from_this();
    queue_.post([weak] {
        // Set on the queue, where ticks and checks read it. Cancelling the timer does not reach
        // the checks that clientClicked() has already posted.
        if (auto self = weak.lock()) self->stopped_ = true;
    });
}

void FocusTracker::clientClicked() {
    std::weak_ptr<FocusTracker> weak = weak_from_this();
    queue_.post([weak] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        // The first click gets number 1, which differs from the 0 that announcedClick_ starts
        // with. A newer number makes the pending checks of older clicks return at once.
        const std::uint64_t n = ++self->clickNumber_;
        // The delays count from this moment, not from one another: about 0.12, 0.45 and 1 second
        // from here.
        for (int attempt = 0; attempt < 3; ++attempt)
            self->queue_.postAfter(clickChecks[attempt], [weak, n, attempt] {
                if (auto alive = weak.lock()) alive->check(n, attempt);
            });
    });
}

void FocusTracker::note(const std::string& text) {
    if (onNote) onNote(text);
}

FocusTracker::CaretLocation FocusTracker::caretLocation() {
    TESSARY_EXPECT_ON(queue_);
    if (!bus_->isTrusted()) return {std::nullopt, "no Accessibility right"};
    const auto focused = bus_->focusedElement(systemWideTimeout);
    if (!focused) return {std::nullopt, "nothing has the focus"};
    const auto frame = focused->frame();
    const std::string where = frame ? "in an element at " + describe(*frame) : "in an element without a frame";
    std::optional<Point> fallback;
    // A low element can stand in for a caret that gives no usable place: at a height of at most
    // 60, its centre is within 30 of any line in it. In a taller one the centre could be far from
    // the text.
    if (frame && frame->height > 0 && frame->height <= 60 && !atOrigin(*frame)) fallback = centre(*frame);

    const auto caret = focused->caret();
    switch (caret.kind) {
        case platform::CaretReading::Kind::noRange: return {fallback, "no caret given, " + where};
        case platform::CaretReading::Kind::noPlace: return {fallback, "no place given for the caret, " + where};
        case platform::CaretReading::Kind::unreadable: return {fallback, "caret unreadable, " + where};
        case platform::CaretReading::Kind::place: break;
    }
    const Rect& r = caret.place;
    if (r.height > 1 && r.height < 400 && !atOrigin(r)) return {centre(r), "caret at " + describe(r)};
    // A caret of height 1 or less is believed only if it lies in the focused element, give or take
    // 4. Without a frame there is nothing to test it against, so the fallback is used.
    if (!atOrigin(r) && frame && r.height <= 1 && contains(grown(*frame, 4), {r.x, r.y}))
        return {Point{r.x, r.y}, "caret at " + describe(r)};
    return {fallback, "caret at " + describe(r) + " unusable, " + where};
}

void FocusTracker::tick(bool evenIfUnchanged) {
    TESSARY_EXPECT_ON(queue_);
    if (stopped_) return;
    const auto frame = displayFrame_ ? displayFrame_() : std::nullopt;
    if (!frame || frame->width <= 1 || frame->height <= 1) return;
    const auto caret = caretLocation();
    Point spot;
    std::string source;
    if (caret.point && contains(*frame, *caret.point)) {
        spot = *caret.point;
        source = "the text caret";
    } else {
        // Carries the reason the caret was passed over, so that, unless the pointer takes over, a
        // new reason counts as a new source and is logged again.
        source = "the last click (" + (caret.point ? std::string("the caret is off this display") : caret.why) + ")";
        const auto click = lastClick_ ? lastClick_() : std::nullopt;
        if (click && contains(*frame, *click)) {
            spot = *click;
        } else {
            const auto pointer = bus_->pointerLocation();
            if (!pointer) return;
            spot = *pointer;
            source = "the pointer";
        }
    }
    // Matters for the pointer, which has not been tested yet and may be on another display. The
    // margin lets fractions fall slightly outside 0 to 1: -0.5 on a width of 1000 gives -0.0005.
    if (!contains(grown(*frame, 1), spot)) return;
    const auto y = static_cast<float>((spot.y - frame->minY()) / frame->height);
    if (source != loggedSource_ || std::fabs(y - loggedY_) > 0.1f) {
        loggedSource_ = source;
        loggedY_ = y;
        std::array<char, 96> text{};
        std::snprintf(text.data(), text.size(), "keyboard: working spot at %.0f %% of the screen's height, from ",
                      static_cast<double>(y) * 100.0);
        note(text.data() + source);
    }
    const auto x = static_cast<float>((spot.x - frame->minX()) / frame->width);
    // Measured from the last hint sent, not the last tick, so a slow drift adds up. On a height of
    // 1000 the step is 4: from 500, a move to 503 sends nothing and one to 505 sends a hint.
    if (evenIfUnchanged || !lastSent_ || std::fabs(x - lastSent_->first) >= hintStep ||
        std::fabs(y - lastSent_->second) >= hintStep) {
        lastSent_ = std::make_pair(x, y);
        if (onHint_) onHint_(x, y);
    }
}

// An early return leaves the role empty, which check() treats as no text field, but the app's name
// is set by then for the notes. A frame too small to use is left out.
FocusTracker::Focused FocusTracker::focusedRole() {
    Focused found;
    const auto front = bus_->frontmostApp(systemWideTimeout);
    found.app = front && front->name && !front->name->empty() ? outside(*front->name) : "an app";
    if (!bus_->isTrusted()) return found;
    const auto element = bus_->focusedElement(systemWideTimeout);
    if (!element) return found;
    const auto role = element->role();
    if (!role) return found;
    found.role = outside(*role);
    if (const auto frame = element->frame(); frame && frame->width > 1 && frame->height > 1) found.frame = frame;
    found.element = element;
    return found;
}

// Tells a click on a window that covers the focused field from a click in the field, as both can
// lie within the field's frame. Whatever cannot be found out gives false, so the field still
// counts as clicked.
bool FocusTracker::lastClickIsInAnotherApp(platform::AccessibleElement& element) {
    const auto click = lastClick_ ? lastClick_() : std::nullopt;
    if (!click) return false;
    const auto there = bus_->elementAt(*click, systemWideTimeout);
    if (!there) return false;
    const auto clickedPID = there->processID();
    if (!clickedPID) return false;
    const auto focusedPID = element.processID();
    if (!focusedPID) return false;
    return *clickedPID != *focusedPID;
}

void FocusTracker::askAppForItsContents() {
    if (!bus_->isTrusted()) return;
    const auto front = bus_->frontmostApp(appTimeout);
    if (!front) return;
    // The process is remembered before its answer is known, so an app that refuses is not asked
    // again by this tracker.
    if (!askedApps_.insert(front->processID).second) return;
    if (bus_->askToDescribeContents(front->processID, appTimeout))
        note("keyboard: asked " + (front->name && !front->name->empty() ? outside(*front->name) : std::string("an app")) +
             " to describe its contents to Accessibility (a web-based app does not until asked)");
}

void FocusTracker::check(std::uint64_t click, int attempt) {
    TESSARY_EXPECT_ON(queue_);
    if (stopped_ || click != clickNumber_ || click == announcedClick_) return;
    const auto focused = focusedRole();
    if (focused.role && isTextRole(*focused.role)) {
        const auto last = lastClick_ ? lastClick_() : std::nullopt;
        // A missing frame or click counts as inside. The margin takes near misses: for a field
        // starting at x 100, a click at 95 counts.
        const bool inside = !focused.frame || !last || contains(grown(*focused.frame, 6), *last);
        if (inside && (!focused.element || !lastClickIsInAnotherApp(*focused.element))) {
            // Makes the remaining checks of this click return at the top, so it is announced once.
            announcedClick_ = click;
            lastNoted_.clear();
            tick(true);
            tick(true);
            if (onTextFieldEntered) onTextFieldEntered(*focused.role + " in " + focused.app + "; " + caretLocation().why);
            return;
        }
        if (attempt == 2) {
            const std::string text = *focused.role + " in " + focused.app + ", but the click was not in it";
            if (text != lastNoted_) {
                lastNoted_ = text;
                note("keyboard: after a click the focus is on " + text + ": no keyboard");
            }
        }
        return;
    }
    if (attempt == 2) {
        const std::string text = focused.role.value_or("something it does not name") + " in " + focused.app;
        if (text != lastNoted_) {
            lastNoted_ = text;
            note("keyboard: after a click the focus is on " + text + ": not a text field, no keyboard");
        }
    }
    // Asked at the first check, so that the two later ones can find a text field the app has
    // described by then.
    if (attempt == 0) askAppForItsContents();
}

}  // namespace vorlane
