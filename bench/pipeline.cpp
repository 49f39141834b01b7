// The whole video pipeline on a real virtual display with moving content (a
// page scrolling 6 px a frame), at 2732x2048 (the largest tablet screen),
// 1920x1080 and 1280x720, 60 fps:
// - host: a streaming session as the host runs it (display, capture, encoder,
//   send path) into an in-process client half: frames delivered a second,
//   CPU per frame (the page's drawing thread left out), capture to last
//   datagram p50/p95, and the time from the session's start (display, its
//   desktop, capture and encoder) to its first picture's last datagram;
// - x265: the encoder alone on pictures captured from the same content, one
//   at a time: its own time per picture (p50/p95) and CPU per frame;
// - x265pw: the encoder alone, the same way, on pictures the GNOME path's
//   capture gave of its content (below), which the pipewire rounds' delay is
//   set against;
// - pipewire: the same session on the GNOME desktop's path (a headless
//   compositor of the run's own, a virtual monitor, its PipeWire stream), the
//   moving content a window scrolling stripes on the monitor (1920x1080 and
//   1280x720 only);
// - peer: where ffmpeg is installed, what a Linux user would run instead on
//   the same display: ffmpeg's X11 grab into libx265 (ultrafast, zero latency,
//   no B-frames, one frame thread) sent over UDP to loopback: fps and CPU per
//   frame.
// At the end the figures are printed against their goals. Each round lasts
// TESSARY_PIPELINE_SECONDS (20 by default) after 2 s of warm-up.

#include "Ostrel/Security/SecureReceiver.hpp"
#include "Ostrel/Security/SecureSender.hpp"
#include "Ostrel/Wire/Envelope.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Display/Capture.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Platform/System/Memory.hpp"
#include "Platform/System/Process.hpp"
#include "Vorlane/Screen/HEVCEncoder.hpp"
#include "Vorlane/Screen/VirtualDisplay.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Session/DisplayPlan.hpp"
#include "Vorlane/Session/RateAdaptation.hpp"
#include "Vorlane/Session/SessionEnvironment.hpp"
#include "Vorlane/Session/GnomeSessionEnvironment.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/GnomeSession.hpp"

#include "bench/ScrollingPage.hpp"
#include "bench/StreamFigures.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int fps = 60;
constexpr int kbps = 12000;
constexpr int scrollStep = 6;
constexpr double warmUpSeconds = 2;
const auto framePeriod = std::chrono::microseconds(1'000'000 / fps);

double roundSeconds() {
    const char* asked = std::getenv("TESSARY_PIPELINE_SECONDS");
    const double seconds = asked ? std::atof(asked) : 20;
    return seconds > 0 ? seconds : 20;
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::uint64_t wallNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

using tessary_bench::percentile;

struct Figures {
    double fps = 0;
    double cpuMsPerFrame = 0;
    double p50 = 0;
    double p95 = 0;
    double capturedFps = 0;
    double mbits = 0;  // sent a second
    double firstMs = 0;  // from the session's start to the first picture's last datagram
    double firstAnewMs = 0;  // the same on a display made anew, where the one above was made ahead
    double firstKilobytes = 0;  // the first picture's datagrams
};

// Every round's figures by benchmark name; the medians are compared at the end.
std::map<std::string, std::vector<Figures>>& results() {
    static std::map<std::string, std::vector<Figures>> kept;
    return kept;
}

Figures median(const std::vector<Figures>& rounds) {
    auto of = [&](double Figures::*field) {
        std::vector<double> values;
        for (const auto& round : rounds) values.push_back(round.*field);
        return percentile(values, 0.5);
    };
    return {of(&Figures::fps),         of(&Figures::cpuMsPerFrame), of(&Figures::p50),    of(&Figures::p95),
            of(&Figures::capturedFps), of(&Figures::mbits),         of(&Figures::firstMs),
            of(&Figures::firstAnewMs), of(&Figures::firstKilobytes)};
}

void report(benchmark::State& state, const char* kind, const Figures& figures) {
    state.counters["fps"] = figures.fps;
    state.counters["cpu_ms_per_frame"] = figures.cpuMsPerFrame;
    if (figures.p95 > 0) {
        state.counters["p50_ms"] = figures.p50;
        state.counters["p95_ms"] = figures.p95;
    }
    if (figures.capturedFps > 0) state.counters["captured_fps"] = figures.capturedFps;
    if (figures.mbits > 0) state.counters["Mbit_per_s"] = figures.mbits;
    if (figures.firstMs > 0) state.counters["first_picture_ms"] = figures.firstMs;
    results()[std::string(kind) + "/" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1))].push_back(figures);
}

