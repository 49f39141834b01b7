/*
 * Tests three measuring parts: a client report with a fixed byte layout, a clock estimate made
 * from pings, and a loss fraction taken from running counters. The report is checked at its two
 * entrances, the constructor that corrects values and the reader that refuses most bad ones. The
 * clock and the meter keep state between calls, so within their tests the order of the calls is
 * part of each expected value.
 */
#include "Ostrel/Media/ClientReport.hpp"
#include "Ostrel/Media/ClockSync.hpp"
#include "Ostrel/Media/LossMeter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel {
namespace {

TEST(ClientReport, TenthsOfMilliseconds) {
    // Values round to the nearest tenth: 12.35 ms is 123.5 tenths and becomes 124. Negative, NaN
    // and infinite input gives 0, while a finite value too large for 16 bits stops at 65535; 7000
    // ms would be 70000.
    const struct {
        double ms;
        std::uint16_t tenths;
    } cases[] = {{12.34, 123}, {12.35, 124}, {0.04, 0}, {0.05, 1}, {0, 0}, {-3, 0},
                 {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 0}, {7000, 65535}, {6553.5, 65535}};
    for (const auto& c : cases) EXPECT_EQ(ClientReport::tenths(c.ms), c.tenths) << c.ms;
}

TEST(ClientReport, PathIsCleanedToAllowedCharacters) {
    const ClientReport plain(0, 0, 0, 0, 0, 0, 0, 0, 0, false, "Wi-Fi 5.0 (en0), wired_lan+vpn/x");
    EXPECT_EQ(plain.path, "Wi-Fi 5.0 (en0), wired_lan+vpn/x");
    // The symbol, the colon, the line feed and the accented letter are dropped with nothing put in
    // their place; the space stays.
    const ClientReport odd(0, 0, 0, 0, 0, 0, 0, 0, 0, false, "cell\xF0\x9F\x93\xB6: 5G\n\xC3\xA9");
    EXPECT_EQ(odd.path, "cell 5G");
    const ClientReport longPath(0, 0, 0, 0, 0, 0, 0, 0, 0, false, std::string(80, 'p'));
    EXPECT_EQ(longPath.path.size(), 60u);
    // Loss counts in ten-thousandths, so the constructor caps it at 10000, which is everything
    // lost.
    EXPECT_EQ(ClientReport(0, 0, 0, 0, 0, 20000, 0, 0, 0, false, "").lossPer10000, 10000);
}

Bytes written(const ClientReport& report) {
    ByteWriter writer;
    report.write(writer);
    return writer.take();
}

// Gives an empty optional when the reader refuses the bytes.
std::optional<ClientReport> readBack(const Bytes& bytes) {
    ByteReader reader(bytes);
    return ClientReport::read(reader);
}

TEST(ClientReport, ByteFormAndReaderChecks) {
    const ClientReport report(60, 123, 456, 78, 910, 25, 3, 1, 12000, true, "wifi");
    const Bytes bytes = written(report);
    // 21 bytes of fixed fields, then the path's four letters. No length is stored: the path is
    // whatever follows the fixed part.
    ASSERT_EQ(bytes.size(), 21u + 4);
    // The first field is 16 bits wide with the high byte first, so 60 is written as 0, 60.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 60);
    EXPECT_EQ(bytes[20], 1);
    EXPECT_EQ(readBack(bytes), report);

    Bytes badFlag = bytes;
    badFlag[20] = 2;
    EXPECT_FALSE(readBack(badFlag));

    Bytes badLoss = bytes;
    // The constructor would lower this value to 10000; the reader refuses the whole report
    // instead.
    badLoss[10] = 0x27, badLoss[11] = 0x11;  // 10001
    EXPECT_FALSE(readBack(badLoss));

    Bytes longPath(bytes.begin(), bytes.begin() + 21);
    // One byte over the limit of 60 is refused, and removing it makes the same report readable.
    // Only the constructor shortens a path.
    longPath.insert(longPath.end(), 61, 'a');
    EXPECT_FALSE(readBack(longPath));
    longPath.pop_back();
    EXPECT_TRUE(readBack(longPath));

    Bytes badUtf8(bytes.begin(), bytes.begin() + 21);
    // 0xFF cannot occur in UTF-8.
    badUtf8.push_back(0xFF);
    EXPECT_FALSE(readBack(badUtf8));

    Bytes cleaned(bytes.begin(), bytes.begin() + 21);
    for (char c : std::string("eth:0")) cleaned.push_back(static_cast<std::uint8_t>(c));
    // The colon is valid UTF-8 but not an allowed character, so here the reader cleans the path
    // and does not refuse it.
    EXPECT_EQ(readBack(cleaned)->path, "eth0");

    // Tries every length short of the fixed part, so a cut inside any field is refused.
    for (std::size_t cut = 0; cut < 21; ++cut) EXPECT_FALSE(readBack(Bytes(bytes.begin(), bytes.begin() + cut)));
}

// Two clocks: the host runs `offset` ahead of the client. Each ping takes `up` ns
// to reach the host, which holds it `hold` ns, and `down` ns to come back.
struct Link {
    std::int64_t offset;
    std::uint64_t up, hold, down;

