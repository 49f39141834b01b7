/*
 * Creates a virtual display, moves a bar across it and feeds the captured pictures straight into
 * an encoder to see what rate the pair sustains. One blocking function sleeps through settling,
 * warm-up and measuring while the capture and encoder callbacks do the work. Both callbacks share
 * one set of counters behind a mutex, and a flag opens it for the measuring time. The result is a
 * log line and a bool.
 */
#include "Vorlane/Screen/ThroughputTest.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Display/MovingBar.hpp"
#include "Vorlane/Screen/DisplayAgent.hpp"
#include "Vorlane/Screen/HEVCEncoder.hpp"
#include "Vorlane/Screen/ScreenCapturer.hpp"
#include "Vorlane/Server/Log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace vorlane::ThroughputTest {

namespace {

constexpr int pixelsPerPoint = 2;
constexpr int targetKbps = 20000;
constexpr auto settle = std::chrono::milliseconds(800);
constexpr auto warmUp = std::chrono::seconds(1);
// A plain integer because it both sets the sleep and divides the totals: 240 pictures in 4 seconds
// are reported as 60.0 fps.
constexpr int measuringSeconds = 4;
constexpr int barPoints = 120;
constexpr int stepPoints = 5;
constexpr auto barPeriod = std::chrono::milliseconds(2);

std::uint64_t uptimeNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Shared by the capture and encoder callbacks; counts only while measuring.
struct Measurement {
    std::mutex lock;
    std::int64_t captured = 0;
    std::int64_t encoded = 0;
    std::int64_t bytes = 0;
    double latencySum = 0;
    double latencyMax = 0;
    bool measuring = false;
};

}  // namespace

bool run(platform::Dispatcher& dispatcher, int pixelWidth, int pixelHeight, int fps, bool canCapture,
         bool preferLowLatencyRateControl) {
    if (!canCapture) {
        log("throughput: this process has no Screen Recording access (run it from Terminal)");
        return false;
    }
    auto agent = DisplayAgent::make("Tessary Throughput Test", pixelWidth, pixelHeight, fps, pixelsPerPoint);
    if (!agent) {
        log("throughput: could not create the display");
        return false;
    }
    // Gives the new display time to come online before its ID is asked for; without an ID the test
    // gives up.
    std::this_thread::sleep_for(settle);
    const auto id = agent->currentDisplayID();
    if (!id) {
        log("throughput: the display is not online");
        agent->stop();
        return false;
    }
    const auto shown = platform::DisplayRegistry::describe(*id);
    const double refresh = shown ? shown->refreshRate : 0;
    // Started before the capture so that the pictures keep changing. Each return below lets go of
    // it before the agent is stopped.
    auto animation = platform::MovingBar::start(*id, barPoints * pixelsPerPoint, stepPoints * pixelsPerPoint, barPeriod);

    const int width = agent->pixelWidth(), height = agent->pixelHeight();
    std::shared_ptr<HEVCEncoder> encoder;
    try {
        encoder = HEVCEncoder::make(dispatcher, width, height, fps, targetKbps, preferLowLatencyRateControl);
    } catch (const std::exception&) {
        log("throughput: could not create the encoder");
        animation.reset();
        agent->stop();
        return false;
    }
    auto measurement = std::make_shared<Measurement>();
    // Set before the capture starts, so the first encoded frame already finds its handler. The
    // shared pointer keeps the counters alive for a callback that outlasts run().
    encoder->setOnEncoded([measurement](const HEVCEncoder::Frame& frame, bool, std::uint64_t captureNanos) {
        const std::uint64_t now = uptimeNanos();
        std::lock_guard guard(measurement->lock);
        // A frame captured in the warm-up but finished after it counts here and not as captured,
        // so the two totals can differ slightly.
        if (!measurement->measuring) return;
        ++measurement->encoded;
        measurement->bytes += static_cast<std::int64_t>(frame.nalData.size());
        // min() keeps the unsigned subtraction from wrapping if the capture time is later than
        // now; the latency is then 0. A gap of 5,000,000 ns gives 5.0 ms.
        const double latency = static_cast<double>(now - std::min(now, captureNanos)) / 1e6;
        measurement->latencySum += latency;
        measurement->latencyMax = std::max(measurement->latencyMax, latency);
    });

    ScreenCapturer capturer;
    std::weak_ptr<HEVCEncoder> weakEncoder = encoder;
    capturer.onFrame = [measurement, weakEncoder](std::shared_ptr<const platform::PixelBuffer> picture,
                                                  std::int64_t presentationNanos, std::uint64_t) {
        {
            // Released before encode(), because the encoded handler locks the same mutex, which is
            // not recursive.
            std::lock_guard guard(measurement->lock);
            if (measurement->measuring) ++measurement->captured;
        }
        // The wall-clock argument is left unused: the latency is a difference of two uptimeNanos()
        // readings, and a wall-clock time cannot be subtracted from a steady one.
        const std::uint64_t captureNanos = uptimeNanos();
        if (auto alive = weakEncoder.lock())
            alive->encode(std::move(picture), platform::MediaTime{presentationNanos, 1'000'000'000}, captureNanos);
    };
    try {
        capturer.start(*id, width, height, fps);
    } catch (const std::exception& error) {
        log(std::string("throughput: capture failed: ") + error.what());
        animation.reset();
        agent->stop();
        return false;
    }

    std::this_thread::sleep_for(warmUp);
    {
        std::lock_guard guard(measurement->lock);
        measurement->measuring = true;
    }
    std::this_thread::sleep_for(std::chrono::seconds(measuringSeconds));
    {
        std::lock_guard guard(measurement->lock);
        measurement->measuring = false;
    }
    capturer.stop();

    std::int64_t captured = 0, encoded = 0;
    char line[400];
    {
        std::lock_guard guard(measurement->lock);
        captured = measurement->captured;
        encoded = measurement->encoded;
        const double average = encoded > 0 ? measurement->latencySum / static_cast<double>(encoded) : 0;
        // For the data rate, 10,000,000 bytes in 4 seconds come to 10,000,000 * 8 / 4 / 1e6 = 20.0
        // Mbit/s.
        std::snprintf(line, sizeof line,
                      "throughput %dx%d, asked %d fps, display refresh %.0f Hz: captured %.1f fps, encoded %.1f fps, "
                      "encode latency avg %.1f ms / max %.1f ms, %.1f Mbit/s, ",
                      width, height, fps, refresh, static_cast<double>(captured) / measuringSeconds,
                      static_cast<double>(encoded) / measuringSeconds, average, measurement->latencyMax,
                      static_cast<double>(measurement->bytes) * 8 / measuringSeconds / 1e6);
    }
    log(std::string(line) + std::to_string(encoder->skippedFrames()) + " skipped, low-latency RC " +
        (encoder->lowLatencyRateControl() ? "true" : "false"));
    animation.reset();
    encoder.reset();
    agent->stop();
    return captured > 0 && encoded > 0;
}

}  // namespace vorlane::ThroughputTest
