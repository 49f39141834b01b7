// A day of use, shortened: the real host with its own display, a page that
// keeps scrolling on it and a private sound server, and a paired client that
// stays a minute at a time (asking for the sound, offering its microphone,
// dropping 10 % of the datagrams it receives, copying to the host every 10 s
// a text, a picture and a small folder in turn, and fetching the texts and
// pictures copied on the host's display every 10 s), while a second display of the same device joins and
// leaves within each minute. Each minute prints the frames delivered and
// lost (and of the lost, those thrown away waiting for a keyframe after a
// frame that could not be completed, with the keyframe requests), the
// freezes the client saw while the page scrolled (a picture over 100 ms
// after the one before, keyframes aside), the stalls the host's own
// two-second figures show (windows with under half the frame rate sent),
// how many of the minute's six copies each way arrived byte for byte, the sound the client
// missed, and the host's resident memory and open descriptors; at the end
// the figures are checked against the goals.
//
// TESSARY_SOAK_MINUTES sets the length (30 by default; 0 leaves the soak
// out). It takes no benchmark options. Exit status 1 when a
// goal is missed: frames lost above TESSARY_SOAK_LOSS_PERCENT (0.1 by
// default), freezes above TESSARY_SOAK_FREEZES a minute (0 by default), a
// copy either way that did not arrive, memory growing by more than
// TESSARY_SOAK_MEMORY_GROWTH_MB (16 by default) or descriptors by more than 8
// after the first minute, or a minute with no frames at all.

#include "Platform/Display/DisplayRegistry.hpp"
#include "Vorlane/Sound/MicrophoneDriver.hpp"
#include "bench/ScrollingPage.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/Pictures.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/SoundServer.hpp"
#include "tests/support/XClip.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tessary_test::HostProcess;

double setting(const char* name, double fallback) {
    const char* text = std::getenv(name);
    const double value = text ? std::atof(text) : 0;
    return value > 0 ? value : fallback;
}

// Resident memory in MB and open descriptors of a process.
double residentMB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}
int openDescriptors(pid_t pid) {
    std::error_code error;
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++n;
    return n;
}

// The last value of `name=` at the start of a word.
long long field(const std::string& text, const std::string& name) {
    const std::regex pattern("(^|[\\s])" + name + "=(-?[0-9]+)");
    long long last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        last = std::atoll((*it)[2].str().c_str());
    return last;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr int copiesAMinute = 6;  // each way, 10 s apart
constexpr double copyEvery = 10;

// What the client copies in slot `slot` of minute `minute`: a text, a
// picture and a small folder in turn, each with content of that minute and
// slot (the host keeps only the newest copy, so names may repeat).
fs::path copyFor(int minute, int slot, const fs::path& folder) {
    const std::string tag = std::to_string(minute) + "-" + std::to_string(slot);
    const auto made = folder / ("copy-" + tag);
    const std::string mark = "minute " + std::to_string(minute) + ", copy " + std::to_string(slot) + " of the soak";
    switch (slot % 3) {
    case 2: {
        fs::create_directories(made / "docs");
        std::ofstream(made / "docs" / "notes.txt") << mark << "\n";
        std::ofstream(made / "readme.txt") << mark << " (folder)\n";
        return made;
    }
    case 1: {
        const auto picture = made.string() + ".png";
        const int n = minute * copiesAMinute + slot;
        const auto png = tessary_test::pngOf(64 + n % 64, 48, static_cast<std::uint8_t>(n * 7));
        std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        return picture;
    }
    default: {
        const auto text = made.string() + ".txt";
        std::ofstream(text) << mark << "\n";
        return text;
    }
    }
}

// What is copied on the host's display in slot `slot` of minute `minute`,
// under its target: a text and a picture in turn, each distinct.
std::pair<std::vector<std::uint8_t>, std::string> hostCopyFor(int minute, int slot) {
    const int n = minute * copiesAMinute + slot;
    if (slot % 2 == 1) return {tessary_test::pngOf(40 + n % 40, 30, static_cast<std::uint8_t>(n * 11)), "image/png"};
    const std::string text = "the host's copy " + std::to_string(slot) + " of minute " + std::to_string(minute) + "\n";
    return {std::vector<std::uint8_t>(text.begin(), text.end()), "UTF8_STRING"};
}

// Whether a file under `folder` holds exactly `bytes`.
bool holds(const fs::path& folder, const std::vector<std::uint8_t>& bytes) {
    const std::string want(bytes.begin(), bytes.end());
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file() && readAll(it->path()) == want) return true;
    return false;
}

