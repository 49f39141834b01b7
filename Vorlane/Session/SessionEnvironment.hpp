#pragma once

// What one session needs from the machine it runs on, made through one seam:
// the virtual display, the capture of its pictures, the encoder, the input
// injector, the keyboard layout its keys are read from, the accessibility
// bus, the pasteboard, the menu bars, the pointer picture, the desktop's apps
// and windows, and the sound. The rooms hold no platform code: another
// desktop or display server is another SessionEnvironment (each maker with a
// fake in tests/support). The host hands in the Linux environment; tests and
// benchmarks hand in the fake one, so a session can be driven without a
// desktop.
//
// Makers may block (a display takes seconds to come up); the session calls
// them from its task-thread steps, never from MAIN.

#include "Platform/Desktop/Accessibility.hpp"
#include "Platform/Audio/Audio.hpp"
#include "Platform/Display/Capture.hpp"
#include "Platform/Desktop/Desktop.hpp"
#include "Platform/Display/Cursor.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Input/Keyboard.hpp"
#include "Vorlane/Desktop/MenuReader.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Display/MenuBar.hpp"
#include "Vorlane/Input/InputInjector.hpp"
#include "Vorlane/Screen/HEVCEncoder.hpp"
#include "Vorlane/Sound/SoundOutput.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlane {

class WarmDisplay;

// A virtual display a session streams.
class SessionDisplay {
public:
    virtual ~SessionDisplay() = default;
    // The ID it was made with.
    virtual std::uint32_t displayID() const = 0;
    // The ID it is listed under now; nothing while it is offline.
    virtual std::optional<std::uint32_t> currentDisplayID() const = 0;
    // The ID it is listed under now, found again by its serial when it left
    // the list and came back under a new ID.
    virtual std::optional<std::uint32_t> findAgain() const = 0;
    virtual bool isHiDPI() const = 0;
    // A new mode; true when it was applied.
    virtual bool resize(int pixelWidth, int pixelHeight, int fps, int scale) = 0;
    // Takes the display away and waits until it has left; true when it is gone.
    virtual bool stop() = 0;

    // The ID it is listed under now, else the one it was made with.
    std::uint32_t idNow() const { return currentDisplayID().value_or(displayID()); }
};

// The capture of one display's pictures.
class SessionCapture {
public:
    // Picture, presentation time (monotonic nanoseconds), capture time
    // (wall-clock nanoseconds since 1970); on the capture thread.
    using FrameHandler = std::function<void(std::shared_ptr<const platform::PixelBuffer>, std::int64_t, std::uint64_t)>;
    // The reason the stream ended on its own; on the capture thread.
    using StopHandler = std::function<void(const std::string& why)>;

    virtual ~SessionCapture() = default;
    // Set before the first start and left alone while the stream runs.
    virtual void setHandlers(FrameHandler onFrame, StopHandler onStop, bool wantsAudio) = 0;
    // Starts the stream of that display, ending one that runs first; throws
    // when the display is not found or the stream does not start.
    virtual void start(std::uint32_t displayID, int pixelWidth, int pixelHeight, int fps) = 0;
    // Ends the running stream; does nothing without one.
    virtual void stop() = 0;
    // Whether the pictures carry the pointer, for this stream and the next;
    // safe beside start and stop on another thread, and never waits for
    // them: a wish made meanwhile is applied when they end.
    virtual void setShowsCursor(bool shows) = 0;
};

class SessionEnvironment {
public:
    virtual ~SessionEnvironment() = default;

    // A virtual display named `name`; nothing when none can be made.
    virtual std::shared_ptr<SessionDisplay> makeDisplay(const std::string& name, int pixelWidth, int pixelHeight, int fps,
                                                        int scale) = 0;
    virtual std::unique_ptr<SessionCapture> makeCapture() = 0;
    // Throws when no encoder can be made.
    virtual std::shared_ptr<HEVCEncoder> makeEncoder(int width, int height, int fps, int bitrateKbps) = 0;
    // The injector of the client's input on the display listed under this ID,
    // or on the user's own display (keyboard use). Nothing when it cannot be
    // reached; the reason is logged. Its work runs on `main`.
    virtual std::shared_ptr<InputInjector> makeInjector(std::uint32_t displayID) = 0;
    virtual std::shared_ptr<InputInjector> makeInjectorOnUserDisplay() = 0;
    // The keyboard layout of the display the client's keys are typed on;
    // nothing without one.
    virtual std::unique_ptr<platform::KeyboardSource> keyboardSource(std::uint32_t displayID) = 0;
    // The accessibility bus as the desktop of the display listed under this
    // ID sees it (nothing: the user's own display, for keyboard use): the
    // front app's menus, the focus and the caret. Never null: where no bus
    // can be reached, one that trusts nothing.
    virtual std::shared_ptr<platform::AccessibilityBus> makeAccessibility(std::optional<std::uint32_t> displayID) = 0;
    // The pasteboard of the display listed under this ID: its clipboard, or
    // the selection named `selection`; without an ID, the user's own display's
    // (keyboard use), or with the test pattern or no user display a board in
    // memory of that name ("general" without one). Nothing when it cannot be
    // reached.
    virtual std::shared_ptr<platform::Pasteboard> makePasteboard(std::optional<std::uint32_t> displayID,
                                                                 const std::optional<std::string>& selection) = 0;
    // The reader of the displays' menu bars, for the menu-bar band.
    virtual std::shared_ptr<platform::MenuBarReader> menuBarReader() = 0;
    // The pointer picture shown on the display listed under this ID; nothing
    // when it cannot be read.
    virtual std::shared_ptr<platform::CursorSource> cursorSource(std::uint32_t displayID) = 0;

