// A virtual monitor of the user's GNOME session as a client gets it: the
// user's window moved onto it reaches the capture in its colours, a new size
// brings pictures of the new size, and the client's clicks and typing reach
// the window; keyboard use reaches it with no monitor made.

#include "Platform/Desktop/Gnome/GnomeBus.hpp"
#include "Platform/Desktop/Gnome/GnomeMonitor.hpp"
#include "Platform/Input/GnomeEventSink.hpp"
#include "Vorlane/Session/Pointer/PointerShapeWatcher.hpp"
#include "tests/support/GnomeSession.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary_test {
namespace {

using namespace std::chrono_literals;

// The last picture the capture handed over.
struct Pictures {
    std::mutex lock;
    std::shared_ptr<const platform::PixelBuffer> last;
    int count = 0;
    void take(std::shared_ptr<const platform::PixelBuffer> picture) {
        std::lock_guard guard(lock);
        last = std::move(picture);
        ++count;
    }
    std::shared_ptr<const platform::PixelBuffer> latest() {
        std::lock_guard guard(lock);
        return last;
    }
    platform::PipeWireStream::FrameHandler handler() {
        return [this](std::shared_ptr<const platform::PixelBuffer> p, std::int64_t, std::uint64_t) { take(std::move(p)); };
    }
};

// Cb and Cr at a point of an NV12 picture.
std::pair<int, int> chromaAt(const platform::PixelBuffer& p, int x, int y) {
    const std::uint8_t* row = p.chroma() + static_cast<std::size_t>(y / 2) * p.chromaStride();
    return {row[(x / 2) * 2], row[(x / 2) * 2 + 1]};
}

bool showsTheWindow(const platform::PixelBuffer& p) {
    const auto [leftCb, leftCr] = chromaAt(p, p.width() / 4, p.height() / 2);
    const auto [rightCb, rightCr] = chromaAt(p, 3 * p.width() / 4, p.height() / 2);
    return leftCr > 200 && leftCb < 128 && rightCb > 200 && rightCr < 160;  // red, then blue
}

class GnomeDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = GnomeSession::missingProgram()) GTEST_SKIP() << "no " << *missing;
        session_ = std::make_unique<GnomeSession>();
        ASSERT_EQ(session_->error(), "");
        session_->enter();
        ::setenv("TESSARY_DISPLAY_REGISTRY", registry_.path().c_str(), 1);
        std::string error;
        bus_ = platform::GnomeBus::connect(error);
        ASSERT_TRUE(bus_) << error;
        window_ = std::make_unique<GnomeTestWindow>(*session_);
        ASSERT_EQ(window_->error(), "");
    }
    void TearDown() override { ::unsetenv("TESSARY_DISPLAY_REGISTRY"); }

    // A 1280 x 720 monitor with the test window full screen on it.
    std::unique_ptr<platform::GnomeMonitor> monitorWithTheWindowFullScreen() {
        std::string error;
        auto monitor = platform::GnomeMonitor::make(bus_, {"Tessary Display", 1280, 720, 30, 17234, 9}, error);
        EXPECT_TRUE(monitor) << error;
        if (!monitor) return nullptr;
        EXPECT_TRUE(window_->waitFor("MONITORS 2", 5000ms));
        EXPECT_TRUE(window_->command("fullscreen 1280x720"));
        EXPECT_TRUE(window_->waitFor("FULLSCREEN", 5000ms));
        return monitor;
    }

    // The compositor skips a picture it drew less than one refresh after
    // the last one it sent, and a still screen sends nothing more: while a
    // test waits for the window just gone full screen, the window draws
    // itself again once a second.
    // (The window's own pointer is set again with it: on a loaded machine
    // the compositor may take the window's pointer before the pointer is
    // over it and keep the one it had.)
    void redrawNowAndThen(const std::string& alsoSay = {}) {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextRedraw_) return;
        if (nextRedraw_ != std::chrono::steady_clock::time_point{}) {
            window_->command("redraw");
            if (!alsoSay.empty()) window_->command(alsoSay);
        }
        nextRedraw_ = now + 1000ms;
    }

    ScratchFolder registry_;
    std::unique_ptr<GnomeSession> session_;
    std::shared_ptr<platform::GnomeBus> bus_;
    std::unique_ptr<GnomeTestWindow> window_;
    std::chrono::steady_clock::time_point nextRedraw_{};
};

