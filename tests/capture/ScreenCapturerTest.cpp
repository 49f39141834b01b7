// Capture of a real display helper's X server.

#include <gtest/gtest.h>

#include "Platform/Display/Capture.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Vorlane/Screen/DisplayAgent.hpp"
#include "Vorlane/Screen/ScreenCapturer.hpp"
#include "Vorlane/Server/HostError.hpp"

// Xlib's macros come last.
#include "Platform/Display/DisplayX11.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <array>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> luma, chroma;
    std::uint64_t captureTime = 0;

    // Y, Cb, Cr at a pixel.
    std::array<int, 3> at(int x, int y) const {
        const std::size_t c = static_cast<std::size_t>(y / 2) * static_cast<std::size_t>((width + 1) / 2 * 2) +
                              static_cast<std::size_t>(x / 2) * 2;
        return {luma[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)],
                chroma[c], chroma[c + 1]};
    }
};

// Collects what the capturer hands over, copied, so the pool is never held.
class Collector {
public:
    void take(const platform::PixelBuffer& buffer, std::uint64_t captureTime) {
        Picture p;
        p.width = buffer.width();
        p.height = buffer.height();
        p.luma.assign(buffer.luma(), buffer.luma() + static_cast<std::size_t>(buffer.width()) * buffer.height());
        p.chroma.assign(buffer.chroma(), buffer.chroma() + static_cast<std::size_t>(buffer.chromaStride()) *
                                                                buffer.chromaHeight());
        p.captureTime = captureTime;
        std::lock_guard lock(mutex_);
        pictures_.push_back(std::move(p));
        changed_.notify_all();
    }
    void stopped(const std::string& why) {
        std::lock_guard lock(mutex_);
        stopReason_ = why;
        changed_.notify_all();
    }
    // Waits for picture number `index` (0-based).
    std::optional<Picture> picture(std::size_t index, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return pictures_.size() > index; })) return std::nullopt;
        return pictures_[index];
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return pictures_.size();
    }
    std::optional<std::string> stopReason(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return stopReason_.has_value(); });
        return stopReason_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Picture> pictures_;
    std::optional<std::string> stopReason_;
};

// A helper-made X display with a connection to draw on it.
class CaptureFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tessary-capture-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        registry_ = pattern;
        setenv("TESSARY_DISPLAY_REGISTRY", pattern, 1);
        unsetenv("TESSARY_DISPLAY_BACKEND");
        vorlane::DisplayAgent::Settings settings;
        settings.executable = TESSARY_TEST_HELPER;
        agent_ = vorlane::DisplayAgent::make("Capture Test", 320, 240, 60, 1, settings);
        ASSERT_TRUE(agent_);
        const auto shown = platform::DisplayRegistry::describe(agent_->displayID());
        ASSERT_TRUE(shown);
        x_ = platform::x11::open(shown->xDisplay, shown->authFile);
        ASSERT_NE(x_, nullptr);
        capturer_.onFrame = [this](std::shared_ptr<const platform::PixelBuffer> p, std::int64_t, std::uint64_t t) {
            collector_.take(*p, t);
        };
        capturer_.onStop = [this](const std::string& why) { collector_.stopped(why); };
    }

    void TearDown() override {
        capturer_.stop();
        platform::x11::close(x_);
        agent_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(registry_, ignored);
        unsetenv("TESSARY_DISPLAY_REGISTRY");
    }

    // A window of one colour (0xRRGGBB) over the given area.
    void paint(int x, int y, int w, int h, unsigned long rgb) {
        const Window window = XCreateSimpleWindow(x_, DefaultRootWindow(x_), x, y, static_cast<unsigned>(w),
                                                  static_cast<unsigned>(h), 0, 0, rgb);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        XChangeWindowAttributes(x_, window, CWOverrideRedirect, &attributes);
        XMapRaised(x_, window);
        XSync(x_, False);
    }

    std::filesystem::path registry_;
    std::unique_ptr<vorlane::DisplayAgent> agent_;
    ::Display* x_ = nullptr;
    vorlane::ScreenCapturer capturer_;
    Collector collector_;
};

void expectColour(const Picture& p, int x, int y, std::array<int, 3> expected) {
    const auto got = p.at(x, y);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], 2)
            << "component " << i << " at " << x << "," << y << " of " << p.width << "x" << p.height;
}

// Video-range values of pure red and pure blue.
constexpr std::array<int, 3> red{82, 90, 240};
constexpr std::array<int, 3> blue{41, 240, 110};

TEST_F(CaptureFixture, KnownColoursArriveAsNV12AtTheAskedSize) {
    capturer_.setShowsCursor(false);
    paint(0, 0, 160, 240, 0xFF0000);
    paint(160, 0, 160, 240, 0x0000FF);
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{320, 240}, Size{160, 120}, Size{640, 480}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const std::size_t first = collector_.count();
        const auto before = std::chrono::system_clock::now();
        capturer_.start(agent_->displayID(), size.width, size.height, 60);
        const auto picture = collector_.picture(first);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, size.width);
        EXPECT_EQ(picture->height, size.height);
        expectColour(*picture, size.width / 4, size.height / 2, red);
        expectColour(*picture, size.width * 3 / 4, size.height / 2, blue);
        const auto captured = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(picture->captureTime)));
        EXPECT_GE(captured, before);
        EXPECT_LE(captured, std::chrono::system_clock::now());
    }
    ASSERT_TRUE(capturer_.configuration());
    EXPECT_TRUE(capturer_.configuration()->scalesToFit);
    EXPECT_FALSE(capturer_.deliversAudio());
}