// The environment the host gives its sessions, counting the pictures the
// capture hands over and noting the display made.
class CountingEnvironment final : public vorlane::SessionEnvironment {
public:
    explicit CountingEnvironment(std::shared_ptr<vorlane::SessionEnvironment> inner) : inner_(std::move(inner)) {}

    std::atomic<std::int64_t> captured{0};
    std::atomic<std::uint32_t> displayID{0};

    std::shared_ptr<vorlane::SessionDisplay> makeDisplay(const std::string& name, int w, int h, int rate, int scale) override {
        auto made = inner_->makeDisplay(name, w, h, rate, scale);
        if (made) displayID = made->displayID();
        return made;
    }
    std::unique_ptr<vorlane::SessionCapture> makeCapture() override {
        return std::make_unique<CountingCapture>(inner_->makeCapture(), captured);
    }
    std::shared_ptr<vorlane::HEVCEncoder> makeEncoder(int w, int h, int rate, int bitrate) override {
        return inner_->makeEncoder(w, h, rate, bitrate);
    }
    std::shared_ptr<vorlane::InputInjector> makeInjector(std::uint32_t id) override { return inner_->makeInjector(id); }
    std::shared_ptr<vorlane::InputInjector> makeInjectorOnUserDisplay() override { return inner_->makeInjectorOnUserDisplay(); }
    std::unique_ptr<platform::KeyboardSource> keyboardSource(std::uint32_t id) override { return inner_->keyboardSource(id); }
    std::shared_ptr<platform::AccessibilityBus> makeAccessibility(std::optional<std::uint32_t> id) override {
        return inner_->makeAccessibility(id);
    }
    std::shared_ptr<platform::Pasteboard> makePasteboard(std::optional<std::uint32_t> id,
                                                         const std::optional<std::string>& selection) override {
        return inner_->makePasteboard(id, selection);
    }
    std::shared_ptr<platform::MenuBarReader> menuBarReader() override { return inner_->menuBarReader(); }
    std::shared_ptr<platform::CursorSource> cursorSource(std::uint32_t id) override { return inner_->cursorSource(id); }
    std::shared_ptr<platform::Desktop> makeDesktop(std::optional<std::uint32_t> id) override { return inner_->makeDesktop(id); }
    std::optional<platform::DesktopRect> displayBounds(std::uint32_t id) override { return inner_->displayBounds(id); }
    std::shared_ptr<vorlane::MenuReader> makeMenuReader() override { return inner_->makeMenuReader(); }
    SoundParts soundParts() override { return inner_->soundParts(); }

private:
    class CountingCapture final : public vorlane::SessionCapture {
    public:
        CountingCapture(std::unique_ptr<vorlane::SessionCapture> inner, std::atomic<std::int64_t>& count)
            : inner_(std::move(inner)), count_(count) {}
        void setHandlers(FrameHandler onFrame, StopHandler onStop, bool wantsAudio) override {
            inner_->setHandlers(
                [this, onFrame = std::move(onFrame)](std::shared_ptr<const platform::PixelBuffer> picture, std::int64_t at,
                                                     std::uint64_t captured) {
                    ++count_;
                    onFrame(std::move(picture), at, captured);
                },
                std::move(onStop), wantsAudio);
        }
        void start(std::uint32_t id, int w, int h, int rate) override { inner_->start(id, w, h, rate); }
        void stop() override { inner_->stop(); }
        void setShowsCursor(bool shows) override { inner_->setShowsCursor(shows); }

    private:
        std::unique_ptr<vorlane::SessionCapture> inner_;
        std::atomic<std::int64_t>& count_;
    };

    std::shared_ptr<vorlane::SessionEnvironment> inner_;
};

struct FirstPicture {
    double ms = 0;        // from `started` (wall clock) to the first whole picture's last datagram; 0: none yet
    double kilobytes = 0;  // its datagrams
};

FirstPicture firstPicture(const tessary_test::FakeConnection& connection, const platform::crypto::Key32& key,
                          std::uint64_t started) {
    ostrel::SecureReceiver receiver(key);
    double bytes = 0;
    for (const auto& [nanos, datagram] : connection.sent()) {
        const auto envelope = ostrel::Envelope::decode(datagram);
        const auto opened = envelope ? receiver.open(envelope->body) : std::nullopt;
        const auto packet = opened ? ostrel::Packet::decode(*opened) : std::nullopt;
        const auto* video = packet ? packet->as<ostrel::Packet::Video>() : nullptr;
        if (!video) continue;
        bytes += static_cast<double>(datagram.size());
        if (video->fragment.index + 1 == video->fragment.count && nanos > started)
            return {static_cast<double>(nanos - started) / 1e6, bytes / 1000};
    }
    return {};
}

double firstPictureMs(const tessary_test::FakeConnection& connection, const platform::crypto::Key32& key, std::uint64_t started) {
    return firstPicture(connection, key, started).ms;
}

