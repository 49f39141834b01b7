// The real host with a client and a private sound server: what the machine's
// default output plays reaches the client while it listens (the output
// switched to the discarding speakers meanwhile and put back afterwards), and
// the client's microphone reaches an app that records from the virtual
// microphone, asked for only while one records.

#include "Vorlane/Sound/MicrophoneDriver.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/SoundServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using tessary_test::HostProcess;
using tessary_test::SoundServer;

// A file that cannot be opened reads as an empty string. helpersLeft relies on this, since a
// process may end, or keep its environment unreadable, while /proc is being walked.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Command output ends in a newline; without this, comparing it with a bare sink name would fail.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The 16-bit samples of a WAV file the client wrote (its data follows a
// 44-byte header).
std::vector<float> wavSamples(const std::filesystem::path& path) {
    const std::string bytes = slurp(path);
    // The size check also keeps substr from throwing on a file shorter than the header; such a
    // file gives no samples.
    return bytes.size() > 44 ? tessary_test::fromS16(bytes.substr(44)) : std::vector<float>{};
}

// Gives each test its own sound server, scratch folder and display registry, plus helpers to start
// the host, pair and run clients. Members are destroyed in reverse order: the host first, then the
// server, and last the folder whose paths they were given.
class SoundEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SoundServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
        // The driver's own device text sets the server up, so the tests run with the virtual
        // devices the product describes and not with a copy of them.
        server_.emplace(vorlane::MicrophoneDriver::pulseDevicesText());
        ASSERT_TRUE(server_->running()) << server_->failure();
        registry_ = folder_ / "displays";
        std::filesystem::create_directories(registry_);
        setenv("TESSARY_DISPLAY_REGISTRY", registry_.c_str(), 1);
        // A backend chosen in the surrounding environment would otherwise stay set for the test.
        unsetenv("TESSARY_DISPLAY_BACKEND");
    }
    // Runs after a skipped SetUp too; unsetting a variable that was not set does nothing.
    void TearDown() override { unsetenv("TESSARY_DISPLAY_REGISTRY"); }

    std::filesystem::path home() const { return folder_ / "home"; }
    // Processes that list their displays in this test's registry.
    int helpersLeft() const {
        // Finds processes by their environment instead of by parent or name, so a helper still
        // counts after the host that started it is gone. The registry path lies in this test's
        // scratch folder, which keeps processes of other runs out of the count.
        int found = 0;
        const std::string mark = "TESSARY_DISPLAY_REGISTRY=" + registry_.string();
        const std::string self = std::to_string(::getpid());
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            // Only the all-digit entries of /proc are processes; the test itself is left out.
            if (name == self || name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string environment = slurp(entry.path() / "environ");
            // The environment is a run of NUL-separated entries. Each entry is compared over its
            // full length, so a path ending in "displays2" does not match one ending in
            // "displays".
            for (std::size_t at = 0; at < environment.size();) {
                const auto end = environment.find('\0', at);
                if (environment.compare(at, (end == std::string::npos ? environment.size() : end) - at, mark) == 0) ++found;
                // The last entry may lack its closing NUL; its end is then the end of the text.
                if (end == std::string::npos) break;
                at = end + 1;
            }
        }
        return found;
    }
    // Asks the server through pactl, so the host's own account of the switch is checked from
    // outside.
    std::string defaultSink() const { return trimmed(server_->run("pactl get-default-sink")); }

    // Replaces an earlier host if there was one, with the same store and home folders, so a new
    // host finds what the last one left on disk. Returns once the host says it listens, which
    // pairing and clients depend on.
    void startHost(const std::string& port) {
        host_.emplace(std::vector<std::string>{"--store-dir", (folder_ / "store").string(), "--port", port}, home(),
                      std::map<std::string, std::string>{{"TESSARY_DISPLAY_REGISTRY", registry_.string()}});
        ASSERT_TRUE(host_->waitForOutput("listening on UDP " + port, 20)) << host_->output();
    }
    std::string pair() {
        std::string said;
        const auto link = tessary_test::pairingLink(folder_ / "store", home(), &said);
        // A fatal assertion cannot be used in a function that returns a value, so a failed pairing
        // is recorded here and an empty link goes back.
        EXPECT_TRUE(link) << said;
        return link.value_or("");
    }
    // Clients of one test share a keys folder, so one that has paired with --link can be followed
    // by another that gives none. The extra arguments come after the fixed ones, and the program
    // is looked for beside the host's.
    std::unique_ptr<HostProcess> client(const std::string& port, std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port, "--keys", (folder_ / "keys").string(),
                                              "--size", "640x360", "--fps", "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<HostProcess>(arguments, home(), std::map<std::string, std::string>{},
                                             tessary_test::hostExecutable().parent_path() / "tessary-test-client");
    }

    tessary_test::ScratchFolder folder_;
    std::optional<SoundServer> server_;
    std::filesystem::path registry_;
    std::optional<HostProcess> host_;
};