// Whether every file of `sent` arrived, byte for byte, somewhere under `home`
// (where the host keeps what the client copies).
bool arrived(const fs::path& sent, const fs::path& home) {
    std::vector<fs::path> files;
    if (fs::is_directory(sent)) {
        for (const auto& e : fs::recursive_directory_iterator(sent))
            if (e.is_regular_file()) files.push_back(e.path());
    } else {
        files.push_back(sent);
    }
    std::error_code error;
    for (const auto& file : files) {
        const std::string want = readAll(file);
        bool found = false;
        for (auto it = fs::recursive_directory_iterator(home, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error))
            if (it->is_regular_file() && it->path().filename() == file.filename() && readAll(it->path()) == want) {
                found = true;
                break;
            }
        if (!found) return false;
    }
    return true;
}

// Reads the host's output while time passes, so that its log never fills
// the pipe (a host blocked writing its log would stall).
void keepReading(HostProcess& host, double seconds) {
    if (seconds > 0) host.waitForOutput("\x01", seconds);
}

// Waits for a client run's end (its last line) while reading the host.
int finish(HostProcess& client, HostProcess& host, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!client.waitForOutput(" resent=", 0.2) && std::chrono::steady_clock::now() < deadline) keepReading(host, 0.3);
    return client.wait(10);
}

int sessionsStopped(const std::string& said) {
    int n = 0;
    for (auto at = said.find("session stopped"); at != std::string::npos; at = said.find("session stopped", at + 1)) ++n;
    return n;
}

struct Minute {
    long long frames = 0;
    long long lost = 0;
    long long skipped = 0;           // of the lost, thrown away waiting for a keyframe
    long long keyframeRequests = 0;  // the client's, after frames it could not complete
    int freezes = 0;                 // while the page scrolled, keyframes aside
    long long longestFreezeMs = 0;
    int fetched = 0;                 // of the host's copies, those that reached the client byte for byte
    int stalls = 0;     // two-second windows with under half the frame rate sent, once streaming
    int soundGaps = 0;  // two-second windows with under 45 of the 50 sound packets a second, once sounding
    long long microphonePackets = 0;
    int copied = 0;  // of the client's copies, those that reached the host byte for byte
    bool secondStreamed = false;
    double soundMissedSeconds = 0;
    double memoryMB = 0;
    int descriptors = 0;
    double load = 0;  // the machine's one-minute load average at the minute's end
};

}  // namespace

