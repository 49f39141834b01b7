#pragma once

// A session's environment without a desktop: displays that are numbers,
// a capture the test drives (pictures in, the stream ending by itself, starts
// that fail), encoders on fake compression sessions, injectors on recording
// sinks. Every call the session makes is written down in order, with the
// uptime it came at, so a test reads what the session did from the fake
// instead of the log.

#include "Platform/Display/Cursor.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Desktop/SimulatedDesktop.hpp"
#include "Platform/Input/Events.hpp"
#include "Platform/Desktop/SimulatedAccessibility.hpp"
#include "Vorlane/Session/SessionEnvironment.hpp"
#include "tests/support/FakeCompressionSession.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessary_test {

class FakeSessionEnvironment final : public vorlane::SessionEnvironment,
                                     public std::enable_shared_from_this<FakeSessionEnvironment> {
public:
    struct Call {
        double at = 0;  // uptime
        std::string what;
    };

    explicit FakeSessionEnvironment(platform::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

    // Knobs, set before the session asks.
    bool makesDisplays = true;
    bool resizes = true;     // a display takes a new mode in place
    int captureFailures = 0;  // this many capture starts fail next
    // The bus every display's desktop answers on; none: one that trusts nothing.
    std::shared_ptr<platform::SimulatedAccessibility> accessibility;
    // Called after each call is written down, from the session's thread: a
    // test acts here in the middle of a step.
    std::function<void(const std::string& what)> onCall;

    std::vector<Call> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }
    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const auto& call : calls()) names.push_back(call.what);
        return names;
    }
    // The uptimes of the calls that begin with `prefix`.
    std::vector<double> timesOf(const std::string& prefix) const {
        std::vector<double> times;
        for (const auto& call : calls())
            if (call.what.rfind(prefix, 0) == 0) times.push_back(call.at);
        return times;
    }
    void clearCalls() {
        std::lock_guard guard(lock_);
        calls_.clear();
    }

    // The capture as its thread would: one picture, or the stream ending.
    void deliverPicture(int width, int height, std::int64_t presentationNanos, std::uint64_t captureNanos) {
        vorlane::SessionCapture::FrameHandler handler;
        {
            std::lock_guard guard(lock_);
            if (!captureRunning_) return;
            handler = onFrame_;
        }
        if (handler) handler(std::make_shared<platform::PixelBuffer>(width, height), presentationNanos, captureNanos);
    }
    void endCapture(const std::string& why) {
        vorlane::SessionCapture::StopHandler handler;
        {
            std::lock_guard guard(lock_);
            captureRunning_ = false;
            handler = onStop_;
        }
        if (handler) handler(why);
    }
    bool captureRunning() const {
        std::lock_guard guard(lock_);
        return captureRunning_;
    }
    std::size_t displaysOnline() const {
        std::lock_guard guard(lock_);
        return online_;
    }
    // The desktop the last injector made posts on (its 1000 x 1000 point frame).
    std::shared_ptr<platform::RecordingEventSink> lastSink() const {
        std::lock_guard guard(lock_);
        return lastSink_;
    }
    // The scripts of the encoders made, oldest first.
    std::vector<std::shared_ptr<FakeCompressionScript>> encoderScripts() const {
        std::lock_guard guard(lock_);
        return scripts_;
    }

    std::shared_ptr<vorlane::SessionDisplay> makeDisplay(const std::string& name, int w, int h, int fps, int scale) override {
        std::uint32_t id = 0;
        {
            std::lock_guard guard(lock_);
            if (makesDisplays) {
                id = ++lastDisplayID_;
                ++online_;
            }
        }
        note("display make " + name + " " + size(w, h, fps) + " x" + std::to_string(scale) +
             (id ? " -> " + std::to_string(id) : " -> none"));
        if (!id) return nullptr;
        return std::make_shared<Display>(shared_from_this(), id);
    }
    std::unique_ptr<vorlane::SessionCapture> makeCapture() override { return std::make_unique<Capture>(shared_from_this()); }
    std::shared_ptr<vorlane::HEVCEncoder> makeEncoder(int w, int h, int fps, int kbps) override {
        auto script = std::make_shared<FakeCompressionScript>();
        {
            std::lock_guard guard(lock_);
            scripts_.push_back(script);
        }
        note("encoder " + size(w, h, fps) + " " + std::to_string(kbps) + " kbit/s");
        return vorlane::HEVCEncoder::make(dispatcher_, fakeSessionMaker(script), w, h, fps, kbps, false);
    }
    std::shared_ptr<vorlane::InputInjector> makeInjector(std::uint32_t displayID) override {
        note("injector on display " + std::to_string(displayID));
        return injector();
    }
    std::shared_ptr<vorlane::InputInjector> makeInjectorOnUserDisplay() override {
        note("injector on the user's display");
        return injector();
    }
    std::unique_ptr<platform::KeyboardSource> keyboardSource(std::uint32_t displayID) override {
        note("keyboard of display " + std::to_string(displayID));
        return nullptr;
    }
    std::shared_ptr<platform::AccessibilityBus> makeAccessibility(std::optional<std::uint32_t> displayID) override {
        note(displayID ? "accessibility of display " + std::to_string(*displayID) : "accessibility of the user's display");
        if (accessibility) return accessibility;
        return std::make_shared<platform::NoAccessibilityBus>();
    }
    // A board in memory, one per display (or per name without one).
    std::shared_ptr<platform::Pasteboard> makePasteboard(std::optional<std::uint32_t> displayID,
                                                         const std::optional<std::string>& selection) override {
        note("pasteboard of " + (displayID ? "display " + std::to_string(*displayID) : std::string("no display")));
        return platform::MemoryPasteboard::named("fake " + (displayID ? std::to_string(*displayID) : std::string("-")) +
                                                 " " + selection.value_or("CLIPBOARD"));
    }
    // Menu bars the test sets per display.
    std::shared_ptr<platform::MenuBarReader> menuBarReader() override { return menuBars; }
    const std::shared_ptr<platform::SimulatedMenuBarReader> menuBars = std::make_shared<platform::SimulatedMenuBarReader>();
    // Every display shows the one simulated cursor a test sets.
    std::shared_ptr<platform::CursorSource> cursorSource(std::uint32_t displayID) override {
        note("cursor of display " + std::to_string(displayID));
        return cursor;
    }
    const std::shared_ptr<platform::SimulatedCursorSource> cursor = std::make_shared<platform::SimulatedCursorSource>();
    // A simulated sound system and switch when the test sets them; none by default.
    SoundParts sound;
    SoundParts soundParts() override { return sound; }

    // The desktop of every display (and of the user's own), and the menus of
    // its front app; read as the session's message side asks, not written
    // down as calls.
    const std::shared_ptr<platform::SimulatedDesktop> desktop = std::make_shared<platform::SimulatedDesktop>();
    std::shared_ptr<vorlane::MenuReader> menuReader;
    platform::DesktopRect bounds{0, 0, 1280, 800};

    std::shared_ptr<platform::Desktop> makeDesktop(std::optional<std::uint32_t>) override { return desktop; }
    std::optional<platform::DesktopRect> displayBounds(std::uint32_t) override { return bounds; }
    std::shared_ptr<vorlane::MenuReader> makeMenuReader() override { return menuReader; }

