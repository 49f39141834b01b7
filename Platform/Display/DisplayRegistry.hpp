#pragma once

// The running virtual displays of this user, across processes. Each display's
// owner (a display helper) holds a lock file for as long as it lives, so a
// display is online exactly while its owner runs, even when the owner is
// killed; readers never trust an entry whose lock is free. An owner removes
// its files when it ends; a killed one's are removed by removeLeftovers().

#include "Platform/Input/Events.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct DisplayDescription {
    std::uint32_t id = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t serial = 0;
    int pixelWidth = 0;   // current mode, in pixels
    int pixelHeight = 0;
    int pointWidth = 0;   // current mode, in points
    int pointHeight = 0;
    double refreshRate = 0;
    int backingScale = 1;
    std::string name;
    std::string xDisplay;  // ":N" when an X server shows the display; empty when simulated
    std::string authFile;  // the X server's cookie file
    pid_t owner = 0;
    // Where the display's pixels lie on its X server's screen: a monitor of a
    // shared screen has an area; a server of its own (area width 0) shows the
    // display on its whole screen.
    int areaX = 0;
    int areaY = 0;
    int areaWidth = 0;
    int areaHeight = 0;
};

// How one display of this process takes a new origin (a monitor moved on its
// X screen); false when it cannot go there. A mover whose display had to go
// elsewhere to keep the arrangement whole sets x and y to where it went.
using DisplayMover = std::function<bool(double& x, double& y)>;

class DisplayRegistry {
public:
    // A claimed display number; the display is online while this lives and
    // its description has been published.
    class Entry {
    public:
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        std::uint32_t id() const { return id_; }
        bool publish(const DisplayDescription& description);
        // From now on setOrigin() of this display first asks `mover`, and
        // keeps the new origin only when it agreed (in this process).
        void setMover(DisplayMover mover);

    private:
        friend class DisplayRegistry;
        Entry(std::filesystem::path directory, std::uint32_t id, int lockFd);
        std::filesystem::path directory_;
        std::uint32_t id_;
        int lockFd_;
    };

    // $TESSARY_DISPLAY_REGISTRY, else $XDG_RUNTIME_DIR/tessary-displays, else
    // /tmp/tessary-displays-<uid>; made with mode 0700 when missing.
    static std::filesystem::path directory();

    // Claims exactly `id`; nothing when a live owner holds it.
    static std::unique_ptr<Entry> claim(std::uint32_t id);
    // Claims the lowest free number from `first` on.
    static std::unique_ptr<Entry> claimFree(std::uint32_t first);

    // Removes the files of displays whose owners are gone (killed); those of
    // running owners stay.
    static void removeLeftovers();

    // IDs of the online displays in ascending order, at most `limit`.
    static std::vector<std::uint32_t> online(std::size_t limit = 32);
    static std::optional<DisplayDescription> describe(std::uint32_t id);
    // The first online display with this vendor and serial number.
    static std::optional<std::uint32_t> find(std::uint32_t vendor, std::uint32_t serial);

    // The displays' arrangement: every online display lies in one global
    // point space (y growing downward) at its origin, (0, 0) until it is
    // placed, with its size in points. Each display being its own X server,
    // the arrangement lives here, beside the displays, for as long as each
    // display does.
    static std::optional<Rect> bounds(std::uint32_t id);
    // The same for a display already described, without reading its
    // description again.
    static Rect bounds(const DisplayDescription& shown);
    // Moves an online display's origin; false when it is not online, the
    // place cannot be kept or its mover refused it.
    static bool setOrigin(std::uint32_t id, double x, double y);
    // Records where an online display lies without moving it (its owner
    // learnt that its place changed); false when it is not online.
    static bool noteOrigin(std::uint32_t id, double x, double y);
};

}  // namespace platform
