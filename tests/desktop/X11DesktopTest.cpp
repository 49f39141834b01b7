// The X11 desktop against a real one: an Xvfb server of the test's own with
// openbox, two small X programs as apps, and their desktop entries in a
// temporary XDG_DATA_HOME.

#include <gtest/gtest.h>

#include "Platform/Desktop/Desktop.hpp"
#include "Platform/Codec/Image.hpp"
#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Store/PrivateFile.hpp"
#include "Platform/System/Process.hpp"
#include "Vorlane/Desktop/AppSwitcher.hpp"
#include "Vorlane/Desktop/WindowSwitcher.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/support/XvfbServer.hpp"

#include <gtest/gtest.h>
// After the test framework, whose names the X headers' macros would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace AppSwitcher = vorlane::AppSwitcher;
namespace WindowSwitcher = vorlane::WindowSwitcher;

constexpr const char* alphaID = "org.tessary.Alpha.desktop";
constexpr const char* betaID = "org.tessary.Beta.desktop";
constexpr const char* gammaID = "org.tessary.Gamma.desktop";

template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds within = 5s) {
    return tessary_test::waitUntil(done, within);
}

class X11Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v openbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "openbox is not installed";
        ASSERT_FALSE(xvfb_.display().empty()) << xvfb_.error();
        savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", scratch_.path().c_str(), 1);  // no ~/.xsession: openbox

        std::string problem;
        wm_ = platform::DesktopSession::start(xvfb_.display(), "", 1, problem);
        ASSERT_TRUE(wm_) << problem;
        // Only the test's apps are installed; the window manager, started
        // before, keeps the system's folders for its theme.
        setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (scratch_ / "system").c_str(), 1);
        writeEntry(alphaID, "Alpha", "Exec=" + command("Alpha", "ff0000") + "\nStartupWMClass=Alpha\nIcon=alpha\n");
        writeEntry(betaID, "Beta", "Exec=" + command("Beta", "0000ff") + " %U\n");
        writeEntry(gammaID, "Gamma", "Exec=" + command("Gamma", "00ff00") + "\n");
        writeEntry("org.tessary.Quiet.desktop", "Quiet", "Exec=true\nNoDisplay=true\n");
        writeIcon();

        x_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_TRUE(x_);
        ASSERT_TRUE(waitUntil([&] { return rootWindowProperty("_NET_SUPPORTING_WM_CHECK") != 0; }))
            << "openbox did not come up";
        desktop_ = platform::Desktop::openX11(xvfb_.display(), "");
        ASSERT_TRUE(desktop_);
    }

    void TearDown() override {
        desktop_.reset();
        apps_.clear();
        if (x_) XCloseDisplay(x_);
        wm_.reset();
        setenv("HOME", savedHome_.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
    }

    std::string command(const std::string& name, const std::string& colour) const {
        return std::string(TESSARY_TEST_APP) + " " + name + " \"" + name + " window\" 400x300 " + colour;
    }

    void writeEntry(const std::string& id, const std::string& name, const std::string& extra) {
        fs::create_directories(scratch_ / "data/applications");
        std::ofstream(scratch_ / "data/applications" / id)
            << "[Desktop Entry]\nType=Application\nName=" << name << "\n" << extra;
    }

    void writeIcon() {
        const platform::BgraImage square{16, 16, platform::Bytes(16 * 16 * 4, 0xC0)};
        const auto png = platform::image::encodePng(square);
        ASSERT_TRUE(png);
        const auto file = scratch_ / "data/icons/hicolor/16x16/apps/alpha.png";
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<long>(png->size()));
    }

    // Starts one of the test's apps and waits until its window is listed.
    pid_t startApp(const std::string& name, const std::string& colour) {
        platform::Process::Options options;
        options.environment = {"DISPLAY=" + xvfb_.display()};
        std::string error;
        auto app = platform::Process::spawn(TESSARY_TEST_APP, {name, name + " window", "400x300", colour}, options, error);
        EXPECT_TRUE(app) << error;
        if (!app) return 0;
        const pid_t pid = app->pid();
        apps_.push_back(std::move(app));
        EXPECT_TRUE(waitUntil([&] { return windowOf(pid) != 0; }))
            << name << " did not show up; the window manager " << (kill(wm_->pid(), 0) == 0 ? "runs" : "is gone")
            << ", the app " << (apps_.back()->isRunning() ? "runs" : "ended with " + std::to_string(*apps_.back()->exitStatus()))
            << ", windows listed: " << desktop_->windowList().size();
        // Whether a window manager focuses a new window depends on timing;
        // the test's order of apps is made, not left to it.
        desktop_->activate(pid);
        EXPECT_TRUE(waitUntil([&] { return desktop_->frontmostPid() == pid; })) << name << " did not come to the front";
        return pid;
    }

    std::uint32_t windowOf(pid_t pid) {
        for (const auto& w : desktop_->windowList())
            if (w.ownerPid == pid && w.number) return *w.number;
        return 0;
    }

    unsigned long rootWindowProperty(const char* name) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0, value = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, name, False), 0, 1, False, AnyPropertyType,
                               &type, &format, &count, &after, &data) == Success &&
            data && count == 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return value;
    }

    std::vector<std::string> runningIDs(bool all = false) {
        std::vector<std::string> ids;
        for (const auto& e : AppSwitcher::list(*desktop_, 1, all).apps) ids.push_back(e.id + (e.isRunning ? "" : " (installed)"));
        return ids;
    }

    tessary_test::XvfbServer xvfb_{1280, 800};
    tessary_test::ScratchFolder scratch_;
    std::string savedHome_;
    std::unique_ptr<platform::DesktopSession> wm_;
    std::vector<std::unique_ptr<platform::Process>> apps_;
    ::Display* x_ = nullptr;
    std::shared_ptr<platform::Desktop> desktop_;
};

