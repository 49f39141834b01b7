#include "Vorlane/Screen/DisplayAgent.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/System/Process.hpp"
#include "Vorlane/Screen/VirtualDisplay.hpp"
#include "Vorlane/Server/Log.hpp"

#include <charconv>
#include <random>
#include <thread>

namespace vorlane {
namespace {

using namespace std::chrono_literals;

std::uint32_t drawSerial() {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> pick(1, 0xFFFFFFFFu);
    return pick(device);
}

std::optional<std::uint32_t> decimalUInt32(const std::string& text) {
    std::uint32_t value = 0;
    const auto* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || p != end) return std::nullopt;
    return value;
}

}  // namespace

std::unique_ptr<DisplayAgent> DisplayAgent::make(const std::string& name, int pixelWidth, int pixelHeight, int fps,
                                                 int scale) {
    return make(name, pixelWidth, pixelHeight, fps, scale, Settings{});
}

std::unique_ptr<DisplayAgent> DisplayAgent::make(const std::string& name, int pixelWidth, int pixelHeight, int fps,
                                                 int scale, const Settings& settings) {
    std::string executable = settings.executable;
    if (executable.empty()) {
        const auto own = platform::Process::ownExecutable();
        if (!own) return nullptr;
        executable = *own;
    }
    const int w = static_cast<int>(makeEven(pixelWidth)), h = static_cast<int>(makeEven(pixelHeight));
    const std::uint32_t serial = drawSerial();

    platform::Process::Options options;
    options.pipeInput = true;
    options.pipeOutput = true;
    // The helper's few log lines (its output is the line protocol).
    options.inheritStandardError = true;
    std::string error;
    std::vector<std::string> arguments = {"--display-helper",    name, std::to_string(w), std::to_string(h),
                                          std::to_string(fps),   std::to_string(serial), scale == 1 ? "1" : "2"};
    if (settings.hidden) arguments.emplace_back("hidden");
    auto process = platform::Process::spawn(executable, arguments, options, error);
    if (!process) {
        log("virtual display: could not start the helper: " + error);
        return nullptr;
    }
    auto output = std::make_unique<platform::LineReader>(process->releaseOutputFd());

    const auto first = output->next(settings.readyTimeout);
    const auto words = first ? platform::splitWords(*first) : std::vector<std::string>{};
    const auto id = words.size() >= 3 && words[0] == "READY" ? decimalUInt32(words[1]) : std::nullopt;
    if (!id) {
        log("virtual display: the system refused " + std::to_string(w) + "x" + std::to_string(h) + " @ " +
            std::to_string(fps) + " Hz");
        process->closeInput();
        process->end(500ms);
        return nullptr;
    }

    std::unique_ptr<DisplayAgent> agent(new DisplayAgent());
    agent->displayID_ = *id;
    agent->isHiDPI_ = words[2] == "1";
    agent->pixelWidth_ = w;
    agent->pixelHeight_ = h;
    agent->serial_ = serial;
    agent->process = std::move(process);
    agent->output = std::move(output);
    agent->settings_ = settings;
    return agent;
}

DisplayAgent::~DisplayAgent() { stop(); }

int DisplayAgent::pixelWidth() const {
    std::lock_guard lock(modeLock);
    return pixelWidth_;
}

int DisplayAgent::pixelHeight() const {
    std::lock_guard lock(modeLock);
    return pixelHeight_;
}

bool DisplayAgent::isHiDPI() const {
    std::lock_guard lock(modeLock);
    return isHiDPI_;
}

std::vector<std::string> DisplayAgent::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = output->next(std::max(left, 0ms));
        if (!line) {
            // Count this request's answer as owed only while the helper can
            // still write one.
            if (!output->ended()) ++abandoned;
            return {};
        }
        if (abandoned > 0) {
            --abandoned;
            continue;
        }
        return platform::splitWords(*line);
    }
}

bool DisplayAgent::resize(int pixelWidth, int pixelHeight, int fps, int scale) {
    std::lock_guard lock(requestLock);
    if (stopped || !process->isRunning()) return false;
    const int w = static_cast<int>(makeEven(pixelWidth)), h = static_cast<int>(makeEven(pixelHeight));

    // Late answers that have come in already go before the new request.
    while (abandoned > 0 && output->next(0ms)) --abandoned;
    if (!process->write("MODE " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(fps) + " " +
                        (scale == 1 ? "1" : "2") + "\n"))
        return false;
    const auto words = readLine(settings_.modeTimeout);
    if (words.size() < 2 || words[0] != "OK") return false;

    {
        std::lock_guard state(modeLock);
        pixelWidth_ = w;
        pixelHeight_ = h;
    }
    const std::uint32_t id = currentDisplayID().value_or(displayID_);
    bool hiDPI = false;
    if (scale == 1) settleAt1x(id, w, h);
    else hiDPI = settleAt2x(id, w, h);
    std::lock_guard state(modeLock);
    isHiDPI_ = hiDPI;
    return true;
}

bool DisplayAgent::stop() {
    std::lock_guard lock(requestLock);
    if (stopped) return !currentDisplayID();
    stopped = true;
    process->closeInput();

    const auto deadline = std::chrono::steady_clock::now() + settings_.stopTimeout;
    while (process->isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // A helper that ignores the end of its input is ended, hard if it must
    // be, and always reaped.
    if (process->isRunning()) process->end(1000ms);

    for (;;) {
        if (!currentDisplayID()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

std::optional<std::uint32_t> DisplayAgent::currentDisplayID() const {
    return platform::DisplayRegistry::find(VirtualDisplay::vendorID, serial_);
}

std::vector<std::uint32_t> DisplayAgent::onlineDisplays() { return platform::DisplayRegistry::online(32); }

void DisplayAgent::settleAt1x(std::uint32_t displayID, int pixelWidth, int pixelHeight) {
    // Our displays take the scale with the mode; there is no other mode to
    // configure here, so settling is waiting until the display shows it.
    for (int check = 0; check < 10; ++check) {
        const auto d = platform::DisplayRegistry::describe(displayID);
        if (d && d->pixelWidth == pixelWidth && d->pixelHeight == pixelHeight && d->pointWidth == pixelWidth) return;
        std::this_thread::sleep_for(100ms);
    }
}

bool DisplayAgent::settleAt2x(std::uint32_t displayID, int pixelWidth, int pixelHeight) {
    int otherScale = 0;
    for (int check = 0; check < 25; ++check) {
        const auto d = platform::DisplayRegistry::describe(displayID);
        if (d && d->pixelWidth == pixelWidth && d->pixelHeight == pixelHeight) {
            if (d->pointWidth == pixelWidth / 2) return true;
            // No mode of this size at half the points is listed for our
            // displays, so a display stuck at another scale stays there.
            if (++otherScale > 7) return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

}  // namespace vorlane
