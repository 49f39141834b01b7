/*
 * Tests starting at login at three levels. The AutostartTest cases work on desktop entry files in
 * a scratch folder, where the file's text is the state and status() reads it back. The command
 * tests check exit codes and printed lines, first with simulated login items and then by running
 * the real executable from a bundle-shaped folder. A last test stops a running command with
 * signals and checks its exit status.
 */
#include "Platform/Desktop/Login.hpp"
#include "Vorlane/App/AppCommands.hpp"
#include "Vorlane/App/StartAtLogin.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace vorlane {
namespace {

using platform::AutostartEntry;
using platform::LoginItemStatus;
using tessary_test::readText;
using tessary_test::writeText;

class AutostartTest : public ::testing::Test {
protected:
    std::filesystem::path autostart() const { return folder / "autostart"; }
    AutostartEntry agent() const {
        // The program must exist on the system, because an entry whose program is missing reports
        // notFound instead of enabled.
        return AutostartEntry(autostart(), StartAtLogin::agentFileName,
                              AutostartEntry::Content{"Tessary Host", "/bin/true", ""});
    }
    // Made without content, unlike agent(). In these tests this entry is read or turned off, and
    // its text comes from a file the test writes.
    AutostartEntry appEntry() const { return AutostartEntry(autostart(), StartAtLogin::appEntryFileName, std::nullopt); }

    tessary_test::ScratchFolder folder;
};

TEST_F(AutostartTest, OnOffAndStatusAreWhatTheFileSays) {
    auto item = agent();
    auto app = appEntry();
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

    StartAtLogin::set(true, item, app);
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    // The entry is readable and writable by its owner alone.
    EXPECT_EQ(tessary_test::modeOf(item.file()), 0600);
    EXPECT_EQ(readText(item.file()),
              "[Desktop Entry]\nType=Application\nName=Tessary Host\nExec=\"/bin/true\"\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");

    StartAtLogin::set(false, item, app);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    // Switching off keeps the file and marks it hidden, so status() has to look at the text; the
    // file being there does not mean on.
    EXPECT_NE(readText(item.file()).find("\nHidden=true\n"), std::string::npos);

    // A desktop's settings tool turning the entry off is seen as off.
    StartAtLogin::set(true, item, app);
    std::string text = readText(item.file());
    // 30 is the length of the text being replaced. If that text were missing, find() would return
    // npos and replace() would throw, so a changed entry format cannot pass unnoticed.
    text.replace(text.find("X-GNOME-Autostart-enabled=true"), 30, "X-GNOME-Autostart-enabled=false");
    writeText(item.file(), text);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

    // An entry whose program is gone cannot start anything.
    writeText(item.file(), AutostartEntry::entryText({"Tessary Host", (folder / "gone").string(), ""}, false));
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);
}

TEST_F(AutostartTest, SwitchingOnTurnsOffTheAppsOwnEntry) {
    // The app's entry is written by hand before set() has run, so the folder must be made here.
    std::filesystem::create_directories(autostart());
    writeText(autostart() / StartAtLogin::appEntryFileName,
              "[Desktop Entry]\nType=Application\nName=Tessary Host\nExec=/bin/true\n[Desktop Action New]\nName=X\n");
    auto item = agent();
    auto app = appEntry();
    // Confirms that the app's entry starts out enabled; otherwise finding it off later would prove
    // nothing.
    ASSERT_EQ(app.status(), LoginItemStatus::enabled);
    StartAtLogin::set(true, item, app);
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    EXPECT_EQ(app.status(), LoginItemStatus::notRegistered);
    // The app entry's other groups are kept; the mark lands in the main group.
    EXPECT_EQ(readText(app.file()), "[Desktop Entry]\nHidden=true\nType=Application\nName=Tessary Host\n"
                                    "Exec=/bin/true\n[Desktop Action New]\nName=X\n");
    // Off leaves the app's entry alone.
    StartAtLogin::set(false, item, app);
    EXPECT_EQ(app.status(), LoginItemStatus::notRegistered);
}

TEST_F(AutostartTest, AnEntryFolderThatCannotBeMadeIsAnError) {
    // A plain file takes the folder's name, so the folder cannot be created and set() has to
    // throw.
    writeText(folder / "autostart", "a file where the folder should be");
    auto item = agent();
    auto app = appEntry();
    EXPECT_THROW(StartAtLogin::set(true, item, app), std::system_error);
}

