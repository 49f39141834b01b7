/*
 * Checks with fixed numbers how a stream's starting bitrate and its bounds are worked out, which
 * stream sizes are accepted, and how a token bucket holds datagrams to a rate. The rate functions
 * get all they need as arguments, so these cases run without a server. The limiter tests move a
 * manual clock by hand, and tokens come from its uptime alone.
 */
#include "Vorlane/Server/LinkLimiter.hpp"
#include "Vorlane/Server/StartRate.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace vorlane {
namespace {

// Away, 80 % of the remembered rate counts: 2000 gives 1600, an asked 1200 caps it, and 900 gives
// 720, which is raised to 800. With 900 instead of 600 as the second value, or nothing remembered,
// the start is 1500, even if only 500 was asked.
TEST(StartRate, AwayClientsStartFromTheirLastSession) {
    struct Case {
        bool local;
        int asked;
        std::optional<startRate::Remembered> last;
        int kbps;
        const char* note;
    } cases[] = {
        {true, 5000, std::nullopt, 5000, "client on the local network"},
        {false, 5000, startRate::Remembered{2000, 600}, 1600, "client away, a little under its last session"},
        {false, 1200, startRate::Remembered{2000, 600}, 1200, "client away, a little under its last session"},
        {false, 5000, startRate::Remembered{900, 600}, 800, "client away, a little under its last session"},
        {false, 5000, startRate::Remembered{2000, 900}, 1500, "client away: careful start"},
        {false, 500, std::nullopt, 1500, "client away: careful start"},
    };
    for (const auto& c : cases) {
        const auto choice = startRate::forClient(c.local, c.asked, c.last);
        EXPECT_EQ(choice.kbps, c.kbps);
        EXPECT_EQ(choice.note, c.note);
    }
}

TEST(StartRate, SecondDisplayStartsNearItsFirst) {
    EXPECT_EQ(startRate::forSecondDisplay(6000, 4000, 6000), 6000);
    EXPECT_EQ(startRate::forSecondDisplay(2000, 4000, 2000), 2000);
    // 70 % of 4000 is 2800, more than the 1500 and still under the 6000.
    EXPECT_EQ(startRate::forSecondDisplay(1500, 4000, 6000), 2800);
}

TEST(StartRate, TheLargestAskedRateIsCarriedWithoutOverflow) {
    ostrel::Hello hello(1920, 1080, 60, 0xFFFFFFFFu);
    EXPECT_EQ(askedKbps(hello), INT_MAX);
    const int asked = askedKbps(hello);
    EXPECT_EQ(startRate::forClient(true, asked, std::nullopt).kbps, INT_MAX);
    // 80 % of INT_MAX, rounded down; multiplying in int before dividing would overflow.
    EXPECT_EQ(startRate::forClient(false, asked, startRate::Remembered{INT_MAX, 10}).kbps, 1717986917);
    EXPECT_EQ(startRate::forSecondDisplay(1500, INT_MAX, asked), 1503238552);
    EXPECT_EQ(startRate::ceiling(asked, std::nullopt), INT_MAX);
    EXPECT_EQ(startRate::floor(1920, 1080, startRate::ceiling(asked, std::nullopt)), 829);
}

TEST(StartRate, StreamBoundsAreThoseOfEveryHello) {
    struct Case {
        ostrel::Hello hello;
        bool usable;
    } cases[] = {
        {ostrel::Hello(32, 32, 1, 1), true},       {ostrel::Hello(8192, 8192, 255, 1), true},
        // Below one coding unit of the encoder.
        {ostrel::Hello(2, 2, 1, 1), false},        {ostrel::Hello(8, 8, 60, 1), false},
        {ostrel::Hello(31, 1080, 60, 1), false},   {ostrel::Hello(1920, 31, 60, 1), false},
        {ostrel::Hello(1, 1080, 60, 1), false},    {ostrel::Hello(1920, 8193, 60, 1), false},
        {ostrel::Hello(1920, 1080, 0, 5000), false},
    };
    for (const auto& c : cases) EXPECT_EQ(usableStream(c.hello), c.usable) << c.hello.pixelWidth << "x" << c.hello.pixelHeight;
}

TEST(StartRate, FloorFromPixelsAndCeilingFromTheHostMaximum) {
    // 2,073,600 pixels divided by 2500 give 829. Results stay between 800 and 2500, unless the
    // ceiling is lower still, as 600 is below.
    EXPECT_EQ(startRate::floor(1920, 1080, 20000), 829);
    EXPECT_EQ(startRate::floor(3840, 2160, 20000), 2500);
    EXPECT_EQ(startRate::floor(1280, 800, 20000), 800);
    EXPECT_EQ(startRate::floor(1920, 1080, 600), 600);
    EXPECT_EQ(startRate::floor(65535, 65535, 20000), 2500);  // no overflow
    EXPECT_EQ(startRate::ceiling(5000, std::nullopt), 5000);
    EXPECT_EQ(startRate::ceiling(5000, 3000), 3000);
    EXPECT_EQ(startRate::ceiling(2000, 3000), 2000);
}

TEST(LinkLimiter, PassesABurstOfItsQueueThenTheRate) {
    platform::ManualClock clock;
    LinkLimiter limiter(800, 800, clock);
    int passed = 0;
    while (limiter.allows(1200)) ++passed;
    // The bucket holds 80,000 bytes: 66 datagrams take 79,200, and the 67th finds only 800 left.
    EXPECT_EQ(passed, 66);
    EXPECT_EQ(limiter.dropped(), 1);
    // A refusal used no tokens: a smaller datagram still fits.
    EXPECT_TRUE(limiter.allows(800));

    // A rate of 800 means 100,000 bytes a second, so 0.1 s brings exactly the 10,000 taken next.
    clock.advance(0.1);
    EXPECT_TRUE(limiter.allows(10'000));
    EXPECT_FALSE(limiter.allows(1));

    // Far more time than filling takes: the bucket still stops at 80,000 bytes.
    clock.advance(100);
    EXPECT_FALSE(limiter.allows(80'001));
    EXPECT_TRUE(limiter.allows(80'000));
}

TEST(LinkLimiter, WallClockStepsChangeNothing) {
    platform::ManualClock clock;
    LinkLimiter limiter(800, 800, clock);
    while (limiter.allows(1200)) {
    }
    clock.setWall(clock.wallNow() - 3600);  // back an hour
    clock.setUptime(clock.uptimeNow() + 0.1);
    EXPECT_TRUE(limiter.allows(10'000));
    clock.setWall(clock.wallNow() + 86400);
    // Only the 800 bytes left by the loop remain; a day on the wall clock added none.
    EXPECT_FALSE(limiter.allows(1200));
}

}  // namespace
}  // namespace vorlane
