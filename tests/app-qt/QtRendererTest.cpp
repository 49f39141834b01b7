/*
 * Drives the Qt interface on an X server that belongs to the test and checks it from the outside:
 * xdotool clicks, zbarimg reads the screen and xclip reads the clipboard. The fixture brings up
 * the display, a session bus and then the application, in that order, and launch() joins a
 * HostAppDelegate to a QtAppUi. Qt's events are served on the test's own thread, so waits go
 * through pumpUntil() or Child::finish(), which keep the event loop turning. Two tests also run
 * the host executable as a separate process and judge it by its output, its exit status and what
 * it leaves on the display or on disk.
 */
#include "Platform/Store/Defaults.hpp"
#include "Platform/Codec/Image.hpp"
#include "Platform/Desktop/Login.hpp"
#include "Platform/Store/PrivateFile.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/App/HostAppDelegate.hpp"
#include "Vorlane/App/Qt/QtAppUi.hpp"
#include "Vorlane/Server/HostServer.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/PrivateBus.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/XvfbServer.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vorlane {
namespace {

// A helper program on the test's display, ended when this goes.
class Child {
public:
    explicit Child(std::vector<std::string> arguments) {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the spawned programs; the copy made on
        // descriptor 1 does not carry the flag and is the child's only way to the pipe.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Only what the program answers: libraries' notices go to its error output.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // argv holds pointers into the strings of `arguments`, which was taken by value and lives
        // until the spawn has returned. The array must end with a null pointer.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The spawn reports failure through its return value and may leave any number in pid_, so
        // it is set back to -1, which started() and the destructor test for.
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // This process gave up its own write end first: while it was open, the read in finish()
        // would never reach the end of the output.
        out_ = fds[0];
    }
    // A child that finish() did not reap, such as a tray left running for the whole test, is told
    // to end and waited for. ended_ guards the signal because a reaped process id may already
    // belong to another process.
    ~Child() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    // A copy would signal the same process and close the same descriptor a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // Serves Qt's events while the child runs (it may ask this process for
    // the clipboard); its output, or nothing when it did not end in time.
    std::optional<std::string> finish(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string output;
        // Each round gives Qt up to 10 ms and then waits up to 10 ms for output. A plain blocking
        // read would hang with xclip, which waits for this process to hand over the clipboard.
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            pollfd look{out_, POLLIN, 0};
            // poll also returns above zero when the other end hangs up, so the end is noticed even
            // if the program printed nothing.
            if (::poll(&look, 1, 10) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(out_, buffer, sizeof buffer);
                if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
                // Zero bytes means that no write end is open any more. The exit status is dropped,
                // so a program that fails without printing gives an empty string, not nullopt.
                if (n == 0) {
                    ::waitpid(pid_, nullptr, 0);
                    ended_ = true;
                    return output;
                }
            }
        }
        // Out of time: the child may still be running, and the destructor ends it.
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool ended_ = false;
};

// Serves Qt's events until `done` holds; false after `seconds`.
bool pumpUntil(const std::function<bool()>& done, double seconds) {
    // `done` is asked before the clock, so a condition that already holds succeeds even with zero
    // seconds and without serving an event. With a condition that never holds, the call is a pause
    // during which Qt goes on working; the tests use it that way.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Takes screen coordinates and clicks through the X server, so the click passes the same way as a
// user's. The assertions return only from this function: after a failure the calling test is
// marked as failed but goes on.
void click(const QPoint& at) {
    Child tool({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    ASSERT_TRUE(tool.started());
    ASSERT_TRUE(tool.finish(10)) << "xdotool did not end";
}

// The toolkit speaks D-Bus on the session bus (accessibility, tray icons):
// a bus of the process's own, so that it never reaches the developer's
// session nor has libdbus try to autolaunch one (which leaks in the bus
// library when it cannot). Made before the app, ended with the process.
struct PrivateSessionBus {
    // Declared before the bus, so the folder is destroyed after it.
    tessary_test::ScratchFolder runtime;
    std::unique_ptr<tessary_test::PrivateBus> bus;
    PrivateSessionBus() {
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        bus = std::make_unique<tessary_test::PrivateBus>();
        // If the bus has no address the variable stays untouched, and SetUp() stops the test
        // before the application is made.
        if (!bus->address().empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    }
};

class QtRenderer : public ::testing::Test {
protected:
    // The X server is new for each test, while the static session is made by the first test and
    // shared by later ones in the process. DISPLAY has to be set before the application is made,
    // because the xcb platform connects to the display at that moment.
    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << x.error();
        static PrivateSessionBus session;
        ASSERT_FALSE(session.bus->address().empty()) << session.bus->error();
        ::setenv("DISPLAY", x.display().c_str(), 1);
        qtui::ensureApplication("xcb");
    }

    // Launches the delegate on `ui`. The setup points into the fixture and the delegate works with
    // `ui`, so the tests declare `ui` first and let the delegate's handle go before it.
    std::shared_ptr<HostAppDelegate> launch(qtui::QtAppUi& ui) {
        HostAppSetup setup;
        setup.store = &store;
        setup.identity = platform::crypto::X25519KeyPair::generate().privateKey;
        setup.hostName = "Studio";
        setup.networkHostName = "studio.local";
        setup.dispatcher = &dispatcher;
        setup.defaults = &defaults;
        setup.agent = &agent;
        setup.mainApp = &mainApp;
        setup.canCapture = [] { return true; };
        setup.canControl = [] { return true; };
        // No server is made: these tests look at the interface alone.
        setup.makeServer = [] { return std::shared_ptr<HostServer>(); };
        auto delegate = HostAppDelegate::make(std::move(setup));
        delegate->launch(ui);
        return delegate;
    }

    tessary_test::XvfbServer x{1024, 768};
    // Comes before `store`, whose path is built from it.
    tessary_test::ScratchFolder folder;
    platform::VirtualDispatcher dispatcher;
    HostStore store{folder.path() / "store"};
    platform::MemoryDefaults defaults;
    platform::SimulatedLoginItem agent;
    platform::SimulatedLoginItem mainApp;
};

// Needs a tray before the launch: with none there, trayIcon() stays null, as a later test shows.
TEST_F(QtRenderer, TheTrayMenuOpensWithTheModelsItemsAndItsSwitchFlipsTheDefault) {
    Child tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height",
                "32"});
    ASSERT_TRUE(tray.started()) << "trayer is missing";
    ASSERT_TRUE(pumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10)) << "no tray appeared";

    qtui::QtAppUi ui([] {});
    auto delegate = launch(ui);
    ASSERT_NE(ui.trayIcon(), nullptr);
    // The icon has no width until the panel has embedded it, and before that there is no place to
    // click.
    ASSERT_TRUE(pumpUntil([&] { return ui.trayIcon()->geometry().width() > 0; }, 10)) << "the icon was not embedded";

    const QRect icon = ui.trayIcon()->geometry();
    pumpUntil([] { return false; }, 0.5);
    // The position is read again after the pause, in case the panel has moved the icon; `icon`
    // only serves the failure message.
    click(ui.trayIcon()->geometry().center());
    ASSERT_TRUE(pumpUntil([&] { return ui.statusMenu()->isVisible(); }, 10)) << "the menu did not open; icon at " << icon.x() << "," << icon.y() << " " << icon.width() << "x" << icon.height();
    std::vector<std::string> shown;
    for (const QAction* action : ui.statusMenu()->actions())
        shown.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    std::vector<std::string> model;
    for (const auto& item : delegate->menu()) model.push_back(item.isSeparator ? "-" : item.title);
    // Separators become "-" on both sides, so one comparison covers titles, order and separators.
    EXPECT_EQ(shown, model);

    QAction* share = nullptr;
    for (QAction* action : ui.statusMenu()->actions())
        if (action->text() == "Share Clipboard") share = action;
    ASSERT_NE(share, nullptr);
    // Nothing is stored yet, so the switch shows its value when unset, which is on; the click must
    // therefore store false.
    EXPECT_TRUE(share->isChecked());
    pumpUntil([] { return false; }, 0.3);  // the menu takes clicks once it is mapped
    // actionGeometry() is relative to the menu, while xdotool needs a place on the screen.
    click(ui.statusMenu()->mapToGlobal(ui.statusMenu()->actionGeometry(share).center()));
    ASSERT_TRUE(pumpUntil([&] { return defaults.boolValue("shareClipboard").has_value(); }, 10))
        << "the choice did not arrive";
    EXPECT_EQ(defaults.boolValue("shareClipboard"), false);
}

TEST_F(QtRenderer, ThePairingWindowShowsTheOffersLinkAsAReadableCodeAndCopiesItConcealed) {
    qtui::QtAppUi ui([] {});
    auto delegate = launch(ui);
    delegate->pairNewDevice();
    ASSERT_TRUE(delegate->pairingWindow());
    const std::string link = delegate->pairingWindow()->model().pairingText();

    QWidget* window = nullptr;
    // The predicate also keeps the window it finds, for the search for its button further down.
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowTitle() == "Pair New Device" && top->isVisible()) window = top;
            return window != nullptr;
        },
        10));
    // Visible does not yet mean painted, so the window gets half a second before the screen is
    // read.
    pumpUntil([] { return false; }, 0.5);
    // What the X server shows, read back by the barcode reader.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const auto shot = folder / "screen.png";
    ASSERT_TRUE(screen.save(QString::fromStdString(shot.string()), "PNG"));
    Child reader({"zbarimg", "--quiet", "--raw", shot.string()});
    ASSERT_TRUE(reader.started()) << "zbarimg is missing";
    const auto read = reader.finish(20);
    ASSERT_TRUE(read);
    // The reader prints each code it finds followed by a newline, so this also fails if a second
    // code is on the screen.
    EXPECT_EQ(*read, link + "\n");

    auto* copy = window->findChild<QPushButton*>("copyPairingText");
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(copy->text(), "Copied");
    // On X11 the owner of the clipboard delivers its content on request. The owner is this
    // process, which answers while finish() serves events.
    Child clipboard({"xclip", "-selection", "clipboard", "-o"});
    EXPECT_EQ(clipboard.finish(10), link);
    // Clipboard managers that know this type do not keep content marked "secret".
    Child mark({"xclip", "-selection", "clipboard", "-t", "x-kde-passwordManagerHint", "-o"});
    EXPECT_EQ(mark.finish(10), "secret");
}