// The order matters: the tone is played only after the host reports sending, or its start could be
// lost. The client ends by itself after 5 s, and its leaving is what makes the host put the output
// back.
TEST_F(SoundEndToEnd, TheMachinesSoundReachesTheListeningClient) {
    const std::string port = tessary_test::freeUdpPort();
    startHost(port);
    const std::string link = pair();
    const auto heard = folder_ / "heard.wav";
    auto listener = client(port, {"--link", link, "--seconds", "5", "--audio-out", heard.string()});
    ASSERT_TRUE(host_->waitForOutput("sound: sent to the client", 30)) << host_->output();
    EXPECT_EQ(defaultSink(), "TessarySpeakers_UID");
    const auto tone = folder_ / "tone.wav";
    // A 440 Hz sine at half of full scale, one second long, which fits into the client's 5 s of
    // listening.
    ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 '" + tone.string() + "' synth 1 sine 440 vol 0.5").c_str()), 0);
    int status = -1;
    server_->run("paplay '" + tone.string() + "'", &status);  // on the default output, as any app plays
    EXPECT_EQ(status, 0);
    ASSERT_EQ(listener->wait(30), 0) << listener->output();
    ASSERT_TRUE(host_->waitForOutput("sound output: back to Default", 15)) << host_->output();
    EXPECT_EQ(defaultSink(), "Default");

    const auto found = tessary_test::loudestTone(wavSamples(heard), 2, 48000);
    EXPECT_NEAR(found.frequency, 440, 3) << listener->output();
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.35. The two limits leave room
    // for the way through the codec, yet would catch a tone at double level, about 0.71.
    EXPECT_GT(found.rms, 0.2) << "about the played level (0.35 RMS)";
    EXPECT_LT(found.rms, 0.5);
}

// Follows the output through two hosts: the first is killed and leaves the switch in place, the
// second undoes it at its start, switches again for a new client and undoes that when told to
// stop.
TEST_F(SoundEndToEnd, AKilledHostsSwitchIsPutBackAndAStoppedOneCleansUp) {
    const std::string port = tessary_test::freeUdpPort();
    startHost(port);
    const std::string link = pair();
    auto listener = client(port, {"--link", link, "--seconds", "30", "--audio-out", (folder_ / "a.wav").string()});
    ASSERT_TRUE(host_->waitForOutput("sound: sent to the client", 30)) << host_->output();
    EXPECT_EQ(defaultSink(), "TessarySpeakers_UID");
    // SIGKILL cannot be caught, so the host gets no chance to put the output back; that is the
    // state the next start has to mend.
    host_->sendSignal(SIGKILL);
    host_->wait(10);
    EXPECT_EQ(defaultSink(), "TessarySpeakers_UID") << "nobody put it back";
    listener.reset();

    // The next start puts back what the killed one left switched (on a port of
    // its own: the killed one's display helper may still hold the old one).
    const std::string next = tessary_test::freeUdpPort();
    // The same store and home folders are used again, so the new host can learn which output was
    // in use before the switch.
    startHost(next);
    ASSERT_TRUE(host_->waitForOutput("sound output: back to Default", 10)) << host_->output();
    EXPECT_EQ(defaultSink(), "Default");

    // A stop signal while a client listens puts back on the way out.
    auto second = client(next, {"--seconds", "30", "--audio-out", (folder_ / "b.wav").string()});
    // "was Default" shows that the second switch remembers the real output; had the first not been
    // undone, the speakers themselves would be remembered.
    ASSERT_TRUE(host_->waitForOutput("sound output: Tessary Speakers while the client listens (was Default)", 30))
        << host_->output();
    // Unlike SIGKILL, this signal can be handled: the host must restore the output first and still
    // exit with 0.
    host_->sendSignal(SIGTERM);
    EXPECT_EQ(host_->wait(10), 0);
    EXPECT_EQ(defaultSink(), "Default") << host_->output();
    second.reset();
    // The ended hosts' display helpers follow them.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (helpersLeft() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    // The helpers end in their own time, so the loop above waits until none is left or 15 s have
    // passed; this fresh count decides.
    EXPECT_EQ(helpersLeft(), 0);
}

