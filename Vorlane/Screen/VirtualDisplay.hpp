#pragma once

// The display helper: the child process that owns one virtual display and
// obeys mode changes read from its standard input (see DisplayAgent for the
// host side of the line protocol).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Display;
}

namespace vorlane {

// Virtual display sizes are even on both sides of the helper protocol: a
// value below 3 becomes 2, any other loses its lowest bit.
std::int64_t makeEven(std::int64_t value);

class VirtualDisplay {
public:
    static constexpr std::uint32_t vendorID = 17234;
    static constexpr std::uint32_t productID = 1;
    static constexpr int largestSide = 8192;
    static constexpr double pixelsPerMillimetre = 18.11023622047244;

    // The whole life of the helper process: arguments name, width, height,
    // fps, serial, an optional scale ("1" for one pixel per point) and an
    // optional "hidden": the display and its desktop are made but listed
    // only from the first "MODE" request on (a display kept ready).
    [[noreturn]] static void runHelper(const std::vector<std::string>& arguments);

    // A "MODE" request as the helper reads it.
    struct ModeRequest {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t fps = 0;
        bool hiDPI = true;
    };
    // Nothing for any line that is not a valid "MODE" line.
    static std::optional<ModeRequest> parseMode(const std::string& line);

private:
    VirtualDisplay() = default;
    bool activateHiDPIMode();
    // The answer line to one "MODE" request.
    std::string applyMode(const ModeRequest& request);

    std::unique_ptr<platform::Display> display;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
};

}  // namespace vorlane
