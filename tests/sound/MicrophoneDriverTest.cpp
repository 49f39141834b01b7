/*
 * Checks how the microphone driver writes its configuration files, runs its installer and judges
 * the outcome. The text checks call the pure functions directly. The install checks start a real
 * child process through `InstallFixture`, whose virtual dispatcher delivers the completion, and
 * then look at the message, the log and the files in a scratch folder. Success depends on the
 * devices being present afterwards, not on the exit code alone.
 */
#include "Platform/Audio/SimulatedAudioSystem.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Sound/MicrophoneDriver.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace driver = vorlane::MicrophoneDriver;

// Drops the first and last character and replaces each backslash pair by its second character. The
// six characters "a\"b" with their outer quotes give a"b. Text shorter than two characters gives
// an empty result, because the loop condition fails at once.
std::string unquoted(const std::string& text) {
    // Reads one double-quoted text the way the configuration's readers do.
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        out += text[i];
    }
    return out;
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MicrophoneDriver, QuotesAndBackslashesInPathsSurvive) {
    tessary_test::ScratchFolder scratch;
    // The folder name holds a quote, spaces and a backslash, so a path that is escaped wrongly
    // anywhere in the script no longer matches below.
    const auto folder = scratch.path() / "we\"ird \\ name";
    const std::string script = driver::installScript(folder);
    std::vector<std::string> named;
    // Lines that start with "# file " carry the quoted target paths. The marker is seven
    // characters long, hence `substr(7)`, and the paths must come in the order PipeWire,
    // PulseAudio devices, PulseAudio default.
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("# file ")) named.push_back(unquoted(line.substr(7)));
    const auto files = driver::files(folder);
    EXPECT_EQ(named, (std::vector<std::string>{files.pipewire.string(), files.pulseDevices.string(),
                                               files.pulseDefault.string()}));
    // The include line carries the path raw, without quotes or escapes, unlike the marker lines.
    EXPECT_NE(script.find(".include " + files.pulseDevices.string() + "\n"), std::string::npos);
    EXPECT_EQ(unquoted(driver::quoted("a\"b\\c")), "a\"b\\c");
    // The modules' own quotes stay readable inside the quoted arguments.
    const auto modules = driver::modules(false);
    EXPECT_NE(driver::pipewireText().find(driver::quoted(modules[0].name + " " + modules[0].arguments)),
              std::string::npos);
}

TEST(MicrophoneDriver, AUsersOwnStartFileIsKeptAndIncludedOnce) {
    driver::Files files{"/h/pulse/default.pa", "/h/pulse/tessary-microphone.pa", "/h/pw.conf"};
    // With no start file of the user's own, the new one first includes the system's, since
    // otherwise the user's file would replace the system's setup instead of adding to it.
    EXPECT_EQ(*driver::pulseDefaultText(files, std::nullopt),
              ".include /etc/pulse/default.pa\n.nofail\n.include /h/pulse/tessary-microphone.pa\n");
    // The user's text has no final newline. One is added first, or `.nofail` would run into the
    // last command.
    const auto once = *driver::pulseDefaultText(files, std::string("load-module module-x"));
    EXPECT_EQ(once, "load-module module-x\n.nofail\n.include /h/pulse/tessary-microphone.pa\n");
    // Feeding the result back in returns it unchanged, so repeated installs do not pile up include
    // lines.
    EXPECT_EQ(*driver::pulseDefaultText(files, once), once);
    // A newline in the path would end the include line early and turn the rest into a command of
    // its own, so no text is produced at all.
    files.pulseDevices = "/h/bad\nname.pa";
    EXPECT_FALSE(driver::pulseDefaultText(files, std::nullopt));
}

// The code must stand complete in its parentheses at the end of the text, with only whitespace
// after it, and must not be glued to a word before it. "(-1280)" and "x(-128)" therefore do not
// count, nor does a match followed by more text.
TEST(MicrophoneDriver, OnlyTheExactCancelFormCounts) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"execution error: User canceled. (-128)\n", true},
        {"  (-128)  ", true},
        {"error (-1280)", false},
        {"port 3-128 refused", false},
        {"error x(-128)", false},
        {"(-128) happened later\nthen something else", false},
        {"", false},
    };
    for (const auto& [text, cancel] : cases) EXPECT_EQ(driver::isCancel(text), cancel) << text;
}

