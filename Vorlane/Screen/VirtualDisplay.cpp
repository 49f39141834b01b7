/*
 * Runs the child process around one display: it makes the display from its arguments, reports
 * READY, then answers mode requests until its input ends or a signal arrives. An input thread and
 * a signal thread push into one queue, and the main thread alone touches the display, so mode
 * changes and the teardown cannot overlap. The signals must be blocked before the threads start,
 * and the display released before the process exits, since _exit runs no destructors.
 */
#include "Vorlane/Screen/VirtualDisplay.hpp"

#include "Platform/Display/Display.hpp"
#include "Platform/System/Process.hpp"
#include "Vorlane/Server/Log.hpp"

#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <variant>

namespace vorlane {
namespace {

// The whole text must be a number: "12a", an empty text and a value too large for T all give
// nothing. from_chars takes no leading plus sign, so one is removed first; for an unsigned T it
// refuses a minus sign.
template <typename T>
std::optional<T> decimal(const std::string& text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    T value{};
    const auto* end = digits.data() + digits.size();
    auto [p, ec] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || ec != std::errc() || p != end) return std::nullopt;
    return value;
}

// Flushed at once, because output to a pipe is otherwise held in the buffer and the host would
// wait for its answer.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Runs no destructors, so a caller that holds a display must release it first.
[[noreturn]] void fail() {
    say("FAILED");
    std::fflush(stdout);
    _exit(1);
}

// The helper's main loop serves these one after another, in the order read.
struct EndOfInput {};
using Event = std::variant<VirtualDisplay::ModeRequest, EndOfInput>;

class EventQueue {
public:
    void push(Event event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        ready_.notify_one();
    }
    // The next event, or nothing when none came within `timeout`.
    std::optional<Event> pop(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return !events_.empty(); })) return std::nullopt;
        Event event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
};

// A read may end in the middle of a line, so the rest stays in the buffer: "MODE 19" followed by
// "20 1080 60" and a newline yields one request for a width of 1920. Lines that parseMode()
// refuses are dropped without an answer, as is text left without a newline when the input ends.
void readInput(EventQueue& queue) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0, newline;
        while ((newline = buffer.find('\n', start)) != std::string::npos) {
            const std::string line = platform::repairUtf8(std::string_view(buffer).substr(start, newline - start));
            start = newline + 1;
            if (auto request = VirtualDisplay::parseMode(line)) queue.push(*request);
        }
        buffer.erase(0, start);
    }
    queue.push(EndOfInput{});
}

}  // namespace

std::int64_t makeEven(std::int64_t value) { return value < 3 ? 2 : value & ~std::int64_t{1}; }

// Sizes are not limited here; applyMode() does that. "MODE 1920 1080 60 1" turns hiDPI off, while
// any other fifth word, or none, leaves it on. Further words are ignored.
std::optional<VirtualDisplay::ModeRequest> VirtualDisplay::parseMode(const std::string& line) {
    const auto words = platform::splitWords(line);
    if (words.size() < 4 || words[0] != "MODE") return std::nullopt;
    const auto width = decimal<std::int64_t>(words[1]);
    const auto height = decimal<std::int64_t>(words[2]);
    const auto fps = decimal<std::int64_t>(words[3]);
    if (!width || !height || !fps) return std::nullopt;
    return ModeRequest{*width, *height, *fps, !(words.size() >= 5 && words[4] == "1")};
}

bool VirtualDisplay::activateHiDPIMode() {
    // Our displays take the backing scale together with the mode, so the
    // two-to-one mode is either in force now or will not come about.
    return display->isHiDPI();
}

std::string VirtualDisplay::applyMode(const ModeRequest& request) {
    const std::int64_t w = makeEven(request.width), h = makeEven(request.height);
    // Checked before the casts to int, which a larger 64-bit value would not survive. The stored
    // size changes after a successful apply(), so a refused request leaves it as it was.
    if (w > largestSide || h > largestSide) return "FAILED";
    if (!display->apply(static_cast<int>(w), static_cast<int>(h), static_cast<double>(request.fps), request.hiDPI))
        return "FAILED";
    pixelWidth = w;
    pixelHeight = h;
    return "OK " + std::to_string(display->displayID());
}

