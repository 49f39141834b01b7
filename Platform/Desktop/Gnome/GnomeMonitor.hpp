#pragma once

// A virtual monitor of the user's GNOME session: a remote-desktop session
// with a screen cast recording a virtual monitor, and the stream whose format
// gives the monitor its size. Listed in the display registry (without an X
// server) for as long as it lives; gone with this, with the session, or with
// this process.

#include "Platform/Desktop/Gnome/GnomeBus.hpp"
#include "Platform/Desktop/Gnome/MutterSession.hpp"
#include "Platform/Display/Cursor.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Display/PipeWireStream.hpp"
#include "Platform/Input/Events.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One monitor as the compositor's display configuration lists it.
struct GnomeMonitorState {
    std::string connector;
    int pixelWidth = 0, pixelHeight = 0;
    int x = 0, y = 0;  // its logical monitor's place in the layout
    double scale = 1;
    bool primary = false;
    std::uint32_t transform = 0;
    std::string modeID;  // its current mode
    bool laidOut = false;  // part of a logical monitor
};

// DisplayConfig.GetCurrentState: nothing when the compositor does not answer.
// Blocks for the answer: task threads only.
std::optional<std::vector<GnomeMonitorState>> gnomeMonitors(GnomeBus& bus);

// Moves the monitor on `connector` to (x, y) of the layout for this login
// session only (DisplayConfig.ApplyMonitorsConfig); false, with the
// compositor's reason, when it refuses (the monitors must touch and never
// overlap). A group of monitors that would lie apart from the primary one's
// moves whole to its right edge, this one with it: (x, y) is then set to
// where it went. Blocks for the compositor's answers.
bool placeGnomeMonitor(GnomeBus& bus, const std::string& connector, int& x, int& y, std::string& error);
// The same for the scale its apps draw at (1 or 2, as it supports).
bool scaleGnomeMonitor(GnomeBus& bus, const std::string& connector, double scale, std::string& error);

class GnomeMonitor {
public:
    struct Parameters {
        std::string name;
        int pixelWidth = 0, pixelHeight = 0, fps = 60;
        std::uint32_t vendor = 0, serial = 0;
    };
    // Makes the monitor and waits until the compositor shows it (task
    // threads only); nothing, with the reason in `error`, when it does not.
    static std::unique_ptr<GnomeMonitor> make(std::shared_ptr<GnomeBus> bus, const Parameters& parameters,
                                              std::string& error);
    ~GnomeMonitor();
    GnomeMonitor(const GnomeMonitor&) = delete;
    GnomeMonitor& operator=(const GnomeMonitor&) = delete;

    std::uint32_t displayID() const { return id_; }
    const std::string& connector() const { return connector_; }
    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    MutterSession& session() { return *session_; }
    std::shared_ptr<MutterSession> sharedSession() const { return session_; }
    PipeWireStream& stream() { return *stream_; }
    // False once the compositor closed its session.
    bool isOnline() const { return !stopped_ && !session_->isClosed(); }

    // A new size through a new format on the stream; true once the stream
    // (and the monitor) took it.
    bool resize(int pixelWidth, int pixelHeight, int fps);
    // Where the compositor lays it out now, in its layout's pixels.
    std::optional<Rect> layout();
    // Moves it to (x, y) of the layout (the registry follows); false, with
    // the reason, when the compositor refuses.
    bool place(int x, int y, std::string& error);

    // Sets the scale its apps draw at; true when the compositor took it.
    bool setScale(double scale);
    double scale() const { return scale_; }

    // Ends the session and waits until the compositor no longer lists the
    // monitor; true when it is gone.
    bool stop();

    // The pointer's picture as the stream's metadata gives it, in points at
    // the monitor's scale now; its seed moves only when the picture changes.
    // Any one thread.
    std::unique_ptr<CursorSource> cursorSource();

private:
    GnomeMonitor() = default;
    void publish();

    std::shared_ptr<GnomeBus> bus_;
    std::shared_ptr<MutterSession> session_;
    std::unique_ptr<PipeWireStream> stream_;
    std::unique_ptr<DisplayRegistry::Entry> entry_;
    Parameters parameters_;
    std::string connector_;
    int width_ = 0, height_ = 0;
    bool stopped_ = false;
    std::uint32_t id_ = 0;
    // Why the compositor refused the last place asked through the registry.
    struct PlaceFailure {
        std::mutex lock;
        std::string why;
    };
    std::shared_ptr<PlaceFailure> placeFailure_ = std::make_shared<PlaceFailure>();
    double scale_ = 1;
};

}  // namespace platform
