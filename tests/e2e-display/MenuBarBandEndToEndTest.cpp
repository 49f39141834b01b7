// The menu-bar band in a real session: the client's corners move the items
// of a top panel on the session's display in the video the client receives.

#include "tests/e2e-display/DisplaySessionFixture.hpp"

namespace {

using tessary_test::DisplaySessionEndToEnd;
using tessary_test::pictureWidth;
using tessary_test::pictureHeight;

// Maps a top panel `width` pixels wide, 60 high, whose one item (red, 240
// pixels wide) sits at its left end; returns that item.
Window mapPanel(::Display* x, int width) {
    const Window root = DefaultRootWindow(x);
    const Window panel = XCreateSimpleWindow(x, root, 0, 0, static_cast<unsigned>(width), 60, 0, 0, 0x000000);
    const Atom cardinal = XInternAtom(x, "CARDINAL", False), atom = XInternAtom(x, "ATOM", False);
    const long dock = static_cast<long>(XInternAtom(x, "_NET_WM_WINDOW_TYPE_DOCK", False));
    XChangeProperty(x, panel, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), atom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    const long strut[12] = {0, 0, 60, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
    XChangeProperty(x, panel, XInternAtom(x, "_NET_WM_STRUT_PARTIAL", False), cardinal, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 12);
    // Placed where it asks, as panels do: the display's window manager would
    // otherwise place it by its own rules.
    XSizeHints place{};
    place.flags = USPosition | PPosition;
    XSetWMNormalHints(x, panel, &place);
    const Window menu = XCreateSimpleWindow(x, panel, 0, 0, 240, 60, 0, 0, 0xFF0000);
    XMapWindow(x, menu);
    XMapRaised(x, panel);
    return menu;
}

// A top panel (a dock window with a top strut) whose one item, red, sits at
// its left end; the client's corners hide a tenth of the picture on the left.
TEST_F(DisplaySessionEndToEnd, CornersFromTheClientSlideThePanelsMenusInTheVideo) {
    const std::string port = tessary_test::freeUdpPort();
    const std::string link = startHost(port);
    const auto video = folder_ / "video.bin";
    auto watcher =
        client(port, {"--link", link, "--seconds", "5", "--video-out", video.string(), "--corners", "0.1,0"});
    const auto shown = openSessionDisplay();
    ASSERT_TRUE(shown) << host_->output();
    // The display is larger than the pictures, and at 2x: the band works in
    // its points and scales to the pictures.
    const int width = shown->pixelWidth;
    ASSERT_EQ(width, 1822);

    const Window root = DefaultRootWindow(x_);
    mapPanel(x_, width);
    // Something below the band keeps changing, so pictures keep coming.
    const Window ticker = XCreateSimpleWindow(x_, root, 0, 600, 64, 64, 0, 0, 0x808080);
    XMapRaised(x_, ticker);
    XSync(x_, False);
    for (int tick = 0; !watcher->waitForOutput("frames=", 0.1) && tick < 300; ++tick) {
        XSetWindowBackground(x_, ticker, (tick % 2) ? 0x404040 : 0xC0C0C0);
        XClearWindow(x_, ticker);
        XSync(x_, False);
    }
    ASSERT_EQ(watcher->wait(30), 0) << watcher->output();
    EXPECT_TRUE(host_->waitForOutput("menu bar: menus to 120, icons from 911, of 911 pt; slid 91 pt right and 0 pt left", 5))
        << host_->output();

    const auto picture = tessary_test::lastPicture(video, folder_);
    ASSERT_TRUE(picture) << watcher->output();
    const std::size_t luma = pictureWidth * pictureHeight, quarter = luma / 4;
    // V at the chroma sample of picture pixel (x, y).
    const auto red = [&](int x, int y) { return (*picture)[luma + quarter + (y / 2) * (pictureWidth / 2) + x / 2]; };
    // The menu ends at picture x 84 and slides 64 pixels right, in the band's 22 rows.
    EXPECT_GT(red(130, 10), 200) << "the menu's right part was not moved right";
    EXPECT_LT(red(30, 10), 150) << "the gap left of the moved menu is not the panel's background";
    EXPECT_LT(red(130, 40), 150) << "rows below the band were moved";
}


// The client clicks where it sees the slid menu: the click lands where the
// menu really is on the display, in the display's points.
TEST_F(DisplaySessionEndToEnd, AClickOnTheSlidMenuLandsOnTheMenu) {
    const std::string port = tessary_test::freeUdpPort();
    const std::string link = startHost(port);
    auto watcher = client(port, {"--link", link, "--seconds", "12", "--corners", "0.1,0"});
    const auto shown = openSessionDisplay();
    ASSERT_TRUE(shown) << host_->output();
    ASSERT_EQ(shown->backingScale, 2);
    const Window menu = mapPanel(x_, shown->pixelWidth);
    XSelectInput(x_, menu, ButtonPressMask);
    XSync(x_, False);
    ASSERT_TRUE(host_->waitForOutput("menu bar: menus to 120, icons from 911, of 911 pt; slid 91 pt right", 10))
        << host_->output();

    // In the picture the menu spans 10 % to 23 % of the width; 16.5 % is 150
    // points from the left, where the band shows what lies at 59 points, 118
    // pixels: on the menu.
    auto clicking = client(port, {"--seconds", "2", "--click", "0.165,0.02"});
    EXPECT_TRUE(clicking->waitForOutput("input sent after the first picture", 15)) << clicking->output();
    XEvent event{};
    bool pressed = false;
    for (int tries = 0; !pressed && tries < 100; ++tries) {
        pressed = XCheckWindowEvent(x_, menu, ButtonPressMask, &event);
        if (!pressed) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(pressed) << "the click missed the menu\n" << host_->output();
    EXPECT_NEAR(event.xbutton.x, 118, 3);
    clicking->wait(20);
    watcher->wait(30);
}

}  // namespace
