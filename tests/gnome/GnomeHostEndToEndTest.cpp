// The real host started inside a GNOME session on Wayland: it says it uses
// the desktop, a client's session gets a virtual monitor of the planned size
// beside the user's screen, the user's window moved onto it reaches the
// client's video, the client's click and typing reach that window, the
// session manager's idle inhibitor is held while the client is there, and
// the monitor and the inhibitor go with the session.

#include "tests/support/DecodedVideo.hpp"
#include "tests/support/GnomeHost.hpp"
#include "tests/support/PrivateBus.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessary_test {
namespace {

using namespace std::chrono_literals;

constexpr int pictureWidth = 640, pictureHeight = 360;
// The display plan of such a client: drawn at 2x on at least 1024 pixels.
constexpr int monitorWidth = 1822, monitorHeight = 1024;

TEST(GnomeHostEndToEnd, AClientWorksInTheUsersOwnDesktop) {
    if (const auto missing = GnomeSession::missingProgram()) GTEST_SKIP() << "no " << *missing;
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
    GnomeSession session;
    ASSERT_EQ(session.error(), "");
    GnomeTestWindow window(session);
    ASSERT_EQ(window.error(), "");
    FakeSessionManager manager(session.busAddress());
    ASSERT_TRUE(manager.ready()) << manager.output();

    GnomeHost gnome(session);
    ASSERT_EQ(gnome.error(), "");
    auto& host = gnome.process();
    EXPECT_NE(host.output().find("desktop: sessions get virtual monitors of this GNOME desktop"), std::string::npos)
        << host.output();

    const auto client = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--size", std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight),
                                              "--fps", "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return gnome.client(arguments);
    };
    auto watcher = client({"--link", gnome.link(), "--seconds", "10"});
    ASSERT_TRUE(host.waitForOutput("capture started", 30)) << host.output();
    EXPECT_TRUE(manager.waitForLine("inhibit|Tessary Host|0|Tessary Host: a client is or may be connected|8|1", 10))
        << manager.output();

    // A monitor of the planned size beside the user's screen, and the
    // user's window moved onto it.
    const auto shown = session.monitors();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->size(), 2u) << host.output();
    bool planned = false;
    double scale = 1;
    for (const auto& m : *shown)
        if (m.width == monitorWidth && m.height == monitorHeight) {
            planned = true;
            scale = m.scale;
        }
    EXPECT_TRUE(planned) << host.output();
    // A 2x plan: the window's apps draw at two pixels a point.
    EXPECT_EQ(scale, 2);
    ASSERT_TRUE(window.command("fullscreen " + std::to_string(monitorWidth) + "x" + std::to_string(monitorHeight)));
    ASSERT_TRUE(window.waitFor("FULLSCREEN", 5000ms));
    std::this_thread::sleep_for(1500ms);

    // The same device comes back into the running session, clicks into the
    // window and types.
    const auto video = gnome.folder() / "video.bin";
    auto typist = client({"--seconds", "5", "--click", "0.75,0.5", "--type", "tessary", "--video-out", video.string()});
    EXPECT_EQ(typist->wait(30), 0) << typist->output();
    const auto click = window.waitFor("CLICK", 5000ms);
    host.waitForOutput("never said", 1);
    ASSERT_TRUE(click) << host.output() << typist->output() << [&] {
        std::string all;
        for (const auto& line : window.said()) all += line + "|";
        return all;
    }();
    // In the window's points.
    EXPECT_EQ(*click, "CLICK 1 " + std::to_string(static_cast<int>(monitorWidth * 3 / 4 / scale)) + " " +
                          std::to_string(static_cast<int>(monitorHeight / 2 / scale)));
    EXPECT_TRUE(window.waitFor("TEXT tessary", 5000ms)) << [&] {
        std::string all;
        for (const auto& line : window.said()) all += line + "|";
        return all;
    }();
    watcher->wait(30);
    ASSERT_TRUE(host.waitForOutput("session stopped", 20)) << host.output();

    // The client's video showed the window: red on the left, blue on the
    // right (read above the pointer, which this client leaves in the
    // picture where it clicked).
    const auto chroma = [&](int x, int y) {
        return chromaOfLastPicture(video, gnome.folder(), pictureWidth, pictureHeight, x, y);
    };
    const auto left = chroma(pictureWidth / 4, pictureHeight / 4);
    const auto right = chroma(3 * pictureWidth / 4, pictureHeight / 4);
    ASSERT_TRUE(left && right) << typist->output();
    EXPECT_GT(left->second, 200) << "Cb " << left->first;
    EXPECT_GT(right->first, 200) << "Cr " << right->second;

    // The monitor and the inhibitor went with the session.
    EXPECT_TRUE(waitUntil([&] { return session.monitors() && session.monitors()->size() == 1; }, 5000ms));
    EXPECT_TRUE(manager.waitForLine("uninhibit|1", 10)) << manager.output();
    host.sendSignal(SIGTERM);
    EXPECT_EQ(host.wait(10), 0);
}

}  // namespace
}  // namespace tessary_test