private:
    class Display final : public vorlane::SessionDisplay {
    public:
        Display(std::shared_ptr<FakeSessionEnvironment> owner, std::uint32_t id) : owner_(std::move(owner)), id_(id) {}
        std::uint32_t displayID() const override { return id_; }
        std::optional<std::uint32_t> currentDisplayID() const override {
            if (!online_) return std::nullopt;
            return id_;
        }
        std::optional<std::uint32_t> findAgain() const override { return currentDisplayID(); }
        bool isHiDPI() const override { return hiDPI_; }
        bool resize(int w, int h, int fps, int scale) override {
            const bool applied = owner_->resizes;
            if (applied) hiDPI_ = scale != 1;
            owner_->note("display " + std::to_string(id_) + " resize " + size(w, h, fps) + " x" + std::to_string(scale) +
                         (applied ? " -> applied" : " -> refused"));
            return applied;
        }
        bool stop() override {
            if (online_) {
                online_ = false;
                std::lock_guard guard(owner_->lock_);
                --owner_->online_;
            }
            owner_->note("display " + std::to_string(id_) + " stop");
            return true;
        }

    private:
        std::shared_ptr<FakeSessionEnvironment> owner_;
        std::uint32_t id_;
        bool online_ = true;
        bool hiDPI_ = true;
    };

    class Capture final : public vorlane::SessionCapture {
    public:
        explicit Capture(std::shared_ptr<FakeSessionEnvironment> owner) : owner_(std::move(owner)) {}
        void setHandlers(FrameHandler onFrame, StopHandler onStop, bool) override {
            std::lock_guard guard(owner_->lock_);
            owner_->onFrame_ = std::move(onFrame);
            owner_->onStop_ = std::move(onStop);
        }
        void start(std::uint32_t displayID, int w, int h, int fps) override {
            bool fails = false;
            {
                std::lock_guard guard(owner_->lock_);
                if (owner_->captureFailures > 0) {
                    --owner_->captureFailures;
                    fails = true;
                } else {
                    owner_->captureRunning_ = true;
                }
            }
            owner_->note("capture start " + std::to_string(displayID) + " " + size(w, h, fps) + (fails ? " -> failed" : ""));
            if (fails) throw std::runtime_error("the capture did not start");
        }
        void stop() override {
            {
                std::lock_guard guard(owner_->lock_);
                owner_->captureRunning_ = false;
            }
            owner_->note("capture stop");
        }
        void setShowsCursor(bool shows) override { owner_->note(shows ? "capture cursor shown" : "capture cursor hidden"); }

    private:
        std::shared_ptr<FakeSessionEnvironment> owner_;
    };

    static std::string size(int w, int h, int fps) {
        return std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(fps);
    }

    void note(const std::string& what) {
        {
            std::lock_guard guard(lock_);
            calls_.push_back({dispatcher_.clock().uptimeNow(), what});
        }
        if (onCall) onCall(what);
    }

    std::shared_ptr<vorlane::InputInjector> injector() {
        auto sink = std::make_shared<platform::RecordingEventSink>();
        {
            std::lock_guard guard(lock_);
            lastSink_ = sink;
        }
        return vorlane::InputInjector::make([] { return std::optional<platform::Rect>(platform::Rect{0, 0, 1000, 1000}); },
                                            sink, nullptr, dispatcher_.main(), dispatcher_.clock());
    }

    platform::Dispatcher& dispatcher_;
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::vector<std::shared_ptr<FakeCompressionScript>> scripts_;
    std::shared_ptr<platform::RecordingEventSink> lastSink_;
    vorlane::SessionCapture::FrameHandler onFrame_;
    vorlane::SessionCapture::StopHandler onStop_;
    bool captureRunning_ = false;
    std::uint32_t lastDisplayID_ = 0;
    std::size_t online_ = 0;
};

}  // namespace tessary_test
