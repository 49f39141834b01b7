// Host-side latency of a streaming session on the test pattern at 1920x1080,
// 60 fps: from a picture's capture time to the moment its last datagram is
// handed to the socket, next to the encoder's own time (submit to output)
// for the same pictures. Each is given as p50 and p95 in milliseconds.

#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/AsioDispatcher.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Network.hpp"
#include "Vorlane/Screen/HEVCEncoder.hpp"
#include "Vorlane/Screen/TestFrame.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Session/RateAdaptation.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "Vorlane/main/HostOptions.hpp"
#include "tests/support/FakeConnection.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int fps = 60;
constexpr int kbps = 12000;

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::llround(fraction * static_cast<double>(values.size() - 1)));
    return values[at];
}

void report(benchmark::State& state, const std::vector<double>& millis) {
    state.counters["p50_ms"] = percentile(millis, 0.50);
    state.counters["p95_ms"] = percentile(millis, 0.95);
    state.counters["frames"] = static_cast<double>(millis.size());
}

// Capture to last datagram, in milliseconds, one value per whole frame; the
// datagrams are opened after the run so that the sending thread does no extra
// work.
std::vector<double> frameLatencies(const tessary_test::FakeConnection& connection, const platform::crypto::Key32& key) {
    ostrel::SecureReceiver receiver(key);
    std::vector<double> out;
    for (const auto& [nanos, datagram] : connection.sent()) {
        const auto envelope = ostrel::Envelope::decode(datagram);
        if (!envelope) continue;
        const auto opened = receiver.open(envelope->body);
        if (!opened) continue;
        const auto packet = ostrel::Packet::decode(*opened);
        const auto* video = packet ? packet->as<ostrel::Packet::Video>() : nullptr;
        if (!video || video->fragment.index + 1 != video->fragment.count) continue;
        out.push_back(static_cast<double>(nanos - video->fragment.captureTimeNanos) / 1e6);
    }
    return out;
}

void sessionCaptureToSocket(benchmark::State& state) {
    vorlane::HostOptions::testPattern = true;
    std::FILE* quiet = std::fopen("/dev/null", "w");
    vorlane::setLogFile(quiet);
    std::vector<double> millis;
    for (auto _ : state) {
        platform::AsioDispatcher dispatcher;
        std::thread mainThread([&] { dispatcher.runMain(); });
        auto connection = std::make_shared<tessary_test::FakeConnection>();
        const auto key = platform::crypto::x25519GenerateKey();
        vorlane::StreamSessionSetup setup;
        setup.connection = connection;
        setup.hello = ostrel::Hello(width, height, fps, kbps);
        setup.sender = std::make_shared<ostrel::SecureSender>(key);
        setup.receiver = std::make_shared<ostrel::SecureReceiver>(key);
        setup.startKbps = setup.ceilingKbps = kbps;
        setup.floorKbps = 500;
        auto session = std::make_shared<vorlane::StreamSession>(std::move(setup), dispatcher);
        session->buildInside();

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
        std::this_thread::sleep_for(std::chrono::seconds(5));
        run(false);
        dispatcher.stop();
        mainThread.join();
        const auto measured = frameLatencies(*connection, key);
        millis.insert(millis.end(), measured.begin(), measured.end());
    }
    vorlane::setLogFile(nullptr);
    std::fclose(quiet);
    report(state, millis);
}

// The same pictures through the encoder alone, one at a time.
void encoderOwnTime(benchmark::State& state) {
    platform::AsioDispatcher dispatcher;
    auto encoder = vorlane::HEVCEncoder::make(dispatcher, width, height, fps, vorlane::encoderKbps(kbps), false);
    std::mutex mutex;
    std::condition_variable arrived;
    std::int64_t outputs = 0;
    encoder->setOnEncoded([&](const vorlane::HEVCEncoder::Frame&, bool, std::uint64_t) {
        std::lock_guard guard(mutex);
        ++outputs;
        arrived.notify_all();
    });
    std::vector<double> millis;
    std::int64_t step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto picture = vorlane::makeTestFrame(width, height, static_cast<int>(step));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        encoder->encode(std::move(picture), {step, fps}, 0);
        std::unique_lock guard(mutex);
        arrived.wait(guard, [&] { return outputs == step + 1; });
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ++step;
    }
    report(state, millis);
}

}  // namespace

BENCHMARK(sessionCaptureToSocket)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encoderOwnTime)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
