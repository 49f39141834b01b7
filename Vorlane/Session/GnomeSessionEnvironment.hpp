#pragma once

// The environment of a host inside the user's GNOME session on Wayland: a
// session's display is a virtual monitor of that desktop, its capture the
// monitor's screen-cast stream, its input and keyboard use go through the
// compositor's remote-desktop sessions, its key labels come from the
// session's layout, its pointer shapes from the stream's cursor metadata;
// the front app's menus, the focus and the caret, the apps and the windows
// come from the session's accessibility bus, and the clipboard is the
// desktop's, through the remote-desktop sessions. Every display this backend
// did not make is served by the separate-display environment it is given; so
// is a session whose monitor the desktop would not make (one log line).

#include "Vorlane/Session/SessionEnvironment.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace platform {
class GnomeBus;
class GnomeMonitor;
class MutterSession;
}  // namespace platform

namespace vorlane {

class GnomeSessionEnvironment final : public SessionEnvironment,
                                      public std::enable_shared_from_this<GnomeSessionEnvironment> {
public:
    GnomeSessionEnvironment(platform::Dispatcher& dispatcher, std::shared_ptr<SessionEnvironment> separate);

    std::shared_ptr<SessionDisplay> makeDisplay(const std::string& name, int pixelWidth, int pixelHeight, int fps,
                                                int scale) override;
    std::unique_ptr<SessionCapture> makeCapture() override;
    std::shared_ptr<HEVCEncoder> makeEncoder(int width, int height, int fps, int bitrateKbps) override {
        return separate_->makeEncoder(width, height, fps, bitrateKbps);
    }
    std::shared_ptr<InputInjector> makeInjector(std::uint32_t displayID) override;
    std::shared_ptr<InputInjector> makeInjectorOnUserDisplay() override;
    std::unique_ptr<platform::KeyboardSource> keyboardSource(std::uint32_t displayID) override;
    std::shared_ptr<platform::AccessibilityBus> makeAccessibility(std::optional<std::uint32_t> displayID) override;
    // The clipboard of the desktop through the remote-desktop session of a
    // monitor this backend made, or, without an ID, of keyboard use's session
    // (its screens are the user's); a named selection, the test pattern and
    // every other display keep the separate environment's.
    std::shared_ptr<platform::Pasteboard> makePasteboard(std::optional<std::uint32_t> displayID,
                                                         const std::optional<std::string>& selection) override;
    std::shared_ptr<platform::MenuBarReader> menuBarReader() override { return separate_->menuBarReader(); }
    std::shared_ptr<platform::CursorSource> cursorSource(std::uint32_t displayID) override;
    std::shared_ptr<platform::Desktop> makeDesktop(std::optional<std::uint32_t> displayID) override;
    std::optional<platform::DesktopRect> displayBounds(std::uint32_t displayID) override;
    std::shared_ptr<MenuReader> makeMenuReader() override { return separate_->makeMenuReader(); }
    SoundParts soundParts() override { return separate_->soundParts(); }

    // The monitor listed under this ID when this backend made it and it is
    // still there; any thread.
    std::shared_ptr<platform::GnomeMonitor> monitor(std::uint32_t displayID);

private:
    // The bus connection, made on first use and made anew after the
    // desktop went away; nothing while there is no bus.
    std::shared_ptr<platform::GnomeBus> bus(std::string& error);
    void forget(std::uint32_t displayID);

    platform::Dispatcher& dispatcher_;
    std::shared_ptr<SessionEnvironment> separate_;
    // Guards bus_, which the makers of several sessions' task threads share.
    std::mutex busLock_;
    std::shared_ptr<platform::GnomeBus> bus_;
    // Guards monitors_: the monitors this backend made, by display ID, read
    // by every maker and the captures.
    std::mutex monitorsLock_;
    std::map<std::uint32_t, std::weak_ptr<platform::GnomeMonitor>> monitors_;
    // Guards userSession_: the remote-desktop session of the latest keyboard
    // use, which its clipboard shares.
    std::mutex userSessionLock_;
    std::weak_ptr<platform::MutterSession> userSession_;
};

}  // namespace vorlane