    // The desktop (apps, windows, the window in front) of the display listed
    // under this ID, or of the user's own display (no ID); null when it
    // cannot be reached.
    virtual std::shared_ptr<platform::Desktop> makeDesktop(std::optional<std::uint32_t> displayID) = 0;
    // The bounds of the display listed under this ID, where a window the
    // client chooses is moved to.
    virtual std::optional<platform::DesktopRect> displayBounds(std::uint32_t displayID) = 0;
    // The front app's menus; null where this build reads none.
    virtual std::shared_ptr<MenuReader> makeMenuReader() = 0;

    // The sessions' sound: the sound system (none: this host has none), the
    // process's one output switch and the settings sound reads. Shared by
    // every session of the process.
    struct SoundParts {
        std::shared_ptr<platform::AudioSystem> audio;
        std::shared_ptr<SoundOutput> output;
        const platform::Defaults* defaults = nullptr;
    };
    virtual SoundParts soundParts() = 0;
};

// The environment of the host on Linux: virtual displays through the display
// helper, capture through the platform layer, XTest input.
class LinuxSessionEnvironment final : public SessionEnvironment {
public:
    // With `keepDisplayReady`, each display given out is followed by one of
    // its shape made ahead, unseen, for the next session that asks for it
    // (the host's own environment; benchmarks and tests choose). With
    // `remembersShape` too, the shape of the display given out last is kept
    // there for the next run of the host.
    explicit LinuxSessionEnvironment(platform::Dispatcher& dispatcher, SoundParts sound = {}, bool keepDisplayReady = false,
                                     platform::Defaults* remembersShape = nullptr);
    ~LinuxSessionEnvironment() override;
    // Has one display of the shape the last run gave out last made ahead,
    // as after a session; nothing without displays kept ready or a shape
    // kept. For a host that makes its sessions' displays itself.
    void prepareRememberedDisplay();
    // Whether a display made ahead waits for a session asking for this.
    bool holdsDisplayFor(const std::string& name, int pixelWidth, int pixelHeight, int scale) const;

    std::shared_ptr<SessionDisplay> makeDisplay(const std::string& name, int pixelWidth, int pixelHeight, int fps,
                                                int scale) override;
    std::unique_ptr<SessionCapture> makeCapture() override;
    std::shared_ptr<HEVCEncoder> makeEncoder(int width, int height, int fps, int bitrateKbps) override;
    std::shared_ptr<InputInjector> makeInjector(std::uint32_t displayID) override;
    std::shared_ptr<InputInjector> makeInjectorOnUserDisplay() override;
    std::unique_ptr<platform::KeyboardSource> keyboardSource(std::uint32_t displayID) override;
    std::shared_ptr<platform::AccessibilityBus> makeAccessibility(std::optional<std::uint32_t> displayID) override;
    std::shared_ptr<platform::Desktop> makeDesktop(std::optional<std::uint32_t> displayID) override;
    std::optional<platform::DesktopRect> displayBounds(std::uint32_t displayID) override;
    std::shared_ptr<MenuReader> makeMenuReader() override;
    std::shared_ptr<platform::Pasteboard> makePasteboard(std::optional<std::uint32_t> displayID,
                                                         const std::optional<std::string>& selection) override;
    std::shared_ptr<platform::MenuBarReader> menuBarReader() override;
    std::shared_ptr<platform::CursorSource> cursorSource(std::uint32_t displayID) override;
    SoundParts soundParts() override { return sound_; }

private:
    platform::Dispatcher& dispatcher_;
    SoundParts sound_;
    std::unique_ptr<WarmDisplay> warm_;
};

}  // namespace vorlane