// A display as a session of this size would get, with the page scrolling on it.
struct ContentDisplay {
    std::shared_ptr<vorlane::SessionDisplay> display;
    std::unique_ptr<tessary_bench::ScrollingPage> page;
};

// The display a session of this size would get; nothing when none is made.
std::shared_ptr<vorlane::SessionDisplay> sessionDisplay(vorlane::SessionEnvironment& environment, int w, int h) {
    const vorlane::DisplayPlan plan = vorlane::displayPlan(w, h, vorlane::clientScale(0));
    auto display = environment.makeDisplay("Pipeline Bench", plan.width, plan.height, fps, 2);
    if (display && plan.scale == 1) display->resize(plan.width, plan.height, fps, 1);
    return display;
}

ContentDisplay contentDisplay(vorlane::SessionEnvironment& environment, int w, int h) {
    ContentDisplay made;
    made.display = sessionDisplay(environment, w, h);
    if (made.display) made.page = tessary_bench::ScrollingPage::start(made.display->idNow(), scrollStep, framePeriod);
    return made;
}

// Moving content on the session's display once it runs, stopped when
// released; its drawing's own CPU seconds are left out of the host's.
class Content {
public:
    virtual ~Content() = default;
    virtual double cpuSeconds() const = 0;
};

class PageContent final : public Content {
public:
    explicit PageContent(std::unique_ptr<tessary_bench::ScrollingPage> page) : page_(std::move(page)) {}
    double cpuSeconds() const override { return page_->cpuSeconds(); }

private:
    std::unique_ptr<tessary_bench::ScrollingPage> page_;
};

using EnvironmentMaker = std::function<std::shared_ptr<vorlane::SessionEnvironment>(platform::Dispatcher&)>;
// The content for the display of this ID, or nothing with the reason.
using ContentMaker = std::function<std::unique_ptr<Content>(std::uint32_t displayID, std::string& failure)>;

// A streaming session as the host makes one for a client of this size.
std::shared_ptr<vorlane::StreamSession> benchSession(platform::Dispatcher& dispatcher,
                                                     std::shared_ptr<vorlane::SessionEnvironment> environment,
                                                     std::shared_ptr<tessary_test::FakeConnection> connection,
                                                     const platform::crypto::Key32& key, int w, int h) {
    vorlane::StreamSessionSetup setup;
    setup.connection = std::move(connection);
    setup.hello = ostrel::Hello(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), fps, kbps);
    setup.sender = std::make_shared<ostrel::SecureSender>(key);
    setup.receiver = std::make_shared<ostrel::SecureReceiver>(key);
    setup.startKbps = setup.ceilingKbps = kbps;
    setup.floorKbps = 500;
    setup.environment = std::move(environment);
    return vorlane::StreamSession::make(std::move(setup), dispatcher);
}

// Starts or stops the session on MAIN and waits for the end of that step.
std::exception_ptr sessionStep(platform::Dispatcher& dispatcher, const std::shared_ptr<vorlane::StreamSession>& session,
                               bool start) {
    std::promise<std::exception_ptr> done;
    dispatcher.main().post([&] {
        auto finished = [&done](std::exception_ptr error) { done.set_value(error); };
        if (start)
            session->start(finished);
        else
            session->stop(finished);
    });
    return done.get_future().get();
}

// One round of a streaming session as the host runs it, on the display the
// environment makes, with the content drawn on it.
void hostRound(benchmark::State& state, const char* kind, const EnvironmentMaker& makeEnvironment,
               const ContentMaker& makeContent) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const double seconds = roundSeconds();
    for (auto _ : state) {
        platform::AsioDispatcher dispatcher;
        std::thread mainThread([&] { dispatcher.runMain(); });
        auto environment = std::make_shared<CountingEnvironment>(makeEnvironment(dispatcher));
        auto connection = std::make_shared<tessary_test::FakeConnection>();
        const auto key = platform::crypto::x25519GenerateKey();
        auto session = benchSession(dispatcher, environment, connection, key, w, h);
        auto step = [&](bool start) { return sessionStep(dispatcher, session, start); };
        std::string failure;
        const std::uint64_t started = wallNanos();
        if (step(true)) failure = "the session did not start (see the sessions' log named above)";
        std::unique_ptr<Content> page;
        if (failure.empty()) page = makeContent(environment->displayID.load(), failure);
        std::uint64_t from = 0, to = 0;
        double cpu = 0;
        std::int64_t captured = 0;
        if (failure.empty()) {
            std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
            from = wallNanos();
            const double cpuBefore = processCpuSeconds(), drawingBefore = page->cpuSeconds();
            const std::int64_t capturedBefore = environment->captured.load();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            to = wallNanos();
            cpu = processCpuSeconds() - cpuBefore - (page->cpuSeconds() - drawingBefore);
            captured = environment->captured.load() - capturedBefore;
        }
        page.reset();
        step(false);
        session.reset();
        dispatcher.stop();
        mainThread.join();
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        const auto sent = tessary_bench::delivered(*connection, key, from, to);
        const auto& millis = sent.millis;
        const double elapsed = static_cast<double>(to - from) / 1e9;
        Figures figures;
        figures.mbits = static_cast<double>(sent.bytes) * 8 / 1e6 / elapsed;
        figures.fps = static_cast<double>(millis.size()) / elapsed;
        figures.cpuMsPerFrame = millis.empty() ? 0 : 1000 * cpu / static_cast<double>(millis.size());
        figures.p50 = percentile(millis, 0.5);
        figures.p95 = percentile(millis, 0.95);
        figures.capturedFps = static_cast<double>(captured) / elapsed;
        figures.firstMs = firstPictureMs(*connection, key, started);
        report(state, kind, figures);
    }
}