// As at login: the app is up before the panel's tray, and moves into it.
TEST_F(QtRenderer, ATrayThatStartsAfterTheAppGetsTheStatusItem) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    // With a device trusted, the lack of one is no reason for the setup window to open.
    store.trust("Phone", platform::Bytes(32, 7));
    bool quit = false;
    qtui::QtAppUi ui([&] { quit = true; });
    auto delegate = launch(ui);
    ASSERT_EQ(ui.trayIcon(), nullptr);
    ASSERT_TRUE(delegate->setupWindow());

    Child tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height",
                "32"});
    ASSERT_TRUE(tray.started()) << "trayer is missing";
    ASSERT_TRUE(pumpUntil([&] { return ui.trayIcon() != nullptr; }, 15)) << "the app did not move into the tray";
    ASSERT_TRUE(pumpUntil([&] { return ui.trayIcon()->geometry().width() > 0; }, 10)) << "the icon was not embedded";
    // Its menu opens from the tray, and the window is no longer the only face.
    pumpUntil([] { return false; }, 0.5);
    click(ui.trayIcon()->geometry().center());
    ASSERT_TRUE(pumpUntil([&] { return ui.statusMenu()->isVisible(); }, 10)) << "the menu did not open";
    EXPECT_FALSE(ui.statusMenu()->actions().isEmpty());
    ui.statusMenu()->hide();
    int closed = 0;
    // Counts only windows that accepted the close, so exactly one visible setup window must have
    // been there.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowTitle() == "Set Up Tessary Host") closed += window->close() ? 1 : 0;
    EXPECT_EQ(closed, 1);
    pumpUntil([] { return false; }, 0.3);
    // The virtual dispatcher does nothing until it is run, so work that the closing posted there
    // is carried out before the checks.
    dispatcher.runUntilIdle();
    EXPECT_FALSE(delegate->setupWindow());
    EXPECT_FALSE(quit);
}

