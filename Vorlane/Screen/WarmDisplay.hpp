#pragma once

// One virtual display with its desktop made ahead of the session it will be
// given to: making a display and starting its desktop is most of a new
// session's wait for its first picture. The display made ahead is hidden
// (no list of displays shows it) until it is taken; it goes with its helper,
// so it ends with the host however the host ends.

#include "Vorlane/Screen/DisplayAgent.hpp"

#include <memory>
#include <optional>
#include <string>

namespace platform {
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
    };

    // Displays are made on `pool` with `settings` (hidden added), `pause`
    // seconds after they are asked for, so that they never compete with the
    // start of the session that asked.
    WarmDisplay(platform::Executor& pool, DisplayAgent::Settings settings, double pause);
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
    // Whether one of this shape is ready now.
    bool holds(const Shape& shape) const;

private:
    struct State;
    static void make(const std::shared_ptr<State>& state);
    static void schedule(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace vorlane