void host(benchmark::State& state) {
    hostRound(
        state, "host",
        [](platform::Dispatcher& dispatcher) { return std::make_shared<vorlane::LinuxSessionEnvironment>(dispatcher); },
        [](std::uint32_t id, std::string& failure) -> std::unique_ptr<Content> {
            auto page = tessary_bench::ScrollingPage::start(id, scrollStep, framePeriod);
            if (!page) {
                failure = "the session's display has no X server to draw on";
                return nullptr;
            }
            return std::make_unique<PageContent>(std::move(page));
        });
}

// The GNOME desktop's path: a headless compositor of the run's own, the
// session's display a virtual monitor of it and its pictures the monitor's
// PipeWire stream; the moving content is the test window, full screen on
// the monitor, its stripes scrolling 6 px a frame.
class WindowContent final : public Content {
public:
    WindowContent(std::unique_ptr<tessary_test::GnomeTestWindow> window) : window_(std::move(window)) {}
    // The window's drawing runs in its own process: nothing of ours to leave out.
    double cpuSeconds() const override { return 0; }

private:
    std::unique_ptr<tessary_test::GnomeTestWindow> window_;
};

// The run's one headless desktop, made and entered at its first GNOME round
// and kept to the end of the run: the bus libraries keep the session bus they
// first reached for the whole process, so the buses of a second desktop would
// not be reached (and the accessibility library then ends the process).
std::unique_ptr<tessary_test::GnomeSession>& sharedDesktop() {
    static std::unique_ptr<tessary_test::GnomeSession> desktop;
    return desktop;
}

// That desktop; nothing, with the round skipped, where it cannot run here.
tessary_test::GnomeSession* gnomeDesktop(benchmark::State& state) {
    if (const auto missing = tessary_test::GnomeSession::missingProgram()) {
        state.SkipWithError(("no " + *missing).c_str());
        return nullptr;
    }
    auto& desktop = sharedDesktop();
    if (!desktop) {
        desktop = std::make_unique<tessary_test::GnomeSession>();
        if (desktop->error().empty()) desktop->enter();
    }
    if (!desktop->error().empty()) {
        state.SkipWithError(desktop->error().c_str());
        return nullptr;
    }
    return desktop.get();
}

std::shared_ptr<vorlane::SessionEnvironment> gnomeEnvironment(platform::Dispatcher& dispatcher) {
    return std::make_shared<vorlane::GnomeSessionEnvironment>(dispatcher,
                                                              std::make_shared<vorlane::LinuxSessionEnvironment>(dispatcher));
}

// The test window full screen on the monitor of this ID, its stripes
// scrolling; nothing, with the reason, when it did not get there.
std::unique_ptr<Content> gnomeWindow(const tessary_test::GnomeSession& gnome, std::uint32_t id, std::string& failure) {
    const auto shown = platform::DisplayRegistry::describe(id);
    auto window = std::make_unique<tessary_test::GnomeTestWindow>(gnome);
    if (!shown || !shown->xDisplay.empty() || !window->error().empty()) {
        failure = "the session's display is no monitor of the desktop, or the test window did not come up";
        return nullptr;
    }
    window->command("fullscreen " + std::to_string(shown->pixelWidth) + "x" + std::to_string(shown->pixelHeight));
    if (!window->waitFor("FULLSCREEN", std::chrono::milliseconds(5000))) {
        failure = "the test window did not go onto the monitor";
        return nullptr;
    }
    window->command("animate");
    return std::make_unique<WindowContent>(std::move(window));
}

void pipewire(benchmark::State& state) {
    const auto gnome = gnomeDesktop(state);
    if (!gnome) return;
    hostRound(state, "pipewire", gnomeEnvironment,
              [&gnome](std::uint32_t id, std::string& failure) { return gnomeWindow(*gnome, id, failure); });
}

