#pragma once

// The host-side handle of one virtual display and of the display helper
// process that owns it. Making an agent, resize() and stop() block the
// calling thread; callers run them from their start, change and stop tasks.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Process;
class LineReader;
}

namespace vorlane {

class DisplayAgent {
public:
    struct Settings {
        // The helper's executable; the running program's own when empty.
        std::string executable;
        std::chrono::milliseconds readyTimeout{8000};
        std::chrono::milliseconds modeTimeout{6000};
        std::chrono::milliseconds stopTimeout{5000};
        // The display is made with its desktop but is not online (listed,
        // found) until the first resize: one kept ready for a session.
        bool hidden = false;
    };

    // Starts a helper and waits for its display; nothing when the helper
    // cannot be started or reports no display. `scale` 1 asks for one pixel
    // per point, anything else for two.
    static std::unique_ptr<DisplayAgent> make(const std::string& name, int pixelWidth, int pixelHeight, int fps,
                                              int scale);
    static std::unique_ptr<DisplayAgent> make(const std::string& name, int pixelWidth, int pixelHeight, int fps,
                                              int scale, const Settings& settings);

    // Releasing an agent stops it.
    ~DisplayAgent();
    DisplayAgent(const DisplayAgent&) = delete;
    DisplayAgent& operator=(const DisplayAgent&) = delete;

    std::uint32_t displayID() const { return displayID_; }
    int pixelWidth() const;
    int pixelHeight() const;
    bool isHiDPI() const;
    std::uint32_t serial() const { return serial_; }

    // Asks the helper for a new mode; true when it was applied.
    bool resize(int pixelWidth, int pixelHeight, int fps, int scale);

    // Ends the helper and waits until its display has left; true when it is
    // gone. A second call only reports whether it is gone.
    bool stop();

    // The display's ID as the system lists it now; nothing when offline.
    std::optional<std::uint32_t> currentDisplayID() const;
    static std::vector<std::uint32_t> onlineDisplays();

    static void settleAt1x(std::uint32_t displayID, int pixelWidth, int pixelHeight);
    static bool settleAt2x(std::uint32_t displayID, int pixelWidth, int pixelHeight);

private:
    DisplayAgent() = default;
    // The words of the helper's next reply that no earlier request gave up
    // on; none on time-out or when the output has ended.
    std::vector<std::string> readLine(std::chrono::milliseconds timeout);

    std::uint32_t displayID_ = 0;
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
    bool isHiDPI_ = false;
    std::uint32_t serial_ = 0;
    std::unique_ptr<platform::Process> process;
    std::unique_ptr<platform::LineReader> output;
    bool stopped = false;
    Settings settings_;

    // Requests that gave up waiting; their answers may still come and are
    // dropped, so that no later request takes one of them.
    int abandoned = 0;
    // One request (resize or stop) at a time.
    std::mutex requestLock;
    // Guards the mode the display was last set to (pixelWidth_, pixelHeight_,
    // isHiDPI_), which a resize writes and any thread reads; taken after
    // requestLock.
    mutable std::mutex modeLock;
};

}  // namespace vorlane