TEST(StartAtLoginCommand, PrintsTheStatusAndReportsFailures) {
    platform::SimulatedLoginItem agent;
    platform::SimulatedLoginItem app;
    testing::internal::CaptureStdout();
    // The second argument says whether the program runs from inside its bundle. Without that, even
    // a valid value is refused with status 1.
    EXPECT_EQ(appCommands::startAtLogin("on", false, agent, app), 1);
    // Values are matched with their case, so "On" gets the usage line.
    EXPECT_EQ(appCommands::startAtLogin("On", true, agent, app), 1);
    EXPECT_EQ(appCommands::startAtLogin("status", true, agent, app), 0);
    EXPECT_EQ(appCommands::startAtLogin("on", true, agent, app), 0);
    agent.setNeedsApproval(true);
    // Waiting for approval still counts as success; the printed status tells the user what is left
    // to do.
    EXPECT_EQ(appCommands::startAtLogin("on", true, agent, app), 0);
    agent.setFailure(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(appCommands::startAtLogin("off", true, agent, app), 1);
    // Pushes out what stdio still buffers before the captured output is taken.
    std::fflush(stdout);
    const std::string output = testing::internal::GetCapturedStdout();
    // The output is split at the failure line, because the system's wording of the error may
    // differ. Up to there the text is compared exactly, and after it only the fixed beginning.
    EXPECT_EQ(output.substr(0, output.rfind("Could not")),
              "Run this with the binary inside Tessary Host.app.\n"
              "usage: --start-at-login on|off|status\n"
              "Start at Login: off\n"
              "Start at Login: on\n"
              "Start at Login: waiting for approval in System Settings > General > Login Items\n");
    EXPECT_EQ(output.substr(output.rfind("Could not")).rfind("Could not change Start at Login: ", 0), 0u);
    // The two accepted "on" calls. The refused calls, the status query and the failed "off" add no
    // registration.
    EXPECT_EQ(agent.registrations, 2);
}

TEST(StartAtLoginCommand, TheBundledExecutableWritesItsEntryUnderTheUsersConfigFolder) {
    tessary_test::ScratchFolder home;
    const auto bundle = home / "Tessary Host.app" / "Contents" / "MacOS";
    std::filesystem::create_directories(bundle);
    // Copied into a Tessary Host.app/Contents/MacOS folder, because the command works only for a
    // binary inside such a bundle.
    std::filesystem::copy_file(tessary_test::hostExecutable(), bundle / "tessary-host");
    const std::string executable = (bundle / "tessary-host").string();
    const auto entry = home / "config" / "autostart" / StartAtLogin::agentFileName;

    std::string output;
    // Runs the program once and returns its exit status. Each run replaces the shared output text,
    // so it must be checked before the next run.
    const auto run = [&](const std::string& value, const std::filesystem::path& program) {
        tessary_test::HostProcess host({"--store-dir", (home / "store").string(), "--start-at-login", value},
                                       home.path(), {}, program);
        const int status = host.wait(20);
        output = host.output();
        return status;
    };
    EXPECT_EQ(run("on", executable), 0);
    EXPECT_EQ(output, "Start at Login: on\n");
    // The entry must name the copy that was run, in quotes, since its path contains a space.
    EXPECT_NE(readText(entry).find("Exec=\"" + executable + "\"\n"), std::string::npos);
    EXPECT_EQ(run("status", executable), 0);
    EXPECT_EQ(output, "Start at Login: on\n");
    EXPECT_EQ(run("off", executable), 0);
    EXPECT_EQ(output, "Start at Login: off\n");
    // The same command from the unbundled binary is refused, which shows that the location decides
    // and not the arguments.
    EXPECT_EQ(run("on", tessary_test::hostExecutable()), 1);
    EXPECT_EQ(output, "Run this with the binary inside Tessary Host.app.\n");
}

}  // namespace
}  // namespace vorlane

namespace vorlane {
namespace {

// A command that a stop signal cuts short must not report success. The
// network report waits on an echo service that never answers.
TEST(CommandSignals, ASignalDuringACommandEndsItWithANonZeroStatus) {
    tessary_test::ScratchFolder home;
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        tessary_test::HostProcess host({"--store-dir", (home / "store").string(), "--network-report"}, home.path(),
                                       {{"TESSARY_ECHO_SERVICES", "127.0.0.1:9"}});
        // Waits for the report's first line, so that the signal reaches a command already at work
        // and not a process still starting.
        ASSERT_TRUE(host.waitForOutput("Tessary Host, protocol v2", 20)) << host.output();
        host.sendSignal(signal);
        // The shell convention for a process ended by a signal: 143 for SIGTERM (15) and 130 for
        // SIGINT (2).
        EXPECT_EQ(host.wait(20), 128 + signal) << host.output();
    }
}

}  // namespace
}  // namespace vorlane