TEST_F(X11Desktop, AppsRankByTheFrontAppAndStackingAndAllAddsTheInstalledOnes) {
    const pid_t alpha = startApp("Alpha", "ff0000");
    const pid_t beta = startApp("Beta", "0000ff");
    EXPECT_EQ(runningIDs(), (std::vector<std::string>{betaID, alphaID}));

    EXPECT_EQ(AppSwitcher::bringToFront(*desktop_, alphaID), "Alpha");
    ASSERT_TRUE(waitUntil([&] { return desktop_->frontmostPid() == alpha; })) << "Alpha was not activated";
    EXPECT_EQ(runningIDs(), (std::vector<std::string>{alphaID, betaID}));
    EXPECT_EQ(runningIDs(true), (std::vector<std::string>{alphaID, betaID, std::string(gammaID) + " (installed)"}))
        << "installed apps follow the running ones, an entry kept from lists stays out";
    EXPECT_EQ(AppSwitcher::frontmostName(*desktop_), "Alpha");
    (void)beta;

    const auto icon = AppSwitcher::icon(*desktop_, alphaID, 64);
    ASSERT_TRUE(icon);
    ASSERT_GT(icon->size(), 24u);
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t((*icon)[at]) << 24) | ((*icon)[at + 1] << 16) | ((*icon)[at + 2] << 8) | (*icon)[at + 3];
    };
    EXPECT_EQ(be32(16), 64u) << "PNG width";
    EXPECT_EQ(be32(20), 64u) << "PNG height";
    EXPECT_FALSE(AppSwitcher::icon(*desktop_, betaID, 64)) << "an app without an icon has none";
}

TEST_F(X11Desktop, ChoosingAnAppThatDoesNotRunStartsItAsAProcessOfItsOwn) {
    startApp("Alpha", "ff0000");
    EXPECT_EQ(AppSwitcher::bringToFront(*desktop_, gammaID), "org.tessary.Gamma");
    pid_t gamma = 0;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& app : desktop_->runningApps())
            if (app.bundleID == gammaID) gamma = app.pid;
        return gamma != 0;
    })) << "Gamma did not start";
    // Not our child: it stays when the host ends.
    const auto stat = platform::readWholeFile("/proc/" + std::to_string(gamma) + "/stat");
    ASSERT_TRUE(stat.data);
    const std::string text(stat.data->begin(), stat.data->end());
    int parent = 0;
    char state = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + text.rfind(')') + 1, " %c %d", &state, &parent), 2);
    EXPECT_NE(parent, getpid());
    kill(gamma, SIGTERM);
    EXPECT_FALSE(AppSwitcher::bringToFront(*desktop_, "org.tessary.Missing.desktop"));
}

TEST_F(X11Desktop, ChoosingAWindowRaisesAndActivatesIt) {
    const pid_t alpha = startApp("Alpha", "ff0000");
    startApp("Beta", "0000ff");
    const std::uint32_t window = windowOf(alpha);
    const auto list = WindowSwitcher::list(*desktop_, 2, getpid());
    ASSERT_EQ(list.windows.size(), 2u);
    EXPECT_EQ(list.windows[0].app, "Beta");
    EXPECT_EQ(list.windows[1].title, "Alpha window");
    EXPECT_GE(list.windows[1].width, 400);

    EXPECT_EQ(WindowSwitcher::bringToFront(*desktop_, window, platform::DesktopRect{0, 0, 1280, 800}, getpid()), "Alpha");
    EXPECT_TRUE(waitUntil([&] { return rootWindowProperty("_NET_ACTIVE_WINDOW") == window; }))
        << "_NET_ACTIVE_WINDOW is not the chosen window";
    EXPECT_TRUE(waitUntil([&] { return WindowSwitcher::list(*desktop_, 3, getpid()).windows[0].id == window; }))
        << "the chosen window is not in front";
    EXPECT_FALSE(WindowSwitcher::bringToFront(*desktop_, 12345, std::nullopt, getpid()));
}