TEST_F(GnomeDesktopTest, TheWindowMovedOntoTheMonitorIsCapturedAndTakesTheClientsInput) {
    auto monitor = monitorWithTheWindowFullScreen();
    ASSERT_TRUE(monitor);

    Pictures pictures;
    monitor->stream().deliver(640, 360, 30, pictures.handler(), {});
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto p = pictures.latest();
            if (p && p->width() == 640 && showsTheWindow(*p)) return true;
            redrawNowAndThen();
            return false;
        },
        10000ms))
        << "the window's colours never reached the capture: " << pictures.count << " pictures, "
        << (pictures.latest() ? chromaAt(*pictures.latest(), 160, 180).first : -1) << " "
        << (pictures.latest() ? chromaAt(*pictures.latest(), 160, 180).second : -1) << " said " << [&] {
               std::string all;
               for (const auto& l : window_->said()) all += l + "|";
               return all;
           }();

    // A new size, as a session changes shape: delivery stops, the monitor
    // takes the size, and delivery starts again at the new picture size. The
    // window, full screen on the still monitor, reaches the capture again at
    // once, though nothing on it is drawn anew.
    monitor->stream().stopDelivery();
    ASSERT_TRUE(monitor->resize(1600, 900, 30));
    EXPECT_EQ(monitor->stream().size(), std::make_optional(std::make_pair(1600, 900)));
    Pictures resized;
    monitor->stream().deliver(800, 450, 30, resized.handler(), {});
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto p = resized.latest();
            return p && p->width() == 800 && showsTheWindow(*p);
        },
        10000ms))
        << "no picture of the new size with the window's colours: " << resized.count << " pictures";
    monitor->stream().stopDelivery();

    // A click in the middle of the monitor and some typing reach the window.
    std::mutex refusedLock;
    std::string refused;
    monitor->session().setOnRefused([&](const std::string& method, const std::string& why) {
        std::lock_guard guard(refusedLock);
        refused += method + ": " + why + "\n";
    });
    platform::GnomeEventSink sink(monitor->sharedSession(), true, {});
    sink.post(platform::MouseEvent{platform::mouse_type::moved, {800, 450}, 0, 1, {}}, platform::EventTap::hid);
    // The compositor lays the resized monitor out anew before the pointer
    // can land on it.
    std::this_thread::sleep_for(1000ms);
    sink.post(platform::MouseEvent{platform::mouse_type::moved, {800, 450}, 0, 1, {}}, platform::EventTap::hid);
    sink.post(platform::MouseEvent{platform::mouse_type::leftDown, {800, 450}, 0, 1, {}}, platform::EventTap::hid);
    sink.post(platform::MouseEvent{platform::mouse_type::leftUp, {800, 450}, 0, 1, {}}, platform::EventTap::hid);
    const auto click = window_->waitFor("CLICK", 5000ms);
    {
        std::lock_guard guard(refusedLock);
        EXPECT_EQ(refused, "");
    }
    EXPECT_TRUE(click);
    if (click) {
        EXPECT_EQ(*click, "CLICK 1 800 450");
    }
    // The click gives the window the keyboard; keys sent before that lands
    // go to no one.
    std::this_thread::sleep_for(500ms);
    sink.post(platform::KeyEvent{0, true, 0, false, u"hi!"}, platform::EventTap::hid);
    EXPECT_TRUE(window_->waitFor("TEXT hi!", 5000ms));
    // A key by its place: the Mac's key 0 is the key of "a" on a US layout.
    sink.post(platform::KeyEvent{0, true, 0, false, {}}, platform::EventTap::hid);
    sink.post(platform::KeyEvent{0, false, 0, false, {}}, platform::EventTap::hid);
    EXPECT_TRUE(window_->waitFor("TEXT hi!a", 5000ms)) << [&] {
        std::string all;
        for (const auto& l : window_->said()) all += l + "|";
        return all;
    }();
    EXPECT_TRUE(monitor->stop());
}

// A pointer of the window's own (green, 32 x 32 pixels, hot spot at 5, 7)
// reaches a client that draws the pointer as a shape with its hot spot, and
// is blended into the pictures while the client does not draw it.
// A picture that waits in the stream for its frame slot keeps the time it
// came: the client's figure of the delay from capture counts the wait.
TEST_F(GnomeDesktopTest, APictureWaitingForItsSlotCarriesTheTimeItCame) {
    auto monitor = monitorWithTheWindowFullScreen();
    ASSERT_TRUE(monitor);

    struct Delivery {
        std::int64_t stamp = 0, at = 0;
    };
    std::mutex lock;
    std::vector<Delivery> deliveries;
    const auto steadyNanos = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // One picture a second: a picture drawn just after a delivery waits
    // most of a second for the next slot.
    monitor->stream().deliver(640, 360, 1,
                              [&](std::shared_ptr<const platform::PixelBuffer>, std::int64_t stamp, std::uint64_t) {
                                  std::lock_guard guard(lock);
                                  deliveries.push_back({stamp, steadyNanos()});
                              },
                              {});
    const auto count = [&] {
        std::lock_guard guard(lock);
        return deliveries.size();
    };
    ASSERT_TRUE(waitUntil([&] { return count() >= 1; }, 10s));
    // A redraw handed over (at once, or at its slot), then one right after
    // that delivery, which waits for the next slot. The compositor may skip
    // a redraw: then the pair is asked again.
    std::int64_t waited = -1;
    for (int attempt = 0; attempt < 5 && waited < 0; ++attempt) {
        std::size_t before = count();
        window_->command("redraw");
        if (!waitUntil([&] { return count() > before; }, 3s)) continue;
        const std::int64_t askedAt = steadyNanos();
        before = count();
        window_->command("redraw");
        if (!waitUntil([&] { return count() > before; }, 3s)) continue;
        std::lock_guard guard(lock);
        const Delivery& next = deliveries.back();
        EXPECT_LE(next.stamp, next.at);
        if (next.stamp >= askedAt) waited = next.at - next.stamp;
    }
    monitor->stream().stopDelivery();
    // It came well before the slot it was handed over in.
    EXPECT_GE(waited, std::chrono::nanoseconds(300ms).count());
}