// Follows the client's "microphone wanted" lines from no to yes and back to no, as a recorder
// starts and ends. The recorded samples are examined at the very end, once the timing has been
// checked.
TEST_F(SoundEndToEnd, TheClientsMicrophoneIsAskedForWhileAnAppRecordsAndReachesIt) {
    const std::string port = tessary_test::freeUdpPort();
    startHost(port);
    const std::string link = pair();
    const auto voice = folder_ / "voice.wav";
    ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 -b 16 '" + voice.string() + "' synth 2 sine 440 vol 0.5").c_str()), 0);
    auto speaker = client(port, {"--link", link, "--seconds", "9", "--microphone", voice.string()});
    // The first "no" must be seen before a recorder starts, or the later "yes" would not show a
    // change.
    ASSERT_TRUE(speaker->waitForOutput("microphone wanted: no", 30)) << speaker->output() << host_->output();

    const auto recording = folder_ / "recorded.raw";
    const auto started = std::chrono::steady_clock::now();
    // The shell is needed for the redirection, and exec lets parec take over its process. The pid
    // returned is therefore the recorder's own, which the checks below look for and
    // SoundServer::end is given.
    const pid_t recorder = server_->start({"/bin/sh", "-c",
                                           "exec parec -d TessaryMicrophone_UID.source --latency-msec=20 "
                                           "--format=s16le --rate=48000 --channels=2 > '" + recording.string() + "'"});
    ASSERT_TRUE(speaker->waitForOutput("microphone wanted: yes", 5)) << speaker->output();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms) << "one 500 ms check and the way to the client";

    // Who records, as the host tells it and as the server does.
    std::string listeners;
    tessary_test::runHost({"--microphone-listeners"}, home(), &listeners);
    // parec is pacat under another name, and the stream carries that name.
    EXPECT_NE(listeners.find("pacat (" + std::to_string(recorder) + ")"), std::string::npos) << listeners;
    EXPECT_NE(server_->run("pactl list source-outputs").find("application.process.id = \"" + std::to_string(recorder) + "\""),
              std::string::npos);

    // Lets the recorder run on, so that the file holds enough of the tone to measure.
    std::this_thread::sleep_for(1500ms);
    SoundServer::end(recorder);
    const auto stopped = std::chrono::steady_clock::now();
    // The second "no", after the "yes".
    const auto wishedOff = [&] {
        const auto& said = speaker->output();
        // Starting the search at the "yes" matters: the "no" from before the recording is still in
        // the output and would match at once.
        const auto yes = said.find("microphone wanted: yes");
        return yes != std::string::npos && said.find("microphone wanted: no", yes) != std::string::npos;
    };
    while (!wishedOff() && std::chrono::steady_clock::now() - stopped < 6s) speaker->waitForOutput("\x01", 0.05);
    // The loop above waits for a byte the client is not expected to print, so each round is just a
    // wait of 0.05 s for more output.
    ASSERT_TRUE(wishedOff()) << speaker->output();
    const auto held = std::chrono::steady_clock::now() - stopped;
    // The host last saw the recording at its latest 500 ms check, up to half a
    // second before it ended: the 3 s hold counts from there.
    EXPECT_GE(held, 2400ms) << "the wish holds 3 s after the last recording";
    // The hold may run out just after a check, so 3.5 s is ordinary; the rest is room for a slow
    // machine.
    EXPECT_LT(held, 4500ms);
    speaker->wait(20);

    // Raw output of parec has no header, unlike the client's WAV files, so the whole file is
    // samples.
    const auto found = tessary_test::loudestTone(tessary_test::fromS16(slurp(recording)), 2, 48000);
    EXPECT_NEAR(found.frequency, 440, 3) << host_->output();
    EXPECT_GT(found.rms, 0.15) << host_->output();
}