// The first picture of a session on a display with its desktop, as the host
// serves it: from the session's start (display, desktop, capture, encoder)
// to the first picture's last datagram, on a display made anew and on the
// one the host made ahead after that first session; with the first
// picture's size. The client's handshake before and its decoding after are
// not in it.
void first(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    for (auto _ : state) {
        platform::AsioDispatcher dispatcher;
        std::thread mainThread([&] { dispatcher.runMain(); });
        auto environment = std::make_shared<vorlane::LinuxSessionEnvironment>(dispatcher, vorlane::SessionEnvironment::SoundParts{}, true);
        std::string failure;
        FirstPicture anew, ahead;
        for (FirstPicture* figure : {&anew, &ahead}) {
            if (figure == &ahead) {
                const vorlane::DisplayPlan plan = vorlane::displayPlan(w, h, vorlane::clientScale(0));
                const auto ready = [&] { return environment->holdsDisplayFor("Tessary Display", plan.width, plan.height, 2); };
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!ready() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!ready()) {
                    failure = "no display was made ahead for the next session";
                    break;
                }
            }
            auto connection = std::make_shared<tessary_test::FakeConnection>();
            const auto key = platform::crypto::x25519GenerateKey();
            auto session = benchSession(dispatcher, environment, connection, key, w, h);
            const std::uint64_t started = wallNanos();
            if (sessionStep(dispatcher, session, true)) {
                failure = "the session did not start (see the sessions' log named above)";
                break;
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while ((*figure = firstPicture(*connection, key, started)).ms <= 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sessionStep(dispatcher, session, false);
            if (figure->ms <= 0) {
                failure = "the session sent no picture within 10 s";
                break;
            }
        }
        environment.reset();
        dispatcher.stop();
        mainThread.join();
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        state.counters["made_anew_ms"] = anew.ms;
        state.counters["made_ahead_ms"] = ahead.ms;
        state.counters["first_picture_kB"] = ahead.kilobytes;
        Figures figures;
        figures.firstMs = ahead.ms;
        figures.firstAnewMs = anew.ms;
        figures.firstKilobytes = ahead.kilobytes;
        results()["first/" + std::to_string(w) + "/" + std::to_string(h)].push_back(figures);
    }
}

using Pictures = std::vector<std::shared_ptr<platform::PixelBuffer>>;
constexpr int pictureCount = 60;

// The encoder alone on these pictures, one at a time, back and forth over
// them a few times so that the motion never jumps: its own time per picture
// and its CPU per frame.
void encodeAlone(benchmark::State& state, const char* kind, const Pictures& pictures) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    constexpr int passes = 4;
    platform::AsioDispatcher dispatcher;
    auto encoder = std::make_unique<tessary_bench::SerialEncoder>(
        vorlane::HEVCEncoder::make(dispatcher, w, h, fps, vorlane::encoderKbps(kbps), false));
    std::vector<double> millis;
    const double cpuBefore = processCpuSeconds();
    const auto began = std::chrono::steady_clock::now();
    std::int64_t n = 0;
    for (int pass = 0; pass < passes; ++pass)
        for (std::size_t i = 0; i < pictures.size(); ++i, ++n)
            millis.push_back(encoder->encode(pictures[pass % 2 == 0 ? i : pictures.size() - 1 - i], fps));
    const double cpu = processCpuSeconds() - cpuBefore;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    encoder.reset();
    Figures figures;
    figures.fps = static_cast<double>(n) / elapsed;
    figures.cpuMsPerFrame = 1000 * cpu / static_cast<double>(n);
    figures.p50 = percentile(millis, 0.5);
    figures.p95 = percentile(millis, 0.95);
    report(state, kind, figures);
}

// Pictures of the scrolling page as the capture gives them at this size; the
// encoder then takes them one at a time.
void x265(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    for (auto _ : state) {
        Pictures pictures;
        {
            platform::AsioDispatcher dispatcher;
            vorlane::LinuxSessionEnvironment environment(dispatcher);
            ContentDisplay content = contentDisplay(environment, w, h);
            std::string error;
            auto capture = content.page ? platform::DisplayCapture::open(content.display->idNow(), error) : nullptr;
            if (!capture) {
                state.SkipWithError("no display with moving content (is Xvfb installed?)");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < pictureCount; ++i) {
                auto picture = std::make_shared<platform::PixelBuffer>(w, h);
                if (!capture->readPicture(*picture)) break;
                pictures.push_back(std::move(picture));
                next += framePeriod;
                std::this_thread::sleep_until(next);
            }
            capture.reset();
            content.page.reset();
            content.display->stop();
        }
        if (pictures.size() < 2) {
            state.SkipWithError("the display gave no pictures");
            return;
        }
        encodeAlone(state, "x265", pictures);
    }
}

