#pragma once

// One virtual display with its desktop made ahead of the session it will be
// given to: making a display and starting its desktop is most of a new
// session's wait for its first picture. The display made ahead is hidden
// (no list of displays shows it) until it is taken; it goes with its helper,
// so it ends with the host however the host ends. The shape asked for last
// can be kept in the defaults, so that the first client after a restart
// (most often the same device) finds its display ready too.

#include "Vorlane/Screen/DisplayAgent.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Defaults;
class Executor;
}

namespace vorlane {

class WarmDisplay {
public:
    // What a session asks for; a display made ahead serves a session of the
    // same name, size and scale (the rate is set when it is taken).
    struct Shape {
        std::string name;
        int pixelWidth = 0;
        int pixelHeight = 0;
        int fps = 60;
        int scale = 2;
        bool serves(const Shape& other) const {
            return name == other.name && pixelWidth == other.pixelWidth && pixelHeight == other.pixelHeight &&
                   (scale == 1) == (other.scale == 1);
        }
        // As kept in the defaults: "2732x2048@2x Tessary Display" (the rate
        // is not kept). Nothing for a text that is not one, or for a size
        // or scale no display is made at.
        std::string text() const;
        static std::optional<Shape> fromText(std::string_view text);
    };

    // Where the shape asked for last is kept.
    static constexpr const char* rememberedShapeKey = "lastDisplayShape";

    // Displays are made on `pool` with `settings` (hidden added), `pause`
    // seconds after they are asked for, so that they never compete with the
    // start of the session that asked. With `remembered`, each shape asked
    // for is kept there (written when it changes).
    WarmDisplay(platform::Executor& pool, DisplayAgent::Settings settings, double pause,
                platform::Defaults* remembered = nullptr);
    // Ends the display made ahead, and one still being made once it is.
    ~WarmDisplay();
    WarmDisplay(const WarmDisplay&) = delete;
    WarmDisplay& operator=(const WarmDisplay&) = delete;

    // The display made ahead for this shape, now shown at its mode; nothing
    // when there is none of it. Waits for one of this shape being made.
    // Blocks: for the task threads.
    std::unique_ptr<DisplayAgent> take(const Shape& shape);
    // Has one of this shape made ahead, unless one is there or on its way;
    // one of another shape is ended.
    void prepare(const Shape& shape);
    // Prepares the shape kept in the defaults and says so in the log;
    // nothing without one, and nothing but a line for one that cannot be
    // read. The shape prepared, if any.
    std::optional<Shape> prepareRemembered();
    // Whether one of this shape is ready now.
    bool holds(const Shape& shape) const;

private:
    struct State;
    static void make(const std::shared_ptr<State>& state);
    static void schedule(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    platform::Defaults* const remembered_;
};

}  // namespace vorlane