// Holds what one install needs and records its result. `message` is empty after a success and
// after a cancel alike, so those two are told apart by the log.
struct InstallFixture {
    tessary_test::ScratchFolder scratch;
    std::shared_ptr<platform::SimulatedAudioSystem> system = platform::SimulatedAudioSystem::make();
    platform::VirtualDispatcher dispatcher;
    tessary_test::LogCapture log;
    int completions = 0;
    std::optional<std::string> message;

    // The runner is a real process on real time while the dispatcher is virtual, so the loop
    // alternates between draining the dispatcher and sleeping 5 ms. After ten seconds it gives up,
    // and the caller's check of `completions` fails instead of hanging.
    void install(const driver::Runner& runner) {
        driver::install(system, scratch.path(), runner, dispatcher.taskPool(), dispatcher.main(),
                        [this](std::optional<std::string> text) {
                            ++completions;
                            message = std::move(text);
                        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (completions == 0 && std::chrono::steady_clock::now() < deadline) {
            dispatcher.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One more drain lets a second completion show up, which the callers' check for exactly
        // one would catch.
        dispatcher.runUntilIdle();
    }
};

TEST(MicrophoneDriver, ARunnerThatSucceedsWithoutDevicesHasFailed) {
    InstallFixture f;
    // A stand-in runner that fills both pipes far beyond their size and exits 0.
    f.install({"/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; echo gone >&2; exit 0"}});
    // The exit code is 0, yet the simulated system has none of the devices, and that decides the
    // outcome. Reaching a completion also shows that both pipes were drained, since a full pipe
    // would block the child for good.
    EXPECT_EQ(f.completions, 1);
    EXPECT_EQ(f.message, "The Tessary Microphone could not be installed.");
    EXPECT_EQ(f.log.count("microphone: Tessary Microphone could not be installed ("), 1);
    // The files are in place, private, for the next login.
    const auto files = driver::files(f.scratch.path());
    struct stat info{};
    ASSERT_EQ(stat(files.pulseDevices.c_str(), &info), 0);
    // The mask drops the file type bits from `st_mode` and leaves only the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(slurp(files.pulseDevices), driver::pulseDevicesText());
    EXPECT_EQ(slurp(files.pipewire), driver::pipewireText());
    EXPECT_FALSE(driver::needsUpdate(f.scratch.path()));
}

TEST(MicrophoneDriver, RunnerOutcomes) {
    {
        InstallFixture f;
        f.install({"/bin/sh", {"-c", "echo 'execution error: User canceled. (-128)' >&2; exit 1"}});
        EXPECT_EQ(f.completions, 1);
        EXPECT_FALSE(f.message);
        EXPECT_TRUE(f.log.lines().empty()) << "a cancel is no failure";
    }
    {
        // The modules are loaded beforehand, so the look for the devices after the runner has
        // finished finds them.
        InstallFixture f;
        for (const auto& module : driver::modules()) {
            std::string error;
            ASSERT_TRUE(f.system->loadModule(module.name, module.arguments, error));
        }
        f.install(driver::loadRunner(*f.system));
        EXPECT_EQ(f.completions, 1);
        EXPECT_FALSE(f.message);
        EXPECT_EQ(f.log.count("microphone: Tessary Microphone installed from the app"), 1);
    }
    {
        InstallFixture f;
        // A runner that cannot be started takes the same path as one that fails: one completion
        // with the general message.
        f.install({"/nonexistent/runner", {}});
        EXPECT_EQ(f.completions, 1);
        EXPECT_EQ(f.message, "The Tessary Microphone could not be installed.");
    }
}

TEST(MicrophoneDriver, AnOlderInstallNeedsAnUpdate) {
    tessary_test::ScratchFolder scratch;
    // A folder without any installed file needs no update, so a user who never installed the
    // microphone is not asked to renew it.
    EXPECT_FALSE(driver::needsUpdate(scratch.path())) << "nothing installed";
    const auto files = driver::files(scratch.path());
    // `std::ofstream` does not create folders, so the parent has to exist first.
    std::filesystem::create_directories(files.pulseDevices.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before `needsUpdate` reads it.
    std::ofstream(files.pulseDevices) << "load-module module-null-sink sink_name=Old\n";
    EXPECT_TRUE(driver::needsUpdate(scratch.path()));
}

}  // namespace