TEST_F(QtRenderer, WithoutATrayTheSetupWindowOpensAtLaunch) {
    // The folders must exist before the copy, since copy_file does not create them.
    const auto bundle = folder / "Tessary Host.app" / "Contents" / "MacOS";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy_file(tessary_test::hostExecutable(), bundle / "tessary-host");
    tessary_test::HostProcess host({"--port", "0", "--store-dir", (folder / "app-store").string()}, folder.path(),
                                   {{"DISPLAY", x.display()}}, bundle / "tessary-host");
    ASSERT_TRUE(host.waitForOutput("setup: there is no tray for the menu; the setup window opens\n", 30))
        << host.output();
    bool found = false;
    // The output line can come before the window is on the display, so the search is repeated up
    // to 100 times, 100 ms apart. A search that ran out of time and one that printed no window
    // both count as not found yet.
    for (int look = 0; look < 100 && !found; ++look) {
        Child windows({"xdotool", "search", "--onlyvisible", "--name", "^Set Up Tessary Host$"});
        const auto ids = windows.finish(10);
        found = ids && !ids->empty();
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(found) << "no setup window on the display";
    // A panel that comes up later (as at login) gets the status item.
    Child tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height",
                "32"});
    ASSERT_TRUE(tray.started()) << "trayer is missing";
    EXPECT_TRUE(host.waitForOutput("setup: a tray is there now; the menu is in it\n", 20)) << host.output();
    host.sendSignal(SIGTERM);
    // A status of 0 shows that the host handled the signal and left in order.
    EXPECT_EQ(host.wait(20), 0) << host.output();
}

