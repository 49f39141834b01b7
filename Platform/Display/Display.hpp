#pragma once

// One virtual display owned by the calling process (the display helper). The
// display is online from a successful create() until the object is released
// or the process ends, whichever comes first.
//
// Backends: an Xvfb server of its own per display (the default), or a
// simulated display that lives only in the registry (TESSARY_DISPLAY_BACKEND
// set to "simulated"), for work that needs no X server.

#include "Platform/Display/DisplayRegistry.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class Display {
public:
    struct Parameters {
        std::string name;
        int pixelWidth = 0;
        int pixelHeight = 0;
        int maxPixelsWide = 0;
        int maxPixelsHigh = 0;
        double widthMillimetres = 0;
        double heightMillimetres = 0;
        std::uint32_t vendor = 0;
        std::uint32_t product = 0;
        std::uint32_t serial = 0;
        // Kept out of the registry's list (its desktop runs all the same)
        // until a mode after the first is applied: a display made ahead of
        // the session it will be given to is seen by no one before.
        bool hidden = false;
    };

    // Makes the display; nothing when the system will not.
    static std::unique_ptr<Display> create(const Parameters& parameters);

    // Whether displays made here can be captured: they are X servers of their
    // own (the X server program is installed), not simulated ones.
    static bool canBeCaptured();

    virtual ~Display() = default;

    virtual std::uint32_t displayID() const = 0;

    // Applies one mode of pixelWidth x pixelHeight pixels, at two pixels per
    // point when hiDPI is set; false when the display cannot take it.
    virtual bool apply(int pixelWidth, int pixelHeight, double refreshRate, bool hiDPI) = 0;

    // Whether the display now runs at two pixels per point.
    virtual bool isHiDPI() const = 0;

    // Why the display has no desktop (see DesktopSession), or nothing when it
    // runs one or needs none.
    virtual std::optional<std::string> desktopProblem() const { return std::nullopt; }
    // Whether the desktop the display was started with has ended since (it
    // crashed or was killed); the display itself runs on without it. Asked on
    // the thread that applies modes.
    virtual bool desktopEnded() { return false; }
};

}  // namespace platform
