#include "Vorlane/Server/SourceBudget.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {
namespace {

platform::IpAddress ip(const std::string& text) { return *platform::IpAddress::parse(text); }

// How many of `tries` handshakes, all at `at`, the place lets through.
int allowed(SourceBudget& budget, const std::string& source, double at, int tries = 100) {
    int passed = 0;
    for (int i = 0; i < tries; ++i) passed += budget.charge(ip(source), at) ? 1 : 0;
    return passed;
}

TEST(SourceBudget, ABurstAndThenTheRefillRate) {
    SourceBudget budget({2, 6, 64});
    EXPECT_EQ(allowed(budget, "192.0.2.1", 100), 6);
    EXPECT_EQ(allowed(budget, "192.0.2.1", 100.4), 0);
    EXPECT_EQ(allowed(budget, "192.0.2.1", 100.5), 1);
    // A flood of 1000 a second for ten seconds gets the rate and no more.
    int passed = 0;
    for (int i = 1; i <= 10'000; ++i) passed += budget.charge(ip("192.0.2.1"), 100.5 + i / 1000.0) ? 1 : 0;
    EXPECT_EQ(passed, 20);
    // Meanwhile every other place has its whole burst.
    EXPECT_EQ(allowed(budget, "192.0.2.2", 110.5), 6);
}

TEST(SourceBudget, ABucketNeverHoldsMoreThanItsBurst) {
    SourceBudget budget({2, 6, 64});
    // The first place, still filling, keeps the second in the table while
    // that one waits far longer than it takes to fill.
    EXPECT_EQ(allowed(budget, "192.0.2.1", 0), 6);
    EXPECT_EQ(allowed(budget, "192.0.2.2", 0.1, 1), 1);
    EXPECT_EQ(allowed(budget, "192.0.2.2", 2.9), 6);
}

TEST(SourceBudget, APlaceIsAnIpv4AddressOrAnIpv6Slash64) {
    const struct {
        const char* first;
        const char* second;
        bool samePlace;
    } cases[] = {
        {"192.0.2.1", "192.0.2.1", true},
        {"192.0.2.1", "::ffff:192.0.2.1", true},
        {"192.0.2.1", "192.0.2.2", false},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::1", "::2", true},
        {"0.0.0.1", "::1", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.first) + " " + each.second);
        SourceBudget budget({2, 6, 64});
        EXPECT_EQ(allowed(budget, each.first, 0), 6);
        EXPECT_EQ(allowed(budget, each.second, 0), each.samePlace ? 0 : 6);
    }
}

TEST(SourceBudget, TheTableIsBoundedAndForgetsPlacesThatFilledUpAgain) {
    SourceBudget budget({2, 6, 100});
    // A flood from one place, and handshakes from 1000 others spread over it.
    for (int i = 0; i < 1000; ++i) {
        const double at = i / 1000.0;
        budget.charge(ip("198.51.100.7"), at);
        budget.charge(ip("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)), at);
        ASSERT_LE(budget.places(), 100u);
    }
    // The flooding place stays charged: it was heard from last.
    EXPECT_EQ(allowed(budget, "198.51.100.7", 1.0), 0);
    // Three seconds of silence fill every bucket: nothing is kept.
    EXPECT_EQ(allowed(budget, "203.0.113.1", 4.1, 1), 1);
    EXPECT_EQ(budget.places(), 1u);
}

}  // namespace
}  // namespace vorlane
