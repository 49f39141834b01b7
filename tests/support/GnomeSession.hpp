#pragma once

// A GNOME session of the test's own: a private session bus, PipeWire with
// WirePlumber and a headless Mutter on Wayland (no X11) with one virtual
// monitor standing for the user's screen, each in a runtime folder and home
// of its own, so nothing reaches the developer's desktop. Ended (with all
// that the bus started) when this goes, also when the test fails.
//
// With `accessibility`, the accessibility bus runs on its session bus too and
// GTK apps started in it serve it.
//
// And the GTK test window on that compositor (gnome_window.py), which draws
// known colours and says what input it gets, or another GTK script of
// tests/support (gnome_app.py: a single-instance app with menus and an
// entry).

#include "Platform/System/Process.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary_test {

class GnomeSession {
public:
    // The first program of the session this machine lacks, or nothing.
    static std::optional<std::string> missingProgram();

    explicit GnomeSession(int width = 1920, int height = 1080, bool accessibility = false);
    ~GnomeSession();
    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    // Empty when the session is up; else what did not come up.
    const std::string& error() const { return error_; }
    const std::string& busAddress() const { return busAddress_; }
    const std::string& runtimeFolder() const { return runtime_; }
    const std::string& waylandDisplay() const { return wayland_; }
    const std::filesystem::path& home() const { return folder_.path(); }

    // What a program on this session needs in its environment.
    std::map<std::string, std::string> environment() const;
    // Puts that environment into this process (for code under test that
    // reads it), restored when this goes.
    void enter();

    // The monitors Mutter lists now (DisplayConfig.GetCurrentState): their
    // pixel sizes, and where their logical monitors lie; nothing when it
    // does not answer.
    struct Monitor {
        std::string connector;
        int width = 0, height = 0;
        int x = 0, y = 0;
        double scale = 1;
    };
    std::optional<std::vector<Monitor>> monitors() const;

    // Sets this process's GNOME input sources to one xkb source ("fr",
    // "de+nodeadkeys"), in GSettings' memory backend (GSETTINGS_BACKEND=memory
    // must be set first); false where the schema is not installed.
    static bool setInputSource(const std::string& xkb);

private:
    std::unique_ptr<platform::Process> start(const std::string& program, const std::vector<std::string>& arguments);

    ScratchFolder folder_;
    std::string runtime_, busAddress_, wayland_, error_;
    bool accessibility_ = false;
    std::unique_ptr<platform::Process> bus_, pipewire_, wireplumber_, mutter_, accessibilityBus_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The test window on a session's compositor (or another GTK app of
// tests/support that says READY once it is up, as gnome_clipboard.py).
class GnomeTestWindow {
public:
    explicit GnomeTestWindow(const GnomeSession& session, const std::string& script = "gnome_window.py");
    ~GnomeTestWindow();
    // Empty once it said READY.
    const std::string& error() const { return error_; }
    // Waits for a new line starting with `prefix` (lines said before are
    // passed over); the whole line, or nothing.
    std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds within);
    bool command(const std::string& line);
    // Every line it said so far.
    const std::vector<std::string>& said() const { return said_; }
    // Every line it said so far, joined, for failure messages.
    std::string saidText() const;
    pid_t pid() const;

private:
    std::unique_ptr<platform::Process> process_;
    std::unique_ptr<platform::LineReader> output_;
    std::vector<std::string> said_;
    std::string error_;
};

}  // namespace tessary_test
