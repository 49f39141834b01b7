// The cursor of a real X server: a window of the test sets a pixmap cursor
// under the pointer, and the watcher reads that picture and hot spot back.

#include <gtest/gtest.h>

#include "Platform/Codec/Image.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/Pointer/PointerShapeWatcher.hpp"
#include "tests/support/XvfbServer.hpp"

// Xlib's macros after every C++ header they would clash with.
#include "Platform/Display/DisplayX11.hpp"
#include <X11/Xlib.h>
#include "tests/support/CursorWindow.hpp"

#include <chrono>
#include <thread>

namespace {

using tessary_test::CursorWindow;

TEST(XFixesCursor, ThePixmapCursorOfAWindowBecomesTheShapeAndAnEqualOneSendsNothing) {
    tessary_test::XvfbServer server(320, 240);
    ASSERT_FALSE(server.display().empty()) << server.error();
    ::Display* x = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(x);
    std::shared_ptr<platform::CursorSource> source = platform::XFixesCursorSource::open(server.display(), {}, 1);
    ASSERT_TRUE(source);
    auto window = std::make_unique<CursorWindow>(x, 200, 200, 0);
    window->setPixmapCursor();

    platform::VirtualDispatcher dispatcher;
    std::vector<ostrel::PointerShape> reported;
    auto watcher = vorlane::PointerShapeWatcher::make([source] { return source; }, dispatcher.main(),
                                                      [&](const ostrel::PointerShape& shape) { reported.push_back(shape); });
    dispatcher.main().post([watcher] { watcher->start(); });
    dispatcher.runUntilIdle();
    ASSERT_EQ(reported.size(), 1u);
    const auto& shape = reported[0];
    EXPECT_FLOAT_EQ(shape.width, CursorWindow::side);
    EXPECT_FLOAT_EQ(shape.height, CursorWindow::side);
    EXPECT_FLOAT_EQ(shape.hotX, CursorWindow::hotX);
    EXPECT_FLOAT_EQ(shape.hotY, CursorWindow::hotY);
    const auto png = platform::image::decodeRgbaPng(shape.png);
    ASSERT_TRUE(png);
    int badX = -1, badY = -1;
    EXPECT_TRUE(CursorWindow::showsKnownPicture(png->pixels, png->width, png->height, 2, badX, badY))
        << png->width << "x" << png->height << ", first wrong pixel " << badX << "," << badY;

    // The same picture under a new cursor (a new serial): nothing is sent.
    const auto before = source->seed();
    window->setPixmapCursor();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (source->seed() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(source->seed(), before) << "the X server reported no cursor change";
    dispatcher.advance(0.2);
    EXPECT_EQ(reported.size(), 1u);
    watcher->timer->cancel();
    window.reset();
    XCloseDisplay(x);
}

}  // namespace