TEST_F(X11Desktop, PreviewsAreJpegPicturesOfEachWindowEvenWhereCovered) {
    const pid_t alpha = startApp("Alpha", "ff0000");
    const pid_t beta = startApp("Beta", "0000ff");
    // Beta over Alpha.
    const auto frameOf = [&](pid_t pid) { return desktop_->windowsOf(pid).at(0).frame.value(); };
    const auto alphaFrame = frameOf(alpha);
    desktop_->setPosition(windowOf(beta), alphaFrame.x, alphaFrame.y);
    ASSERT_TRUE(waitUntil([&] { return frameOf(beta).x == alphaFrame.x && frameOf(beta).y == alphaFrame.y; }));

    std::map<std::uint32_t, std::string> colours;
    const auto each = [&](std::uint32_t id, ostrel::Bytes jpeg) {
        EXPECT_LE(jpeg.size(), 200'000u);
        const auto file = scratch_ / ("preview-" + std::to_string(id) + ".jpg");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), static_cast<long>(jpeg.size()));
        const auto ppm = scratch_ / ("preview-" + std::to_string(id) + ".ppm");
        ASSERT_EQ(std::system(("djpeg -pnm -outfile " + ppm.string() + " " + file.string()).c_str()), 0);
        std::ifstream in(ppm, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, max = 0;
        in >> magic >> w >> h >> max;
        in.get();
        std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 3);
        in.read(reinterpret_cast<char*>(pixels.data()), static_cast<long>(pixels.size()));
        const auto frame = frameOf(id == windowOf(alpha) ? alpha : beta);
        EXPECT_EQ(std::make_pair(w, h), WindowSwitcher::previewSize(frame.width, frame.height, 480));
        // The colour in the middle of the window's own area.
        const std::size_t at = (static_cast<std::size_t>(h) * 3 / 5 * w + static_cast<std::size_t>(w) / 2) * 3;
        colours[id] = pixels[at] > 200 && pixels[at + 2] < 60 ? "red" : pixels[at + 2] > 200 && pixels[at] < 60 ? "blue" : "other";
    };
    std::vector<double> pauses;
    ASSERT_TRUE(WindowSwitcher::previews(*desktop_, {windowOf(beta), windowOf(alpha)}, 480, each,
                                         [&](double s) { pauses.push_back(s); }));
    EXPECT_EQ(colours, (std::map<std::uint32_t, std::string>{{windowOf(alpha), "red"}, {windowOf(beta), "blue"}}));
    EXPECT_EQ(pauses.size(), 2u);
}

TEST_F(X11Desktop, AWindowMovedOntoASmallerTargetKeepsAPositiveSizeOnIt) {
    const pid_t alpha = startApp("Alpha", "ff0000");
    const std::uint32_t window = windowOf(alpha);
    const platform::DesktopRect target{1000, 700, 80, 60};
    ASSERT_EQ(WindowSwitcher::bringToFront(*desktop_, window, target, getpid()), "Alpha");
    ASSERT_TRUE(waitUntil([&] {
        const auto frame = desktop_->windowsOf(alpha).at(0).frame;
        return frame && frame->x >= target.x && frame->y >= target.y;
    })) << "the window was not moved onto the target";
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(x_, window, &attributes));
    EXPECT_GT(attributes.width, 0);
    EXPECT_GT(attributes.height, 0);
    EXPECT_LT(attributes.width, 400) << "the window was not shrunk toward the target";
}

TEST_F(X11Desktop, EachChangeOfTheActiveWindowIsHeard) {
    const pid_t alpha = startApp("Alpha", "ff0000");
    startApp("Beta", "0000ff");
    std::mutex lock;
    std::condition_variable heard;
    int changes = 0;
    auto subscription = desktop_->onActivation([&] {
        std::lock_guard guard(lock);
        ++changes;
        heard.notify_all();
    });
    ASSERT_TRUE(subscription);
    desktop_->activate(alpha);
    std::unique_lock guard(lock);
    EXPECT_TRUE(heard.wait_for(guard, 5s, [&] { return changes >= 1; })) << "no activation heard";
}

}  // namespace