// Copies of the pictures a session's capture hands over, once started,
// until `count` have come.
class PictureTaker {
public:
    explicit PictureTaker(std::size_t count) : count_(count) {}

    void start() {
        std::lock_guard guard(lock_);
        taking_ = true;
    }
    // The capture's thread; its buffers go back to the capture's pool.
    void take(const platform::PixelBuffer& picture) {
        std::lock_guard guard(lock_);
        if (!taking_ || pictures_.size() >= count_) return;
        auto copy = std::make_shared<platform::PixelBuffer>(picture.width(), picture.height());
        std::copy_n(picture.luma(), static_cast<std::size_t>(picture.lumaStride()) * picture.height(), copy->luma());
        std::copy_n(picture.chroma(), static_cast<std::size_t>(picture.chromaStride()) * picture.chromaHeight(),
                    copy->chroma());
        pictures_.push_back(std::move(copy));
        if (pictures_.size() == count_) done_.notify_all();
    }
    Pictures wait(std::chrono::steady_clock::duration within) {
        std::unique_lock guard(lock_);
        done_.wait_for(guard, within, [&] { return pictures_.size() >= count_; });
        return pictures_;
    }

private:
    const std::size_t count_;
    std::mutex lock_;
    std::condition_variable done_;
    bool taking_ = false;
    Pictures pictures_;
};

// The encoder alone on the GNOME path's own pictures: on the desktop the
// pipewire round makes, the same window scrolling full screen on a monitor
// of a session's size, about a second of pictures as a session's capture
// hands them over; then encoded as the x265 round does.
void x265pw(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto gnome = gnomeDesktop(state);
    if (!gnome) return;
    for (auto _ : state) {
        Pictures pictures;
        std::string failure;
        {
            platform::AsioDispatcher dispatcher;
            std::thread mainThread([&] { dispatcher.runMain(); });
            {
                const auto environment = gnomeEnvironment(dispatcher);
                const auto display = sessionDisplay(*environment, w, h);
                const auto capture = environment->makeCapture();
                PictureTaker taker(pictureCount);
                capture->setHandlers(
                    [&taker](std::shared_ptr<const platform::PixelBuffer> picture, std::int64_t, std::uint64_t) {
                        taker.take(*picture);
                    },
                    [](const std::string&) {}, false);
                std::unique_ptr<Content> window;
                if (!display) failure = "the desktop made no monitor";
                try {
                    if (failure.empty()) capture->start(display->idNow(), w, h, fps);
                } catch (const std::exception& error) {
                    failure = std::string("the monitor's capture did not start: ") + error.what();
                }
                if (failure.empty()) window = gnomeWindow(*gnome, display->idNow(), failure);
                if (failure.empty()) {
                    std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
                    taker.start();
                    pictures = taker.wait(std::chrono::seconds(10));
                }
                capture->stop();
                window.reset();
                if (display) display->stop();
            }
            dispatcher.stop();
            mainThread.join();
        }
        if (failure.empty() && pictures.size() < 2) failure = "the monitor gave no pictures";
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        encodeAlone(state, "x265pw", pictures);
    }
}

// A socket on loopback that takes whatever the peer sends, so that its sends
// go somewhere.
class UdpSink {
public:
    UdpSink() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        timeval wait{0, 100'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        thread_ = std::thread([this] {
            std::vector<char> buffer(65536);
            while (running_) [[maybe_unused]] auto got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        });
    }
    ~UdpSink() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The last "frame=" a progress file of ffmpeg's gives.
std::int64_t framesSoFar(const std::filesystem::path& progress) {
    std::ifstream in(progress);
    std::string line;
    std::int64_t frames = 0;
    while (std::getline(in, line))
        if (line.rfind("frame=", 0) == 0) frames = std::atoll(line.c_str() + 6);
    return frames;
}

