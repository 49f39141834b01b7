#pragma once

// Capture of one display's pictures for a session. Pictures arrive on the
// capture thread ("vantel.capture"), one at a time. The owner sets the
// handlers before start() and leaves them alone while the stream runs.

#include "Platform/Display/Capture.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlane {

class ScreenCapturer {
public:
    struct Configuration {
        int width = 0;
        int height = 0;
        int fps = 60;
        bool scalesToFit = false;  // the display is smaller than the pictures
        bool showsCursor = true;
        bool capturesAudio = false;
    };

    // Picture, presentation time (monotonic nanoseconds), capture time
    // (wall-clock nanoseconds since 1970).
    std::function<void(std::shared_ptr<const platform::PixelBuffer>, std::int64_t, std::uint64_t)> onFrame;
    // The reason the stream ended on its own.
    std::function<void(const std::string&)> onStop;
    // The next start asks for sound. The machine's sound is not part of a
    // display here: the session's sound room records the output's monitor
    // itself while a client listens, so deliversAudio() stays false.
    bool wantsAudio = true;

    ScreenCapturer() = default;
    ~ScreenCapturer();
    ScreenCapturer(const ScreenCapturer&) = delete;
    ScreenCapturer& operator=(const ScreenCapturer&) = delete;

    // Waits until the display is offered for capture (50 looks, 100 ms
    // apart) and starts the stream, ending a stream that already runs first.
    // Throws HostError::displayNotFound when the display never shows up, or
    // std::runtime_error when the stream does not start.
    void start(std::uint32_t displayID, int pixelWidth, int pixelHeight, int fps);
    void setShowsCursor(bool shows);
    // Ends the running stream; does nothing without one.
    void stop();

    bool showsCursor() const { return showsCursor_; }
    bool deliversAudio() const { return deliversAudio_; }
    bool isRunning() const { return stream != nullptr; }
    // The configuration of the last stream started; kept after stop().
    const std::optional<Configuration>& configuration() const { return configuration_; }

private:
    std::unique_ptr<platform::DisplayCapture> stream;
    // A stream stopped from its own handler cannot be released there; it is
    // released by the next start, stop or the destructor.
    std::unique_ptr<platform::DisplayCapture> retired;
    std::optional<Configuration> configuration_;
    bool showsCursor_ = true;
    bool deliversAudio_ = false;
};

}  // namespace vorlane
