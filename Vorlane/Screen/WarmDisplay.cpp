/*
 * Keeps one hidden display ready and hands it over on request. prepare() records the wanted shape
 * and posts a delayed job; the job makes the display without holding the lock, then checks that
 * the shape is still wanted before storing it; take() removes it and sets its mode. They share one
 * state under one mutex, which a posted job reaches through a weak pointer, so a job that outlives
 * the owner finds the state gone or closed. Agents are stopped outside the lock because stopping
 * blocks.
 */
#include "Vorlane/Screen/WarmDisplay.hpp"

#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Vorlane/Screen/VirtualDisplay.hpp"
#include "Vorlane/Server/Log.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorlane {

struct WarmDisplay::State {
    State(platform::Executor& pool, DisplayAgent::Settings settings, double pause)
        : pool(pool), settings(std::move(settings)), pause(pause) {
        // Written to the member, since the parameter of the same name has already been moved from.
        this->settings.hidden = true;
    }

    platform::Executor& pool;
    DisplayAgent::Settings settings;
    const double pause;

    std::mutex lock;  // guards everything below
    std::condition_variable changed;
    std::optional<Shape> wanted;      // the shape to keep ready
    std::unique_ptr<DisplayAgent> ready;
    // Set and cleared together with `ready`.
    std::optional<Shape> readyShape;
    bool scheduled = false;           // a making is posted or runs
    std::optional<Shape> making;      // the shape being made now
    bool closed = false;
};

namespace {

// Stopping a helper blocks; the one who let it go does not wait for it.
void endLater(platform::Executor& pool, std::unique_ptr<DisplayAgent> agent) {
    if (!agent) return;
    // The shared pointer keeps the lambda copyable, which a captured unique_ptr would not.
    pool.post([agent = std::shared_ptr<DisplayAgent>(std::move(agent))] { agent->stop(); });
}

// A whole number of up to five digits at the front of `text`, taken off it.
std::optional<int> takeNumber(std::string_view& text) {
    int value = 0;
    // Five digits fit an int. A sixth is caught by the check on *stop: "123456" is read as 12345,
    // the next character is a digit, and nothing is returned.
    const auto end = text.data() + std::min<std::size_t>(text.size(), 5);
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop == text.data() || (stop < text.data() + text.size() && *stop >= '0' && *stop <= '9'))
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
    return value;
}

