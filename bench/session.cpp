// Host-side latency of a streaming session on the test pattern at 1920x1080,
// 60 fps: from a picture's capture time to the moment its last datagram is
// handed to the socket, next to the encoder's own time (submit to output)
// for the same pictures. Each is given as p50 and p95 in milliseconds.

#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Platform/System/Memory.hpp"
#include "Vorlane/Screen/HEVCEncoder.hpp"
#include "Vorlane/Screen/TestFrame.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Session/RateAdaptation.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "tests/support/FakeConnection.hpp"

#include "bench/StreamFigures.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int fps = 60;
constexpr int kbps = 12000;

using tessary_bench::percentile;

void report(benchmark::State& state, const std::vector<double>& millis) {
    state.counters["p50_ms"] = percentile(millis, 0.50);
    state.counters["p95_ms"] = percentile(millis, 0.95);
    state.counters["frames"] = static_cast<double>(millis.size());
}

// One session streaming the test pattern for `seconds`, started and stopped as
// the host does, into `connection`; gone when this returns.
void runSession(const std::shared_ptr<tessary_test::FakeConnection>& connection, const platform::crypto::Key32& key,
                double seconds, const std::function<void()>& whileStreaming = {}) {
    platform::AsioDispatcher dispatcher;
    std::thread mainThread([&] { dispatcher.runMain(); });
    vorlane::StreamSessionSetup setup;
    setup.connection = connection;
    setup.hello = ostrel::Hello(width, height, fps, kbps);
    setup.sender = std::make_shared<ostrel::SecureSender>(key);
    setup.receiver = std::make_shared<ostrel::SecureReceiver>(key);
    setup.startKbps = setup.ceilingKbps = kbps;
    setup.floorKbps = 500;
    setup.testPattern = true;
    auto session = vorlane::StreamSession::make(std::move(setup), dispatcher);

    auto run = [&](bool start) {
        std::promise<void> done;
        dispatcher.main().post([&] {
            auto finished = [&done](std::exception_ptr) { done.set_value(); };
            if (start)
                session->start(finished);
            else
                session->stop(finished);
        });
        done.get_future().wait();
    };
    run(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    if (whileStreaming) whileStreaming();
    run(false);
    dispatcher.stop();
    mainThread.join();
}

class QuietLog {
public:
    QuietLog() : file_(std::fopen("/dev/null", "w")) {
        vorlane::setLogFile(file_);
    }
    ~QuietLog() {
        vorlane::setLogFile(nullptr);
        std::fclose(file_);
    }

private:
    std::FILE* file_;
};

void sessionCaptureToSocket(benchmark::State& state) {
    QuietLog quiet;
    std::vector<double> millis;
    for (auto _ : state) {
        auto connection = std::make_shared<tessary_test::FakeConnection>();
        const auto key = platform::crypto::x25519GenerateKey();
        runSession(connection, key, 5);
        const auto measured = tessary_bench::delivered(*connection, key).millis;
        millis.insert(millis.end(), measured.begin(), measured.end());
    }
    report(state, millis);
}

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The host's resident size around ten sessions in a row, each followed by what
// the host does once a session is over; the limit is the size before the first.
void residentAcrossSessions(benchmark::State& state) {
    QuietLog quiet;
    constexpr int sessions = 10;
    constexpr double withinMB = 16;
    for (auto _ : state) {
        platform::memory::releaseFree();
        const std::size_t before = platform::memory::residentBytes();
        const std::size_t heapBefore = platform::memory::heapInUse();
        std::printf("\n%-8s %12s %12s %12s %14s\n", "session", "before MB", "during MB", "after MB", "heap in use MB");
        std::size_t after = before;
        std::size_t heapAfter = heapBefore;
        std::size_t heapAfterFirst = heapBefore;  // the first session also sets up the encoder library for good
        std::size_t peak = 0;
        for (int i = 1; i <= sessions; ++i) {
            const std::size_t start = platform::memory::residentBytes();
            std::size_t during = 0;
            runSession(std::make_shared<tessary_test::FakeConnection>(false), platform::crypto::x25519GenerateKey(), 2,
                       [&] { during = platform::memory::residentBytes(); });
            platform::memory::releaseFree();
            after = platform::memory::residentBytes();
            heapAfter = platform::memory::heapInUse();
            peak = std::max(peak, during);
            if (i == 1) heapAfterFirst = heapAfter;
            std::printf("%-8d %12.1f %12.1f %12.1f %14.2f\n", i, megabytes(start), megabytes(during), megabytes(after),
                        megabytes(heapAfter));
        }
        const double grown = megabytes(after) - megabytes(before);
        std::printf("resident after %d sessions: %+.1f MB against before (limit %+.0f MB)%s\n", sessions, grown, withinMB,
                    grown <= withinMB ? "" : "  OVER");
        std::printf("heap in use: %+.2f MB after the first session, then %+.3f MB a session\n",
                    megabytes(heapAfterFirst) - megabytes(heapBefore),
                    (megabytes(heapAfter) - megabytes(heapAfterFirst)) / (sessions - 1));
        state.counters["before_MB"] = megabytes(before);
        state.counters["peak_MB"] = megabytes(peak);
        state.counters["after_MB"] = megabytes(after);
    }
}

// The same pictures through the encoder alone, one at a time.
void encoderOwnTime(benchmark::State& state) {
    platform::AsioDispatcher dispatcher;
    tessary_bench::SerialEncoder encoder(
        vorlane::HEVCEncoder::make(dispatcher, width, height, fps, vorlane::encoderKbps(kbps), false));
    std::vector<double> millis;
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto picture = vorlane::makeTestFrame(width, height, step++);
        state.ResumeTiming();
        millis.push_back(encoder.encode(std::move(picture), fps));
    }
    report(state, millis);
}

}  // namespace

BENCHMARK(sessionCaptureToSocket)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encoderOwnTime)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(residentAcrossSessions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // As the host does, before any thread starts.
    platform::memory::configureHeap();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
