// The cursor of a real X server: a window of the test sets a pixmap cursor
// under the pointer, and the watcher reads that picture and hot spot back.

#include <gtest/gtest.h>

#include "Platform/Image.hpp"
#include "Platform/VirtualDispatcher.hpp"
#include "Vorlane/Session/Pointer/PointerShapeWatcher.hpp"
#include "tests/support/XvfbServer.hpp"

// Xlib's macros after every C++ header they would clash with.
#include "Platform/DisplayX11.hpp"
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace {

constexpr int side = 16;
constexpr int hotX = 3, hotY = 5;

// A window over the whole screen with the pointer in it.
class CursorWindow {
public:
    explicit CursorWindow(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
        if (!x_) return;
        window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 200, 200, 0, 0, 0);
        XMapWindow(x_, window_);
        XSync(x_, False);
        XWarpPointer(x_, None, window_, 0, 0, 0, 0, 50, 50);
        XSync(x_, False);
    }
    ~CursorWindow() {
        if (!x_) return;
        for (const Cursor c : cursors_) XFreeCursor(x_, c);
        XCloseDisplay(x_);
    }
    bool ok() const { return x_ != nullptr; }

    // Source bits set in the left half, mask over all: red left, blue right.
    void setPixmapCursor() {
        unsigned char source[side * side / 8] = {}, mask[side * side / 8];
        for (int row = 0; row < side; ++row) source[row * 2] = 0xFF;  // bits 0..7 of each row: x 0..7
        for (auto& byte : mask) byte = 0xFF;
        const Window root = DefaultRootWindow(x_);
        Pixmap sourceMap = XCreateBitmapFromData(x_, root, reinterpret_cast<char*>(source), side, side);
        Pixmap maskMap = XCreateBitmapFromData(x_, root, reinterpret_cast<char*>(mask), side, side);
        XColor red{}, blue{};
        red.red = 0xFFFF;
        red.flags = blue.flags = DoRed | DoGreen | DoBlue;
        blue.blue = 0xFFFF;
        const Cursor made = XCreatePixmapCursor(x_, sourceMap, maskMap, &red, &blue, hotX, hotY);
        XFreePixmap(x_, sourceMap);
        XFreePixmap(x_, maskMap);
        cursors_.push_back(made);
        XDefineCursor(x_, window_, made);
        XSync(x_, False);
    }

private:
    ::Display* x_;
    Window window_ = 0;
    std::vector<Cursor> cursors_;
};

TEST(XFixesCursor, ThePixmapCursorOfAWindowBecomesTheShapeAndAnEqualOneSendsNothing) {
    tessary_test::XvfbServer server(320, 240);
    ASSERT_FALSE(server.display().empty()) << server.error();
    CursorWindow window(server.display());
    ASSERT_TRUE(window.ok());
    std::shared_ptr<platform::CursorSource> source = platform::XFixesCursorSource::open(server.display(), {}, 1);
    ASSERT_TRUE(source);
    window.setPixmapCursor();

    platform::VirtualDispatcher dispatcher;
    std::vector<ostrel::PointerShape> reported;
    auto watcher = vorlane::PointerShapeWatcher::make([source] { return source; }, dispatcher.main(),
                                                      [&](const ostrel::PointerShape& shape) { reported.push_back(shape); });
    dispatcher.main().post([watcher] { watcher->start(); });
    dispatcher.runUntilIdle();
    ASSERT_EQ(reported.size(), 1u);
    const auto& shape = reported[0];
    EXPECT_FLOAT_EQ(shape.width, side);
    EXPECT_FLOAT_EQ(shape.height, side);
    EXPECT_FLOAT_EQ(shape.hotX, hotX);
    EXPECT_FLOAT_EQ(shape.hotY, hotY);
    const auto png = platform::image::decodeRgbaPng(shape.png);
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 2 * side);
    ASSERT_EQ(png->height, 2 * side);
    for (int y = 0; y < png->height; ++y)
        for (int x = 0; x < png->width; ++x) {
            const auto* p = &png->pixels[(static_cast<std::size_t>(y) * png->width + x) * 4];
            const bool left = x < side;  // eight of sixteen points, drawn at two pixels a point
            ASSERT_EQ(p[0], left ? 255 : 0) << x << "," << y;
            ASSERT_EQ(p[2], left ? 0 : 255) << x << "," << y;
            ASSERT_EQ(p[3], 255) << x << "," << y;
        }

    // The same picture under a new cursor (a new serial): nothing is sent.
    const auto before = source->seed();
    window.setPixmapCursor();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (source->seed() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(source->seed(), before) << "the X server reported no cursor change";
    dispatcher.advance(0.2);
    EXPECT_EQ(reported.size(), 1u);
    watcher->timer->cancel();
}

}  // namespace