bool takePrefix(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

std::string WarmDisplay::Shape::text() const {
    return std::to_string(pixelWidth) + "x" + std::to_string(pixelHeight) + "@" + (scale == 1 ? "1" : "2") + "x " + name;
}

// From "2732x2048@2x Tessary Display" the pieces taken off are 2732, "x", 2048, "@", 2 and "x ";
// what remains is the name, spaces included. The rate keeps its default of 60.
std::optional<WarmDisplay::Shape> WarmDisplay::Shape::fromText(std::string_view text) {
    Shape shape;
    const auto width = takeNumber(text);
    if (!width || !takePrefix(text, "x")) return std::nullopt;
    const auto height = takeNumber(text);
    if (!height || !takePrefix(text, "@")) return std::nullopt;
    const auto scale = takeNumber(text);
    if (!scale || !takePrefix(text, "x ")) return std::nullopt;
    const auto fits = [](int side) { return side >= 1 && side <= VirtualDisplay::largestSide; };
    if (!fits(*width) || !fits(*height) || (*scale != 1 && *scale != 2)) return std::nullopt;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative and being
    // refused as control characters.
    if (text.empty() || text.size() > 255 ||
        std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return std::nullopt;
    shape.name = std::string(text);
    shape.pixelWidth = *width;
    shape.pixelHeight = *height;
    shape.scale = *scale;
    return shape;
}

WarmDisplay::WarmDisplay(platform::Executor& pool, DisplayAgent::Settings settings, double pause,
                         platform::Defaults* remembered)
    : state_(std::make_shared<State>(pool, std::move(settings), pause)), remembered_(remembered) {}

WarmDisplay::~WarmDisplay() {
    std::unique_ptr<DisplayAgent> ready;
    {
        std::lock_guard guard(state_->lock);
        // A making still running sees this when it takes the lock again, and stops its own
        // display.
        state_->closed = true;
        ready = std::move(state_->ready);
        state_->readyShape.reset();
    }
    state_->changed.notify_all();
    if (ready) ready->stop();
}

void WarmDisplay::schedule(const std::shared_ptr<State>& state) {
    // Called with the lock held.
    state->scheduled = true;
    std::weak_ptr<State> weak = state;
    // The weak pointer lets the state go while the delay runs. postAfter() must return without
    // running the job here, as make() takes the lock the caller holds.
    state->pool.postAfter(state->pause, [weak] {
        if (auto alive = weak.lock()) make(alive);
    });
}

void WarmDisplay::make(const std::shared_ptr<State>& state) {
    Shape shape;
    {
        std::lock_guard guard(state->lock);
        if (state->closed || !state->wanted || (state->readyShape && state->readyShape->serves(*state->wanted))) {
            state->scheduled = false;
            return;
        }
        // Copied, because `wanted` may change while the lock is open below. `making` tells take()
        // which shape is worth waiting for.
        shape = *state->wanted;
        state->making = shape;
    }
    auto agent = DisplayAgent::make(shape.name, shape.pixelWidth, shape.pixelHeight, shape.fps, shape.scale, state->settings);
    std::unique_ptr<DisplayAgent> stale;
    {
        std::lock_guard guard(state->lock);
        state->making.reset();
        state->scheduled = false;
        // If 1920x1080 was being made and 2732x2048 is wanted by now, the new display is stopped
        // and another job posted. A failed making of a shape still wanted stores nothing and posts
        // nothing; the next prepare() tries again.
        if (state->closed || !state->wanted || !state->wanted->serves(shape)) {
            stale = std::move(agent);
            // Another shape was asked for meanwhile.
            if (!state->closed && state->wanted) schedule(state);
        } else if (agent) {
            stale = std::move(state->ready);
            state->ready = std::move(agent);
            state->readyShape = shape;
        }
    }
    state->changed.notify_all();
    if (stale) stale->stop();
}

std::unique_ptr<DisplayAgent> WarmDisplay::take(const Shape& shape) {
    std::unique_ptr<DisplayAgent> agent;
    {
        std::unique_lock guard(state_->lock);
        // One of this shape on its way is nearer than one made anew.
        const auto bound = state_->settings.readyTimeout + std::chrono::seconds(1);
        // Waits for a making already running. One still in its delay is not waited for, so without
        // a ready display the caller gets nothing at once.
        state_->changed.wait_for(guard, bound, [&] { return !state_->making || !state_->making->serves(shape); });
        if (!state_->ready || !state_->readyShape || !state_->readyShape->serves(shape)) return nullptr;
        // Moved out under the lock, so two callers cannot get the same display.
        agent = std::move(state_->ready);
        state_->readyShape.reset();
    }
    // Its first mode shows it; a helper that no longer answers is let go.
    if (agent->resize(shape.pixelWidth, shape.pixelHeight, shape.fps, shape.scale)) return agent;
    endLater(state_->pool, std::move(agent));
    return nullptr;
}

bool WarmDisplay::holds(const Shape& shape) const {
    // Does not wait, and the answer may be outdated once the lock is released.
    std::lock_guard guard(state_->lock);
    return state_->ready && state_->readyShape && state_->readyShape->serves(shape);
}

void WarmDisplay::prepare(const Shape& shape) {
    std::unique_ptr<DisplayAgent> stale;
    {
        std::lock_guard guard(state_->lock);
        if (state_->closed) return;
        // A job already posted reads this when it runs, so the latest shape wins without a second
        // job.
        state_->wanted = shape;
        if (state_->readyShape && !state_->readyShape->serves(shape)) {
            stale = std::move(state_->ready);
            state_->readyShape.reset();
        }
        if (!state_->readyShape && !state_->scheduled) schedule(state_);
    }
    endLater(state_->pool, std::move(stale));
    if (remembered_) {
        const std::string text = shape.text();
        // The text leaves out the rate, so a change of rate alone writes nothing.
        if (remembered_->stringValue(rememberedShapeKey) != text) remembered_->set(rememberedShapeKey, text);
    }
}

std::optional<WarmDisplay::Shape> WarmDisplay::prepareRemembered() {
    if (!remembered_) return std::nullopt;
    const auto stored = remembered_->value(rememberedShapeKey);
    if (!stored) return std::nullopt;
    // Null when the stored value is not a string, which is then reported like an unreadable text.
    const auto* text = std::get_if<std::string>(&*stored);
    auto shape = text ? Shape::fromText(*text) : std::nullopt;
    if (!shape) {
        log(std::string("virtual display: the last session's display shape (\"") + rememberedShapeKey +
            "\" in the defaults) cannot be read; none is made ahead");
        return std::nullopt;
    }
    prepare(*shape);
    log("virtual display: one of the last session's shape (" + std::to_string(shape->pixelWidth) + "x" +
        std::to_string(shape->pixelHeight) + " px, " + std::to_string(shape->scale) + "x, \"" + shape->name +
        "\") is made ahead for the first client");
    return shape;
}

}  // namespace vorlane