TEST_F(CaptureFixture, StillScreenDeliversNothingAndAChangeDeliversAPicture) {
    // The pointer is drawn (and watched), but it does not move.
    paint(0, 0, 320, 240, 0xFF0000);
    capturer_.start(agent_->displayID(), 320, 240, 60);
    ASSERT_TRUE(collector_.picture(0));
    EXPECT_FALSE(collector_.picture(1, 500ms)) << "a still screen delivered a picture";

    paint(0, 0, 320, 240, 0x0000FF);
    const auto changed = collector_.picture(1);
    ASSERT_TRUE(changed);
    // The change may arrive over more than one picture; the last one shows it whole.
    std::this_thread::sleep_for(200ms);
    const auto last = collector_.picture(collector_.count() - 1);
    ASSERT_TRUE(last);
    expectColour(*last, 10, 10, blue);
    expectColour(*last, 300, 230, blue);
}

TEST_F(CaptureFixture, PointerIsDrawnOnlyWhenShownAndItsMovesArePictures) {
    paint(0, 0, 320, 240, 0x0000FF);
    const auto pointerAt = [&](int x, int y) {
        XWarpPointer(x_, None, DefaultRootWindow(x_), 0, 0, 0, 0, x, y);
        XSync(x_, False);
    };
    pointerAt(100, 100);
    // The pointer's pixels differ from the plain background around its spot.
    const auto differsNear = [&](const Picture& p, int x, int y) {
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                if (std::abs(p.at(x + dx, y + dy)[0] - blue[0]) > 10) return true;
        return false;
    };

    capturer_.setShowsCursor(false);
    capturer_.start(agent_->displayID(), 320, 240, 60);
    const auto hidden = collector_.picture(0);
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(differsNear(*hidden, 100, 100));
    pointerAt(200, 150);
    EXPECT_FALSE(collector_.picture(1, 400ms)) << "a hidden pointer's move delivered a picture";

    capturer_.setShowsCursor(true);
    const auto shown = collector_.picture(1);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(differsNear(*shown, 200, 150));
    pointerAt(60, 60);
    const auto moved = collector_.picture(2);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(differsNear(*moved, 60, 60));
    EXPECT_FALSE(differsNear(*moved, 200, 150));
}

TEST_F(CaptureFixture, StartingAgainEndsTheRunningStream) {
    capturer_.start(agent_->displayID(), 320, 240, 60);
    ASSERT_TRUE(collector_.picture(0));
    capturer_.start(agent_->displayID(), 160, 120, 60);
    ASSERT_TRUE(collector_.picture(1));
    const std::size_t before = collector_.count();
    paint(0, 0, 320, 240, 0x00FF00);
    ASSERT_TRUE(collector_.picture(before));
    std::this_thread::sleep_for(200ms);
    for (std::size_t i = 1; i < collector_.count(); ++i) EXPECT_EQ(collector_.picture(i)->width, 160) << i;
}

TEST_F(CaptureFixture, StoppingTheDisplayEndsCaptureThroughTheStopPath) {
    capturer_.start(agent_->displayID(), 320, 240, 60);
    ASSERT_TRUE(collector_.picture(0));
    // The owner's stop handler may stop the capturer on the capture thread.
    capturer_.onStop = [this](const std::string& why) {
        capturer_.stop();
        collector_.stopped(why);
    };
    platform::x11::close(x_);
    x_ = nullptr;
    EXPECT_TRUE(agent_->stop());
    const auto reason = collector_.stopReason(5000ms);
    ASSERT_TRUE(reason);
    EXPECT_FALSE(reason->empty());
    EXPECT_FALSE(capturer_.isRunning());
}

TEST_F(CaptureFixture, StopWithoutStreamDoesNothingAndCursorChoiceWaitsForStart) {
    capturer_.stop();
    capturer_.setShowsCursor(false);
    EXPECT_FALSE(capturer_.showsCursor());
    capturer_.start(agent_->displayID(), 320, 240, 30);
    ASSERT_TRUE(capturer_.configuration());
    EXPECT_FALSE(capturer_.configuration()->showsCursor);
    EXPECT_FALSE(capturer_.configuration()->scalesToFit);
}

TEST_F(CaptureFixture, DisplayThatAppearsLaterIsFound) {
    // A second registry name for the same X server, published after 2 s.
    const auto shown = platform::DisplayRegistry::describe(agent_->displayID());
    ASSERT_TRUE(shown);
    auto entry = platform::DisplayRegistry::claimFree(50000);
    ASSERT_TRUE(entry);
    std::thread publisher([&] {
        std::this_thread::sleep_for(2s);
        auto later = *shown;
        later.id = entry->id();
        entry->publish(later);
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(capturer_.start(entry->id(), 320, 240, 60));
    publisher.join();
    EXPECT_GE(std::chrono::steady_clock::now() - before, 1900ms);
    EXPECT_TRUE(collector_.picture(0));
    capturer_.stop();
}

TEST(ScreenCapturerLookup, DisplayThatNeverAppearsIsNotFound) {
    char folder[] = "/tmp/tessary-capture-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    setenv("TESSARY_DISPLAY_REGISTRY", folder, 1);
    vorlane::ScreenCapturer capturer;
    const auto before = std::chrono::steady_clock::now();
    try {
        capturer.start(999999, 320, 240, 60);
        FAIL() << "no error";
    } catch (const vorlane::HostError& error) {
        EXPECT_EQ(error.kind(), vorlane::HostError::Kind::displayNotFound);
    }
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, 4500ms);
    EXPECT_LT(waited, 10s);
    std::filesystem::remove_all(folder);
    unsetenv("TESSARY_DISPLAY_REGISTRY");
}

}  // namespace
