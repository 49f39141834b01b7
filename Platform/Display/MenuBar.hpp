#pragma once

// Reading the menu bar of a display: how high it is, where the app menus end
// and where the status icons start, in the display's points (on Linux the X
// server's coordinates, one point a pixel, the units the input injector's
// display frame uses).
//
// Linux: the menu bar is a top panel of the display's X server, a dock
// window (EWMH "_NET_WM_WINDOW_TYPE_DOCK") reserving a top strut
// ("_NET_WM_STRUT_PARTIAL" or "_NET_WM_STRUT") from the top-left corner. Its
// items are its mapped child windows: those starting in its left half are
// the menus, those in its right half the status icons. A display without such
// a panel has no menu bar.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace platform {

struct MenuBarLayout {
    double height = 0;
    double menusEnd = 0;
    double iconsStart = 0;
    double displayWidth = 0;
    bool operator==(const MenuBarLayout&) const = default;
};

class MenuBarReader {
public:
    virtual ~MenuBarReader() = default;
    // The display's menu bar; nothing when it has none or cannot be read.
    virtual std::optional<MenuBarLayout> read(std::uint32_t displayID) = 0;
    // The pixel width of the display's current mode; nothing without one.
    virtual std::optional<int> modePixelWidth(std::uint32_t displayID) = 0;
};

// Reads the panels of our virtual displays' X servers.
class X11MenuBarReader final : public MenuBarReader {
public:
    std::optional<MenuBarLayout> read(std::uint32_t displayID) override;
    std::optional<int> modePixelWidth(std::uint32_t displayID) override;
};

// Menu bars and modes set by the test, per display.
class SimulatedMenuBarReader final : public MenuBarReader {
public:
    void set(std::uint32_t displayID, std::optional<MenuBarLayout> layout, std::optional<int> modePixelWidth);
    std::optional<MenuBarLayout> read(std::uint32_t displayID) override;
    std::optional<int> modePixelWidth(std::uint32_t displayID) override;
    int readings() const;

private:
    mutable std::mutex lock_;
    std::map<std::uint32_t, std::pair<std::optional<MenuBarLayout>, std::optional<int>>> displays_;
    int readings_ = 0;
};

}  // namespace platform