// User and system time of a process, from /proc.
double childCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void peer(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const double seconds = roundSeconds();
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    for (auto _ : state) {
        platform::AsioDispatcher dispatcher;
        vorlane::LinuxSessionEnvironment environment(dispatcher);
        ContentDisplay content = contentDisplay(environment, w, h);
        const auto shown = content.page ? platform::DisplayRegistry::describe(content.display->idNow()) : std::nullopt;
        if (!shown) {
            state.SkipWithError("no display with moving content (is Xvfb installed?)");
            return;
        }
        UdpSink sink;
        const auto progress = std::filesystem::temp_directory_path() / "tessary-bench-pipeline-progress.txt";
        std::filesystem::remove(progress);
        std::vector<std::string> arguments = {"-nostdin", "-loglevel", "error", "-progress", progress.string(), "-stats_period",
                                              "0.1", "-f", "x11grab", "-framerate", std::to_string(fps), "-video_size",
                                              std::to_string(shown->pixelWidth) + "x" + std::to_string(shown->pixelHeight),
                                              "-i", shown->xDisplay};
        if (shown->pixelWidth != w || shown->pixelHeight != h)
            arguments.insert(arguments.end(), {"-vf", "scale=" + std::to_string(w) + ":" + std::to_string(h)});
        arguments.insert(arguments.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency", "-x265-params",
                                           "bframes=0:frame-threads=1:log-level=error", "-b:v", std::to_string(kbps) + "k",
                                           "-f", "mpegts", "udp://127.0.0.1:" + std::to_string(sink.port()) + "?pkt_size=1316"});
        platform::Process::Options options;
        options.environment = {"XAUTHORITY=" + shown->authFile};
        options.inheritStandardError = true;
        options.discardOutput = true;
        std::string error;
        auto ffmpeg = platform::Process::spawn("/usr/bin/ffmpeg", arguments, options, error);
        if (!ffmpeg) {
            state.SkipWithError(("ffmpeg did not start: " + error).c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
        const auto began = std::chrono::steady_clock::now();
        const std::int64_t framesBefore = framesSoFar(progress);
        const double cpuBefore = childCpuSeconds(ffmpeg->pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const std::int64_t frames = framesSoFar(progress) - framesBefore;
        const double cpu = childCpuSeconds(ffmpeg->pid()) - cpuBefore;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const bool ran = ffmpeg->isRunning();
        ffmpeg->end(std::chrono::milliseconds(2000));
        content.page.reset();
        content.display->stop();
        if (!ran || frames <= 0) {
            state.SkipWithError("ffmpeg ended early or encoded nothing");
            return;
        }
        Figures figures;
        figures.fps = static_cast<double>(frames) / elapsed;
        figures.cpuMsPerFrame = 1000 * cpu / static_cast<double>(frames);
        report(state, "peer", figures);
    }
}

void printGoals(std::FILE* out) {
    const auto& kept = results();
    auto find = [&](const std::string& name) -> std::optional<Figures> {
        const auto found = kept.find(name);
        if (found == kept.end() || found->second.empty()) return std::nullopt;
        return median(found->second);
    };
    auto line = [out](const char* what, double value, const char* unit, bool met, const std::string& goal) {
        std::fprintf(out, "%-58s %8.2f%s  (goal %s)%s\n", what, value, unit, goal.c_str(), met ? "" : "  MISSED");
    };
    std::fprintf(out, "\nMedians of the rounds:\n");
    for (const auto& [name, rounds] : kept) {
        const Figures m = median(rounds);
        if (m.firstAnewMs > 0) {
            std::fprintf(out, "  %-28s first picture %.0f ms on a display made ahead, %.0f ms made anew, %.0f kB\n",
                         name.c_str(), m.firstMs, m.firstAnewMs, m.firstKilobytes);
            continue;
        }
        std::fprintf(out, "  %-28s %6.1f fps  %6.1f ms CPU/frame", name.c_str(), m.fps, m.cpuMsPerFrame);
        if (m.p95 > 0) std::fprintf(out, "  p50 %5.1f ms  p95 %5.1f ms", m.p50, m.p95);
        if (m.capturedFps > 0) std::fprintf(out, "  captured %5.1f fps", m.capturedFps);
        if (m.mbits > 0) std::fprintf(out, "  %5.1f Mbit/s", m.mbits);
        if (m.firstMs > 0) std::fprintf(out, "  first picture %.0f ms", m.firstMs);
        std::fprintf(out, "\n");
    }
    for (const char* size : {"2732/2048", "1920/1080"}) {
        const auto made = find(std::string("first/") + size);
        if (!made) continue;
        const std::string what = std::string(size) + " first picture on a display made ahead";
        line(what.c_str(), made->firstMs, " ms", made->firstMs <= 250, "<= 250 ms");
    }
    const auto host2732 = find("host/2732/2048"), host1080 = find("host/1920/1080"), host720 = find("host/1280/720");
    const auto peer2732 = find("peer/2732/2048"), peer1080 = find("peer/1920/1080"), peer720 = find("peer/1280/720");
    const auto x2732 = find("x265/2732/2048"), x1080 = find("x265/1920/1080"), x720 = find("x265/1280/720");
    if (host2732) line("2732x2048@60 frames delivered a second", host2732->fps, " fps", host2732->fps >= 59, ">= 59");
    if (host2732) line("2732x2048@60 capture to last datagram p95", host2732->p95, " ms", host2732->p95 <= 25, "<= 25 ms");
    if (host1080) line("1080p60 frames delivered a second", host1080->fps, " fps", host1080->fps >= 59, ">= 59");
    const auto gnome1080 = find("pipewire/1920/1080"), gnome720 = find("pipewire/1280/720");
    if (gnome1080)
        line("1080p60 frames delivered a second (PipeWire)", gnome1080->fps, " fps", gnome1080->fps >= 59, ">= 59");
    // Ours over the other's, of one figure, against the largest ratio it may reach.
    auto ratio = [&](const char* what, const std::optional<Figures>& ours, const std::optional<Figures>& other,
                     double Figures::*figure, double goal, bool strictlyBelow) {
        if (!ours || !other || (*other).*figure <= 0) return;
        const double value = (*ours).*figure / (*other).*figure;
        char limit[32];
        std::snprintf(limit, sizeof limit, "%s %gx", strictlyBelow ? "<" : "<=", goal);
        line(what, value, "x", strictlyBelow ? value < goal : value <= goal, limit);
    };
    ratio("2732x2048@60 CPU per frame against the peer's", host2732, peer2732, &Figures::cpuMsPerFrame, 0.6, false);
    ratio("1080p60 CPU per frame against the peer's", host1080, peer1080, &Figures::cpuMsPerFrame, 0.6, false);
    ratio("720p60 CPU per frame against the peer's", host720, peer720, &Figures::cpuMsPerFrame, 0.8, false);
    ratio("720p60 CPU per frame against 1080p60's", host720, host1080, &Figures::cpuMsPerFrame, 1, true);
    ratio("2732x2048@60 capture to last datagram p95 / encoder's p95", host2732, x2732, &Figures::p95, 1.2, false);
    ratio("1080p60 capture to last datagram p95 / encoder's p95", host1080, x1080, &Figures::p95, 1.2, false);
    ratio("720p60 capture to last datagram p95 / encoder's p95", host720, x720, &Figures::p95, 1.2, false);
    // The GNOME path against the encoder on that path's own pictures.
    const auto xpw1080 = find("x265pw/1920/1080"), xpw720 = find("x265pw/1280/720");
    ratio("1080p60 PipeWire capture to last datagram p95 / encoder's", gnome1080, xpw1080, &Figures::p95, 1.2, false);
    ratio("720p60 PipeWire capture to last datagram p95 / encoder's", gnome720, xpw720, &Figures::p95, 1.2, false);
}

}  // namespace

BENCHMARK(host)->Args({2732, 2048})->Args({1920, 1080})->Args({1280, 720})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(first)->Args({2732, 2048})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(x265)->Args({2732, 2048})->Args({1920, 1080})->Args({1280, 720})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(x265pw)->Args({1920, 1080})->Args({1280, 720})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(pipewire)->Args({1920, 1080})->Args({1280, 720})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(peer)->Args({2732, 2048})->Args({1920, 1080})->Args({1280, 720})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
    // Sessions start their display helper as this program.
    if (argc >= 2 && std::string(argv[1]) == "--display-helper")
        vorlane::VirtualDisplay::runHelper(std::vector<std::string>(argv + 2, argv + argc));
    // As the host does, before any thread starts.
    platform::memory::configureHeap();
    // Displays of this run only, and no network but loopback.
    const auto registry = std::filesystem::temp_directory_path() / ("tessary-bench-pipeline-" + std::to_string(getpid()));
    std::filesystem::create_directories(registry);
    setenv("TESSARY_DISPLAY_REGISTRY", registry.c_str(), 1);
    unsetenv("TESSARY_DISPLAY_BACKEND");
    setenv("TESSARY_ECHO_SERVICES", "127.0.0.1:3478", 1);
    setenv("TESSARY_GATEWAY", "127.0.0.1", 1);

    static std::vector<std::string> defaults = {"--benchmark_repetitions=3", "--benchmark_enable_random_interleaving=true"};
    std::vector<char*> args(argv, argv + argc);
    for (std::size_t i = 0; i < defaults.size(); ++i) args.insert(args.begin() + 1 + static_cast<long>(i), defaults[i].data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    // The sessions' log lines go to standard output; they are sent to a file
    // instead, and the figures to what standard output was.
    const int figuresFd = ::dup(STDOUT_FILENO);
    const auto logPath = std::filesystem::temp_directory_path() / "tessary-bench-pipeline.log";
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (figuresFd < 0 || logFd < 0 || ::dup2(logFd, STDOUT_FILENO) < 0) return 1;
    ::close(logFd);
    std::FILE* figures = ::fdopen(figuresFd, "w");
    std::ofstream figuresStream("/dev/fd/" + std::to_string(figuresFd));
    std::fprintf(figures, "the sessions' log: %s\n", logPath.c_str());
    std::fflush(figures);
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
    reporter.SetOutputStream(&figuresStream);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    figuresStream.flush();
    printGoals(figures);
    std::fflush(figures);
    sharedDesktop().reset();
    std::error_code ignored;
    std::filesystem::remove_all(registry, ignored);
    return 0;
}
