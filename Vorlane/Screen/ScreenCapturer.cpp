/*
 * Opens a capture of one display and forwards its pictures and its stop notice to onFrame and
 * onStop. start() ends any earlier capture first and fills `stream` only once the new one runs, so
 * a failed start leaves it empty. stop() may be called on the capture's own thread, in which case
 * the capture is parked in `retired`.
 */
#include "Vorlane/Screen/ScreenCapturer.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Vorlane/Server/HostError.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace vorlane {

ScreenCapturer::~ScreenCapturer() { stop(); }

void ScreenCapturer::start(std::uint32_t displayID, int pixelWidth, int pixelHeight, int fps) {
    // A new stream never runs beside an old one.
    stop();

    std::unique_ptr<platform::DisplayCapture> capture;
    std::string error;
    // Gives a display that is slow to appear about five seconds, 50 looks 100 ms apart, and blocks
    // the caller meanwhile.
    for (int look = 0; look < 50 && !capture; ++look) {
        capture = platform::DisplayCapture::open(displayID, error);
        if (!capture) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!capture) throw HostError::displayNotFound();

    Configuration configuration;
    configuration.width = pixelWidth;
    configuration.height = pixelHeight;
    configuration.fps = fps;
    configuration.showsCursor = showsCursor_;
    configuration.capturesAudio = false;
    const auto shown = platform::DisplayRegistry::describe(displayID);
    const int pointWidth = shown ? shown->pointWidth : capture->displayWidth();
    configuration.scalesToFit = pointWidth < pixelWidth && capture->displayWidth() < pixelWidth;

    platform::DisplayCapture::Configuration asked;
    asked.width = pixelWidth;
    asked.height = pixelHeight;
    asked.fps = fps;
    asked.showsCursor = showsCursor_;
    auto frames = [this](std::shared_ptr<const platform::PixelBuffer> picture, std::int64_t presentation,
                         std::uint64_t captured) {
        if (onFrame) onFrame(std::move(picture), presentation, captured);
    };
    auto stopped = [this](const std::string& why) {
        if (onStop) onStop(why);
    };
    if (!capture->start(asked, frames, stopped, error)) throw std::runtime_error(error);
    stream = std::move(capture);
    configuration_ = configuration;
    deliversAudio_ = false;
}

void ScreenCapturer::setShowsCursor(bool shows) {
    // Kept for the next start() as well as applied to the running capture.
    showsCursor_ = shows;
    if (configuration_) configuration_->showsCursor = shows;
    if (stream) stream->setShowsCursor(shows);
}

void ScreenCapturer::stop() {
    auto running = std::move(stream);
    // On its own thread the capture is stopped but not destroyed, as its code is still running
    // beneath this call; a later stop() from another thread lets it go.
    if (running && running->isCaptureThread()) {
        running->stop();
        retired = std::move(running);
        return;
    }
    if (running) running->stop();
    if (retired && !retired->isCaptureThread()) retired.reset();
}

}  // namespace vorlane