// Runs the host's one-shot commands and compares their exit codes and text, first on a server
// without the virtual devices and then on one that has them.
TEST(SoundCommands, OutputsListenersAndTheScript) {
    if (!SoundServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
    tessary_test::ScratchFolder folder;
    const auto home = folder / "home";
    SoundServer plain;
    ASSERT_TRUE(plain.running()) << plain.failure();
    std::string said;
    EXPECT_EQ(tessary_test::runHost({"--microphone-listeners"}, home, &said), 1);
    EXPECT_NE(said.find("\nThis Mac has no Tessary Microphone device.\n"), std::string::npos) << said;

    // The plain server still exists at this point; the expectations below hold only if the
    // commands now reach this one.
    SoundServer server(vorlane::MicrophoneDriver::pulseDevicesText());
    ASSERT_TRUE(server.running()) << server.failure();
    // A choice to store in the defaults, or none for an empty file, with the list the host must
    // then print. A star marks the line in force.
    struct Case {
        std::optional<std::string> choice;
        std::string lines;
    };
    // With nothing stored the speakers are marked; "unchanged" adds a line of its own and marks
    // that; a device that is gone leaves no line marked.
    const std::vector<Case> cases{
        {std::nullopt, "  Default  [Default]\n  Tessary Microphone  [TessaryMicrophone_UID]\n"
                       "* Tessary Speakers  [TessarySpeakers_UID]\n"},
        {"unchanged", "  Default  [Default]\n  Tessary Microphone  [TessaryMicrophone_UID]\n"
                      "  Tessary Speakers  [TessarySpeakers_UID]\n* (leave unchanged)\n"},
        {"Gone_UID", "  Default  [Default]\n  Tessary Microphone  [TessaryMicrophone_UID]\n"
                     "  Tessary Speakers  [TessarySpeakers_UID]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice.value_or("none"));
        std::filesystem::create_directories(home / "config" / "Merisk");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the host reads it. Opening it again replaces the previous case's text.
        std::ofstream(home / "config" / "Merisk" / "defaults.json")
            << (c.choice ? "{\"soundOutputDuringSession\": \"" + *c.choice + "\"}" : std::string("{}"));
        EXPECT_EQ(tessary_test::runHost({"--sound-outputs"}, home, &said), 0);
        // After the start line.
        EXPECT_EQ(said.substr(said.find('\n') + 1), c.lines);
    }
    // The device exists now, so the command succeeds even though nobody records; without it the
    // exit code was 1.
    EXPECT_EQ(tessary_test::runHost({"--microphone-listeners"}, home, &said), 0);
    EXPECT_NE(said.find("\nNobody records from the Tessary Microphone.\n"), std::string::npos) << said;
    EXPECT_EQ(tessary_test::runHost({"--microphone-script"}, home, &said), 0);
    // A position of 0 means the script must begin with this line, quote and folder included.
    EXPECT_EQ(said.find("# file \"" + (home / "config" / "pipewire").string()), 0u) << said;
}

}  // namespace
