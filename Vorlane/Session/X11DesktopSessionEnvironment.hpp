#pragma once

// The environment of a host on the user's own X11 desktop: each session's
// display is one more RandR monitor of the user's X screen, beside the user's
// screens, so the client works with the user's own apps and windows move
// between the user's screens and the client's. Capture reads the monitor's
// area of the screen; input goes through XTest at the monitor's offset; the
// pointer, the clipboard, the menus, the apps and the windows are those of the
// user's display. A session whose monitor the screen cannot hold (grown to
// its largest) gets a separate display of its own, as the Linux environment
// makes them.

#include "Platform/Display/RandrMonitors.hpp"
#include "Vorlane/Session/SessionEnvironment.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace vorlane {

class X11DesktopSessionEnvironment final : public SessionEnvironment {
public:
    X11DesktopSessionEnvironment(platform::Dispatcher& dispatcher, SoundParts sound,
                                 std::shared_ptr<platform::RandrMonitors> monitors);

    std::shared_ptr<SessionDisplay> makeDisplay(const std::string& name, int pixelWidth, int pixelHeight, int fps,
                                                int scale) override;
    std::unique_ptr<SessionCapture> makeCapture() override { return separate_.makeCapture(); }
    std::shared_ptr<HEVCEncoder> makeEncoder(int width, int height, int fps, int bitrateKbps) override {
        return separate_.makeEncoder(width, height, fps, bitrateKbps);
    }
    std::shared_ptr<InputInjector> makeInjector(std::uint32_t displayID) override;
    std::shared_ptr<InputInjector> makeInjectorOnUserDisplay() override {
        return separate_.makeInjectorOnUserDisplay();
    }
    std::unique_ptr<platform::KeyboardSource> keyboardSource(std::uint32_t displayID) override {
        return separate_.keyboardSource(displayID);
    }
    std::shared_ptr<platform::AccessibilityBus> makeAccessibility(std::optional<std::uint32_t> displayID) override {
        return separate_.makeAccessibility(displayID);
    }
    std::shared_ptr<platform::Desktop> makeDesktop(std::optional<std::uint32_t> displayID) override;
    std::optional<platform::DesktopRect> displayBounds(std::uint32_t displayID) override;
    std::shared_ptr<MenuReader> makeMenuReader() override { return separate_.makeMenuReader(); }
    std::shared_ptr<platform::Pasteboard> makePasteboard(std::optional<std::uint32_t> displayID,
                                                         const std::optional<std::string>& selection) override {
        return separate_.makePasteboard(displayID, selection);
    }
    std::shared_ptr<platform::MenuBarReader> menuBarReader() override { return separate_.menuBarReader(); }
    std::shared_ptr<platform::CursorSource> cursorSource(std::uint32_t displayID) override {
        return separate_.cursorSource(displayID);
    }
    SoundParts soundParts() override { return separate_.soundParts(); }

private:
    // The rooms read a display's X server from the registry, so the Linux
    // environment serves these displays too; it also makes the separate ones.
    platform::Dispatcher& dispatcher_;
    LinuxSessionEnvironment separate_;
    std::shared_ptr<platform::RandrMonitors> monitors_;
};

// The X11 desktop environment on `displayName` (the user's $DISPLAY when
// empty), its record of changed screens kept in `recordFolder` (the display
// registry's folder when empty). What an earlier host that was killed left on
// the screen is put back here, with one log line. Nothing, with the reason,
// when the X server cannot be reached or takes no monitors (no RandR 1.5);
// the caller then makes separate displays.
std::unique_ptr<SessionEnvironment> makeX11DesktopEnvironment(platform::Dispatcher& dispatcher,
                                                              SessionEnvironment::SoundParts sound,
                                                              std::string& reason, std::string displayName = {},
                                                              std::filesystem::path recordFolder = {});

}  // namespace vorlane