int main() {
    if (const char* asked = std::getenv("TESSARY_SOAK_MINUTES"); asked && std::string_view(asked) == "0") {
        std::puts("soak: left out (TESSARY_SOAK_MINUTES=0)");
        return 0;
    }
    const int minutes = static_cast<int>(setting("TESSARY_SOAK_MINUTES", 30));
    const double lossGoal = setting("TESSARY_SOAK_LOSS_PERCENT", 0.1);
    const double memoryGrowthGoal = setting("TESSARY_SOAK_MEMORY_GROWTH_MB", 16);
    const char* freezesText = std::getenv("TESSARY_SOAK_FREEZES");
    const int freezeGoal = freezesText ? std::atoi(freezesText) : 0;
    constexpr int asked = 30;  // frames a second the client asks for
    if (!tessary_test::SoundServer::available() || std::system("command -v Xvfb >/dev/null 2>&1") != 0 ||
        std::system("command -v xclip >/dev/null 2>&1") != 0) {
        std::puts("soak: skipped, pulseaudio, Xvfb or xclip is not installed");
        return 0;
    }
    tessary_test::ScratchFolder folder;
    tessary_test::SoundServer sound(vorlane::MicrophoneDriver::pulseDevicesText());
    if (!sound.running()) {
        std::printf("soak: the sound server did not start: %s\n", sound.failure().c_str());
        return 1;
    }
    const auto registry = folder / "displays";
    fs::create_directories(registry);
    setenv("TESSARY_DISPLAY_REGISTRY", registry.c_str(), 1);
    const auto home = folder / "home";
    const std::string port = tessary_test::freeUdpPort();
    const std::map<std::string, std::string> environment = {{"TESSARY_DISPLAY_REGISTRY", registry.string()},
                                                            {"TESSARY_ECHO_SERVICES", "127.0.0.1:3478"},
                                                            {"TESSARY_GATEWAY", "127.0.0.1"}};
    HostProcess host({"--store-dir", (folder / "store").string(), "--port", port}, home, environment);
    if (!host.waitForOutput("listening on UDP " + port, 30)) {
        std::printf("soak: the host did not start:\n%s\n", host.output().c_str());
        return 1;
    }
    std::string said;
    const auto link = tessary_test::pairingLink(folder / "store", home, &said);
    if (!link) {
        std::printf("soak: pairing failed: %s\n", said.c_str());
        return 1;
    }
    const auto microphone = folder / "microphone.wav";
    [[maybe_unused]] const int toned =
        std::system(("sox -q -n -r 48000 -c 2 '" + microphone.string() + "' synth 2 sine 330 vol 0.3").c_str());
    const auto client = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port, "--keys", (folder / "keys").string(),
                                              "--size", "1280x720", "--fps", std::to_string(asked)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<HostProcess>(arguments, home, environment,
                                             tessary_test::hostExecutable().parent_path() / "tessary-test-client");
    };

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Sound both ways: a tone plays on the default output, and an app records
    // from the virtual microphone, so the host asks for the client's.
    const auto tone = folder / "tone.wav";
    [[maybe_unused]] const int made =
        std::system(("sox -q -n -r 48000 -c 2 -b 16 '" + tone.string() + "' synth 59 sine 440 vol 0.3").c_str());
    const pid_t recorder = sound.start({"/bin/sh", "-c",
                                        "exec parec -d TessaryMicrophone_UID.source --latency-msec=20 --format=s16le "
                                        "--rate=48000 --channels=2 > /dev/null"});
    std::printf("minute  frames  lost  lost%%  skipped  key-asks  freezes  longest-ms  stalls  copy  fetch  second  "
                "sound-missed-s  sound-gaps  mic-packets  host-MB  host-fds  load\n");
    std::vector<Minute> figures;
    for (int minute = 0; minute < minutes; ++minute) {
        Minute m;
        // The minute before has ended: its displays are gone first.
        for (int tries = 0; tries < 100 && !platform::DisplayRegistry::online().empty(); ++tries) keepReading(host, 0.1);
        const std::size_t hostSaidBefore = host.output().size();
        std::vector<fs::path> copies;
        for (int slot = 0; slot < copiesAMinute; ++slot) copies.push_back(copyFor(minute, slot, folder.path()));
        const auto fetchedInto = folder / ("from-host-" + std::to_string(minute));
        fs::create_directories(fetchedInto);
        std::vector<std::string> arguments = {"--seconds", "58", "--drop", "10", "--audio-out", (folder / "heard.wav").string(),
                                              "--clipboard-every", std::to_string(static_cast<int>(copyEvery)),
                                              "--clipboard-out", fetchedInto.string()};
        for (const auto& copy : copies) arguments.insert(arguments.end(), {"--clipboard-send-file", copy.string()});
        if (minute == 0) arguments.insert(arguments.end(), {"--link", *link});
        if (fs::exists(microphone)) arguments.insert(arguments.end(), {"--microphone", microphone.string()});
        const auto began = std::chrono::steady_clock::now();
        auto first = client(arguments);
        const pid_t player = sound.start({"paplay", tone.string()});
        // The page goes on this minute's display once its capture runs, never
        // on one of the minute before, whose X server may be ending.
        std::unique_ptr<tessary_bench::ScrollingPage> page;
        tessary_test::XDisplayAccess access;
        for (int tries = 0; tries < 300 && !page; ++tries) {
            if (host.output().find("capture started", hostSaidBefore) != std::string::npos)
                for (const auto id : platform::DisplayRegistry::online()) {
                    const auto shown = platform::DisplayRegistry::describe(id);
                    if (!page && shown && !shown->xDisplay.empty()) {
                        page = tessary_bench::ScrollingPage::start(id, 6, std::chrono::microseconds(33'333));
                        access = {shown->xDisplay, shown->authFile};
                    }
                }
            if (!page) keepReading(host, 0.1);
        }
        const bool drawing = page != nullptr;
        // Seconds since the client started: freezes count from a second after
        // the page began until it stops.
        const auto sinceBegan = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        };
        const double drawnFrom = sinceBegan() + 1;
        // The host keeps only the newest copy it received, so each is looked
        // for while time passes; the second display's run ends meanwhile.
        std::vector<bool> copyArrived(copies.size(), false);
        std::unique_ptr<HostProcess> second;
        int secondStatus = -1;
        const auto watch = [&](double until) {
            do {
                keepReading(host, 0.25);
                for (std::size_t i = 0; i < copies.size(); ++i)
                    if (!copyArrived[i]) copyArrived[i] = arrived(copies[i], home);
                if (second && secondStatus < 0 && second->waitForOutput(" resent=", 0.01)) secondStatus = second->wait(10);
            } while (sinceBegan() < until);
        };
        // The host's copies fall between the client's (made from its
        // admission on, 10 s apart), so that neither hides the other.
        std::vector<std::vector<std::uint8_t>> hostCopies;
        std::unique_ptr<tessary_test::XClipCopy> copied;
        double drawnUntil = 0;
        for (int slot = 0; slot < copiesAMinute; ++slot) {
            const double at = 4 + copyEvery * slot;
            if (at > 20 && !second) {
                watch(20);
                second = client({"--second-display", "--seconds", "15", "--size", "640x360"});
            }
            if (at > 50 && drawnUntil == 0) {
                // The page stops drawing before the session (and its display) ends.
                watch(50);
                page.reset();
                drawnUntil = sinceBegan();
            }
            watch(at);
            auto [bytes, target] = hostCopyFor(minute, slot);
            // The new copy takes the display's clipboard from the one before.
            if (drawing) copied = std::make_unique<tessary_test::XClipCopy>(access, bytes, target);
            hostCopies.push_back(std::move(bytes));
        }
        if (drawnUntil == 0) {
            page.reset();
            drawnUntil = sinceBegan();
        }
        const double runsUntil = sinceBegan() + 90;
        while (!first->waitForOutput(" resent=", 0.2) && sinceBegan() < runsUntil) watch(0);
        watch(0);
        const int status = first->wait(10);
        if (secondStatus < 0) secondStatus = finish(*second, host, 60);
        m.secondStreamed = secondStatus == 0 && field(second->output(), "frames") > 0;
        copied.reset();
        tessary_test::SoundServer::end(player);
        // Both sessions have stopped before the host is measured.
        for (int tries = 0; tries < 100; ++tries) {
            const std::string said = host.output().substr(hostSaidBefore);
            if (sessionsStopped(said) >= 2) break;
            keepReading(host, 0.1);
        }
        const std::string out = first->output();
        m.frames = field(out, "frames");
        m.lost = std::max(0LL, field(out, "lost"));
        m.skipped = field(out, "skipped");
        m.keyframeRequests = field(out, "keyframe-requests");
        const std::regex freezeLine("freeze ([0-9]+) ms at ([0-9.]+) s");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), freezeLine); it != std::sregex_iterator(); ++it) {
            const double at = std::atof((*it)[2].str().c_str());
            if (at < drawnFrom || at > drawnUntil) continue;
            ++m.freezes;
            m.longestFreezeMs = std::max(m.longestFreezeMs, std::atoll((*it)[1].str().c_str()));
        }
        m.fetched = static_cast<int>(std::count_if(hostCopies.begin(), hostCopies.end(),
                                                   [&](const auto& bytes) { return holds(fetchedInto, bytes); }));
        const std::regex audioLine("audio packets=[0-9]+ frames=([0-9]+)");
        std::smatch audio;
        const long long audioFrames = std::regex_search(out, audio, audioLine) ? std::atoll(audio[1].str().c_str()) : 0;
        const std::regex microphoneLine("microphone packets=([0-9]+)");
        std::smatch sent;
        m.microphonePackets = std::regex_search(out, sent, microphoneLine) ? std::atoll(sent[1].str().c_str()) : 0;
        m.soundMissedSeconds = std::max(0.0, 58.0 - static_cast<double>(audioFrames) / 48000.0);
        const std::string hostSaid = host.output().substr(hostSaidBefore);
        // The host's two-second figures: frames sent and sound packets a second.
        const std::regex windowLine("sent ([0-9]+) fps[^\n]*?(, sound ([0-9]+) packets/s)?\n");
        bool streaming = false, sounding = false;
        for (auto it = std::sregex_iterator(hostSaid.begin(), hostSaid.end(), windowLine); it != std::sregex_iterator(); ++it) {
            const int fps = std::atoi((*it)[1].str().c_str());
            if (fps >= asked / 2) streaming = true;
            else if (streaming) ++m.stalls;
            if ((*it)[2].matched) {
                const int packets = std::atoi((*it)[3].str().c_str());
                if (packets >= 45) sounding = true;
                else if (sounding) ++m.soundGaps;
            }
        }
        m.copied = static_cast<int>(std::count(copyArrived.begin(), copyArrived.end(), true));
        m.memoryMB = residentMB(host.pid());
        std::ifstream("/proc/loadavg") >> m.load;
        m.descriptors = openDescriptors(host.pid());
        const double lostShare = m.frames + m.lost > 0 ? 100.0 * static_cast<double>(m.lost) / static_cast<double>(m.frames + m.lost) : 0;
        const auto ofSix = [](int n) { return std::to_string(n) + "/" + std::to_string(copiesAMinute); };
        std::printf("%6d  %6lld  %4lld  %5.2f  %7lld  %8lld  %7d  %10lld  %6d  %4s  %5s  %6s  %14.1f  %10d  %11lld  %7.1f  %8d  %4.1f%s\n",
                    minute + 1, m.frames, m.lost, lostShare, m.skipped, m.keyframeRequests, m.freezes, m.longestFreezeMs,
                    m.stalls, ofSix(m.copied).c_str(), ofSix(m.fetched).c_str(), m.secondStreamed ? "yes" : "NO",
                    m.soundMissedSeconds, m.soundGaps, m.microphonePackets, m.memoryMB, m.descriptors, m.load,
                    status == 0 ? "" : "  (client run failed)");
        std::fflush(stdout);
        if (!drawing) std::printf("        (no page could be drawn on the session's display)\n");
        if (status != 0 || std::getenv("TESSARY_SOAK_VERBOSE")) {
            const std::string tail = hostSaid.substr(hostSaid.size() > 3000 ? hostSaid.size() - 3000 : 0);
            std::printf("%s\nthe host's last lines:\n%s\n", out.c_str(), tail.c_str());
        }
        figures.push_back(m);
    }
    tessary_test::SoundServer::end(recorder);
    host.sendSignal(SIGTERM);
    const int hostStatus = host.wait(20);

    long long frames = 0, lost = 0;
    int copiesArrived = 0, fetchesArrived = 0;
    bool everyMinuteStreamed = true, everySecondDisplay = true;
    int mostFreezes = 0;
    for (const auto& m : figures) {
        frames += m.frames;
        lost += m.lost;
        copiesArrived += m.copied;
        fetchesArrived += m.fetched;
        mostFreezes = std::max(mostFreezes, m.freezes);
        everyMinuteStreamed = everyMinuteStreamed && m.frames > 0;
        everySecondDisplay = everySecondDisplay && m.secondStreamed;
    }
    const double lostShare = frames + lost > 0 ? 100.0 * static_cast<double>(lost) / static_cast<double>(frames + lost) : 100;
    double memoryGrowth = 0;
    int descriptorGrowth = 0;
    for (std::size_t i = 1; i < figures.size(); ++i) {
        memoryGrowth = std::max(memoryGrowth, figures[i].memoryMB - figures[0].memoryMB);
        descriptorGrowth = std::max(descriptorGrowth, figures[i].descriptors - figures[0].descriptors);
    }
    bool met = true;
    const auto goal = [&](bool ok, const char* text) {
        std::printf("goal %-60s %s\n", text, ok ? "met" : "MISSED");
        met = met && ok;
    };
    std::printf("frames lost %.3f %% (goal at most %.2f %%), memory growth after minute 1: %.1f MB, descriptors: %+d\n", lostShare,
                lossGoal, memoryGrowth, descriptorGrowth);
    goal(lostShare <= lossGoal, "frames lost within the goal");
    goal(everyMinuteStreamed, "frames delivered every minute");
    goal(everySecondDisplay, "the second display streamed every minute");
    goal(mostFreezes <= freezeGoal, "no freeze over 100 ms outside keyframes");
    const int copiesMade = copiesAMinute * static_cast<int>(figures.size());
    std::printf("copies to the host arrived byte for byte: %d/%d, from the host: %d/%d\n", copiesArrived, copiesMade,
                fetchesArrived, copiesMade);
    goal(copiesArrived == copiesMade, "every copy to the host arrived byte for byte");
    goal(fetchesArrived == copiesMade, "every copy from the host arrived byte for byte");
    goal(memoryGrowth <= memoryGrowthGoal, "host memory flat after the first minute");
    goal(descriptorGrowth <= 8, "host descriptors flat after the first minute");
    goal(hostStatus == 0, "the host stopped cleanly at the end");
    return met ? 0 : 1;
}
