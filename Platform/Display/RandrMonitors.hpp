#pragma once

// Monitors of this process on the user's own X screen (RandR 1.5): the
// screen is grown to hold each one beside the user's screens and a monitor
// is declared over the new area, so window managers and toolkits place,
// maximise and panel windows there as on any screen.
//
// An X server keeps the pointer on the areas its outputs show (CRTCs), so a
// monitor of a bare area could be seen but never clicked. Each monitor
// therefore takes a spare output the server offers (a virtual one first,
// else one with nothing plugged in) with a mode of the monitor's size; a
// server with none takes the monitor only when its pointer can reach it.
//
// What was changed is kept in a record file (written whole before every
// change): the screen's size before the first monitor and the monitors' names.
// When the last monitor goes, and at the next open after a process that was
// killed, the monitors named there are taken away and the screen gets its
// size back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A rectangle of the X screen, in its pixels.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenArea&) const = default;
    bool overlaps(const ScreenArea& other) const {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
               other.y < y + height;
    }
};

struct ListedMonitor {
    std::string name;
    ScreenArea area;
};

class RandrMonitors {
public:
    // Connects to `displayName` (the cookie of `authFile`; empty for the
    // user's usual authority). Nothing, with the reason, when the server
    // cannot be reached or has no RandR 1.5. Puts back what the record in
    // `recordFolder` says an earlier process left; `note` then says what.
    static std::unique_ptr<RandrMonitors> open(const std::string& displayName, const std::string& authFile,
                                               const std::filesystem::path& recordFolder, std::string& reason,
                                               std::string& note);
    // Takes away every monitor still here and gives the screen its size back.
    ~RandrMonitors();
    RandrMonitors(const RandrMonitors&) = delete;
    RandrMonitors& operator=(const RandrMonitors&) = delete;

    const std::string& displayName() const { return displayName_; }
    // The record's file name for a display: "x11-monitors-" and the display's
    // name with anything but letters, digits, dots and dashes as "_".
    static std::string recordName(const std::string& displayName);

    // The name of the monitor of display `displayID`: "TESSARY-" and the ID.
    // A record names only monitors of this form; others it names are left.
    static constexpr std::string_view monitorPrefix = "TESSARY-";
    static std::string monitorName(std::uint32_t displayID) {
        return std::string(monitorPrefix) + std::to_string(displayID);
    }

    // Adds monitor `name` of width x height pixels right of everything on the
    // screen, top edge at 0. Nothing, with the reason, when the screen cannot
    // grow to hold it (at its maximum) or the server refused.
    std::optional<ScreenArea> add(const std::string& name, int width, int height, std::string& reason);
    // Moves or resizes one of ours; false when the area would leave the
    // screen's reach or cover another monitor (the user's or ours).
    bool place(const std::string& name, const ScreenArea& area);
    // Takes one of ours away; the screen shrinks to what is left.
    void remove(const std::string& name);

    // The monitors as the server lists them now.
    std::vector<ListedMonitor> listed();
    // The screen's size now, in pixels.
    std::optional<ScreenArea> screen();

private:
    struct Screen {
        int width = 0, height = 0;
    };
    struct Ours {
        std::string name;
        ScreenArea area;
        // The spare output that shows it (none: a bare area).
        unsigned long output = 0, crtc = 0, mode = 0;
    };
    RandrMonitors() = default;

    // All below with serverLock_ held.
    std::vector<ListedMonitor> listedLocked();
    std::optional<Screen> screenLocked();
    bool setScreenLocked(int width, int height);
    bool declareLocked(const Ours& monitor);
    // Shows the monitor's area on a spare output; false when none takes it.
    bool attachLocked(Ours& monitor);
    void detachLocked(Ours& monitor);
    // Whether the pointer may go onto the area as the outputs are now.
    bool pointerReachesLocked(const ScreenArea& area);
    void deleteLocked(const std::string& name);
    // The size the screen needs for the user's screens and ours.
    std::pair<int, int> neededLocked(const std::vector<Ours>& ours) const;
    // Writes the record of `ours` (none: removes it); false when it cannot.
    bool recordLocked(const std::vector<Ours>& ours);
    void putBackRecordedLocked(std::string& note);
    // Turns off the outputs that show a mode of the monitor (modes are named
    // for their monitor), and takes those modes away.
    void releaseModesLocked(const std::string& monitorName);

    std::string displayName_;
    std::filesystem::path recordFolder_;
    struct Connection;
    std::mutex serverLock_;  // guards connection_, base_, ours_ and the record file
    std::unique_ptr<Connection> connection_;
    int maxWidth_ = 0, maxHeight_ = 0;
    // Millimetres per pixel of the screen as we found it.
    double mmPerPixelX_ = 25.4 / 96, mmPerPixelY_ = 25.4 / 96;
    // The screen before our first monitor; set while we have one.
    std::optional<Screen> base_;
    std::vector<Ours> ours_;
};

}  // namespace platform