// The widget built here from the same preview state gives the expected size: if it were 400 wide,
// the picture from the host process would have to be 800.
TEST_F(QtRenderer, TheSetupPreviewIsThePreviewWindowAtTwiceItsSize) {
    auto widget = qtui::makeSetupWidget({});
    qtui::updateSetupWidget(*widget, SetupView::build(SetupView::previewState()));
    widget->adjustSize();

    const auto picture = folder / "preview.png";
    std::string output;
    EXPECT_EQ(tessary_test::runHost({"--store-dir", (folder / "s").string(), "--setup-preview", picture.string()},
                                    folder.path(), &output, 30),
              0);
    // The newlines on both sides make this match a whole line with exactly this path.
    EXPECT_NE(output.find("\ndrawn: " + picture.string() + "\n"), std::string::npos) << output;
    const platform::FileRead file = platform::readWholeFile(picture);
    ASSERT_TRUE(file.data);
    const auto image = platform::image::decodePng(*file.data);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 2 * widget->width());
    EXPECT_EQ(image->height, 2 * widget->height());

    // A picture that cannot be written is a failure.
    EXPECT_EQ(tessary_test::runHost({"--store-dir", (folder / "s").string(), "--setup-preview",
                                     (folder / "no-folder" / "p.png").string()},
                                    folder.path(), &output, 30),
              1);
    EXPECT_EQ(output.find("drawn: "), std::string::npos) << output;
    EXPECT_NE(output.find("could not write the picture: "), std::string::npos) << output;
}

}  // namespace
}  // namespace vorlane