TEST_F(GnomeDesktopTest, ThePointerTheWindowSetsArrivesAsAShapeAndInThePicture) {
    auto monitor = monitorWithTheWindowFullScreen();
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(window_->command("cursor 32 32 5 7"));
    ASSERT_TRUE(window_->waitFor("CURSOR", 5000ms));

    Pictures pictures;
    monitor->stream().deliver(1280, 720, 30, pictures.handler(), {});
    platform::GnomeEventSink sink(monitor->sharedSession(), true, {});
    // Over the red half; the pointer's picture then covers (315, 353) to
    // (346, 384).
    const auto pointerAt = [&](int x, int y) {
        const auto p = pictures.latest();
        if (!p) return false;
        const auto [cb, cr] = chromaAt(*p, x, y);
        return cb < 100 && cr < 100;  // green
    };
    const auto redAt = [&](int x, int y) {
        const auto p = pictures.latest();
        if (!p) return false;
        const auto [cb, cr] = chromaAt(*p, x, y);
        return cr > 200 && cb < 128;
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            // Moved again while the compositor lays the monitor out.
            sink.post(platform::MouseEvent{platform::mouse_type::moved, {320, 360}, 0, 1, {}}, platform::EventTap::hid);
            if (pointerAt(330, 370) && redAt(360, 370) && redAt(330, 400)) return true;
            redrawNowAndThen("cursor 32 32 5 7");
            return false;
        },
        10000ms))
        << "the pointer never showed in the picture: " << pictures.count << " pictures";

    const auto source = monitor->cursorSource();
    std::optional<ostrel::PointerShape> shape;
    EXPECT_TRUE(waitUntil(
        [&] {
            shape = vorlane::PointerShapeWatcher::current(*source);
            return shape && shape->width == 32;
        },
        5000ms));
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->width, 32);
    EXPECT_EQ(shape->height, 32);
    EXPECT_EQ(shape->hotX, 5);
    EXPECT_EQ(shape->hotY, 7);
    // The seed stays while the picture does, though the pointer moves.
    const auto seed = source->seed();
    sink.post(platform::MouseEvent{platform::mouse_type::moved, {400, 300}, 0, 1, {}}, platform::EventTap::hid);
    EXPECT_TRUE(waitUntil([&] { return pointerAt(410, 310); }, 5000ms));
    EXPECT_EQ(source->seed(), seed);

    // Drawn by the client: the next picture has no pointer in it.
    monitor->stream().setShowsCursor(false);
    EXPECT_TRUE(waitUntil([&] { return redAt(410, 310); }, 5000ms)) << "the pointer stayed in the picture";
    monitor->stream().stopDelivery();
    EXPECT_TRUE(monitor->stop());
}

TEST_F(GnomeDesktopTest, KeyboardUseReachesTheWindowWithNoMonitorMade) {
    std::string error;
    auto session = platform::MutterSession::start(bus_, false, 5000ms, error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(session_->monitors()->size(), 1u);
    platform::GnomeEventSink sink(session, false, {});
    // The window on the user's screen has the keyboard.
    ASSERT_TRUE(window_->waitFor("FOCUSED", 5000ms) || [&] {
        for (const auto& line : window_->said())
            if (line == "FOCUSED") return true;
        return false;
    }());
    sink.post(platform::KeyEvent{11, true, 0, false, {}}, platform::EventTap::hid);  // the key of "b"
    sink.post(platform::KeyEvent{11, false, 0, false, {}}, platform::EventTap::hid);
    sink.post(platform::KeyEvent{0, true, 0, false, u"ok"}, platform::EventTap::hid);
    EXPECT_TRUE(window_->waitFor("TEXT bok", 5000ms));
    EXPECT_EQ(session_->monitors()->size(), 1u);
}

}  // namespace
}  // namespace tessary_test