void VirtualDisplay::runHelper(const std::vector<std::string>& arguments) {
    // Signals that end the helper reach the main loop, so the display is
    // taken down properly; standard error is the null device already.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    // Threads inherit this mask, so the ones started below leave the signals pending for
    // sigwait(), which needs them blocked.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // A host that went away closes our input too; until we read that, a
    // write to it must fail rather than kill us before the display is down.
    std::signal(SIGPIPE, SIG_IGN);

    if (arguments.size() < 5) fail();
    const auto width = decimal<std::int64_t>(arguments[1]);
    const auto height = decimal<std::int64_t>(arguments[2]);
    const auto fps = decimal<std::int64_t>(arguments[3]);
    const auto serial = decimal<std::uint32_t>(arguments[4]);
    constexpr auto limit32 = std::numeric_limits<std::int32_t>::max();
    if (!width || !height || !fps || !serial || *width > limit32 || *height > limit32 ||
        *width < std::numeric_limits<std::int32_t>::min() || *height < std::numeric_limits<std::int32_t>::min())
        fail();
    const bool hiDPI = !(arguments.size() >= 6 && arguments[5] == "1");

    VirtualDisplay helper;
    const std::int64_t w = makeEven(*width), h = makeEven(*height);
    platform::Display::Parameters parameters;
    parameters.name = arguments[0];
    parameters.pixelWidth = static_cast<int>(w);
    parameters.pixelHeight = static_cast<int>(h);
    // Leaves room for later, larger requests: a first width of 1920 still declares 8192, while one
    // of 10000 declares 10000.
    parameters.maxPixelsWide = static_cast<int>(w <= largestSide ? largestSide : w);
    parameters.maxPixelsHigh = static_cast<int>(h <= largestSide ? largestSide : h);
    parameters.widthMillimetres = static_cast<double>(w) / pixelsPerMillimetre;
    parameters.heightMillimetres = static_cast<double>(h) / pixelsPerMillimetre;
    parameters.vendor = vendorID;
    parameters.product = productID;
    parameters.serial = *serial;
    parameters.hidden = arguments.size() >= 7 && arguments[6] == "hidden";
    helper.display = platform::Display::create(parameters);
    if (!helper.display) fail();
    if (!helper.display->apply(static_cast<int>(w), static_cast<int>(h), static_cast<double>(*fps), hiDPI)) {
        helper.display.reset();
        fail();
    }
    helper.pixelWidth = w;
    helper.pixelHeight = h;
    // Standard output carries the line protocol; the log line goes to the
    // host's standard error.
    if (const auto problem = helper.display->desktopProblem())
        logToStandardError("virtual display: no desktop on the display (" + *problem + ")");
    const bool inForce = hiDPI && helper.activateHiDPIMode();
    // Sent before the input thread starts, so no answer to a request can come ahead of it. The
    // last field tells whether two-to-one scaling was both asked for and obtained.
    say("READY " + std::to_string(helper.display->displayID()) + " " + (inForce ? "1" : "0"));

    EventQueue queue;
    // Both detached threads refer to the local queue. It outlives them because this function
    // leaves through _exit instead of returning.
    std::thread([&queue] { readInput(queue); }).detach();
    std::thread([&queue, ending] {
        int signalNumber = 0;
        sigwait(&ending, &signalNumber);
        // The same event as a closed input, so requests already queued are answered before the
        // helper ends.
        queue.push(EndOfInput{});
    }).detach();

    // A desktop that ends leaves the display streaming, emptier: said once.
    bool desktopEndSaid = false;
    for (;;) {
        // The timeout sets how often the desktop is looked at: after 500 ms without an event.
        const auto event = queue.pop(std::chrono::milliseconds(500));
        if (!event) {
            if (!desktopEndSaid && helper.display->desktopEnded()) {
                logToStandardError("virtual display: its desktop ended; the display streams on without it");
                desktopEndSaid = true;
            }
            continue;
        }
        if (std::holds_alternative<EndOfInput>(*event)) break;
        say(helper.applyMode(std::get<ModeRequest>(*event)));
    }
    // The display goes with the helper.
    helper.display.reset();
    std::fflush(stdout);
    _exit(0);
}

}  // namespace vorlane