    Pong ping(std::uint64_t clientSend) const {
        // A negative offset wraps when added to the unsigned time, and the sum still comes out
        // right as long as the true result is not below zero; the test's start time is large
        // enough for that.
        const std::uint64_t hostReceive = clientSend + offset + up;
        return {clientSend, hostReceive, hostReceive + hold};
    }
    // Leaves the offset out, because arrival is read on the client's own clock.
    std::uint64_t arrival(std::uint64_t clientSend) const { return clientSend + up + hold + down; }
};

TEST(ClockSync, MeasuresRoundTripAndOffsetOnSyntheticClocks) {
    ClockSync sync(8);
    const std::uint64_t start = 5'000'000'000'000;
    const Link links[] = {
        {3'000'000'000, 2'000'000, 500'000, 2'000'000},   // symmetric: offset exact
        {3'000'000'000, 1'000'000, 100'000, 9'000'000},   // slow way back
        {-7'000'000'000, 4'000'000, 0, 1'000'000},        // host behind the client
    };
    for (const auto& link : links) {
        const auto sample = sync.add(link.ping(start), link.arrival(start));
        ASSERT_TRUE(sample);
        // The time the host held the ping is not part of the round trip.
        EXPECT_EQ(sample->roundTripNanos, static_cast<std::int64_t>(link.up + link.down));
        // Unequal paths skew the estimate by half their difference.
        const std::int64_t skew = (static_cast<std::int64_t>(link.up) - static_cast<std::int64_t>(link.down)) / 2;
        // For the second link the skew is (1 - 9) / 2 = -4 ms, so 3 s is estimated as 2.996 s.
        EXPECT_EQ(sample->offsetNanos, link.offset + skew);
    }
    // The round trips are 4, 10 and 5 ms, so best stays with the first sample while latest moves
    // on to the third.
    EXPECT_EQ(sync.best()->roundTripNanos, 4'000'000);
    EXPECT_EQ(sync.best()->offsetNanos, 3'000'000'000);
    EXPECT_EQ(sync.latest()->offsetNanos, -7'000'000'000 + 1'500'000);
}

TEST(ClockSync, RefusesImpossibleTimesAndKeepsCapacity) {
    ClockSync sync(1);
    EXPECT_FALSE(sync.best());
    EXPECT_FALSE(sync.age(1, 1));
    EXPECT_FALSE(sync.add({100, 500, 400}, 200));                 // host sent before it received
    EXPECT_FALSE(sync.add({100, 0, 0}, 50));                      // arrived before it left
    EXPECT_FALSE(sync.add({0, 0, 0}, 10'000'000'000));            // exactly 10 s
    EXPECT_TRUE(sync.add({0, 0, 0}, 9'999'999'999));
    // 50 ns passed on the client but the host claims to have held the ping for 90, leaving -40.
    EXPECT_FALSE(sync.add({0, 10, 100}, 50));                     // negative round trip
    // 2^63 does not fit a signed 64-bit value, so it is refused even though send and arrival are
    // equal.
    EXPECT_FALSE(sync.add({std::uint64_t{1} << 63, 0, 0}, std::uint64_t{1} << 63));
    // Replaces the only stored sample. The offset is the mean of 5000 - 1000 and 5000 - 3000,
    // which is 3000.
    EXPECT_TRUE(sync.add({1000, 5000, 5000}, 3000));
    EXPECT_EQ(sync.samples().size(), 1u);
    EXPECT_EQ(sync.latest()->roundTripNanos, 2000);
    EXPECT_EQ(sync.latest()->offsetNanos, 3000);
}

TEST(ClockSync, BestIsOldestOfEqualRoundTripsAndAgeUsesItsOffset) {
    ClockSync sync(4);
    sync.add({0, 1000, 1000}, 100);  // rt 100, offset (1000-100)/2 + 1000/2 = 950
    sync.add({0, 2000, 2000}, 100);  // rt 100, offset 1950
    EXPECT_EQ(sync.best()->offsetNanos, 950);
    // Local 10'000 is host 10'950: a host time of 10'000 is 950 ns old.
    EXPECT_EQ(sync.age(10'000, 10'000), 950u);
    // The first argument is the host time, the second the local time. Host time 20'000 lies ahead
    // of 10'950, so the age is held at 0 and does not wrap.
    EXPECT_EQ(sync.age(20'000, 10'000), 0u);
    EXPECT_FALSE(sync.age(std::uint64_t{1} << 63, 0));
}

TEST(LossMeter, FractionsPerIntervalAndRestarts) {
    LossMeter meter;
    EXPECT_FALSE(meter.take(std::nullopt, 5));
    EXPECT_FALSE(meter.take(100, 90));                 // first: records only
    // The counted packets rose by 100 and the accepted ones by 90, so a tenth was lost.
    EXPECT_DOUBLE_EQ(*meter.take(200, 180), 0.1);
    EXPECT_DOUBLE_EQ(*meter.take(300, 280), 0.0);
    EXPECT_FALSE(meter.take(300, 290));                // no new counters
    EXPECT_FALSE(meter.take(50, 300));                 // counter went backwards: restart here
    // Measured from the restart at 50 and 300: 100 counted, 50 accepted.
    EXPECT_DOUBLE_EQ(*meter.take(150, 350), 0.5);
    EXPECT_FALSE(meter.take(250, 10));                 // accepted went down: restart
    EXPECT_DOUBLE_EQ(*meter.take(260, 30), 0.0);       // more accepted than counted clamps to 0
    EXPECT_FALSE(meter.take(std::nullopt, 0));         // nothing, and no change
    // Measured from 260 and 30, which shows that the empty call before it left the base alone: 10
    // counted, none accepted.
    EXPECT_DOUBLE_EQ(*meter.take(270, 30), 1.0);
}

}  // namespace
}  // namespace ostrel
