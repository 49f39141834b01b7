#include "Ostrel/Security/ReplayWindow.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace ostrel {
namespace {

// What the window promises, without bits: every accepted counter is remembered
// and anything 2048 or more below the highest is too old.
class ReferenceWindow {
public:
    bool mayAccept(std::uint64_t c) const {
        if (accepted_.empty() || c > highest_) return true;
        return highest_ - c < ReplayWindow::size && !accepted_.count(c);
    }
    void record(std::uint64_t c) {
        accepted_.insert(c);
        if (c > highest_) highest_ = c;
        // Keep the model small; what lies this far below can never come back.
        while (!accepted_.empty() && highest_ - *accepted_.begin() >= 2 * ReplayWindow::size) {
            accepted_.erase(accepted_.begin());
        }
    }
    std::uint64_t highest() const { return highest_; }

private:
    std::set<std::uint64_t> accepted_;
    std::uint64_t highest_ = 0;
};

struct Both {
    ReplayWindow window;
    ReferenceWindow model;

    // Offers c to both; returns whether it was accepted.
    bool offer(std::uint64_t c) {
        const bool accepted = window.mayAccept(c);
        EXPECT_EQ(accepted, model.mayAccept(c)) << "counter " << c << " highest " << window.highest();
        if (accepted) {
            window.record(c);
            model.record(c);
        }
        return accepted;
    }

    // Every counter from well below the window to just above the highest must be
    // judged alike.
    void expectSameAround() const {
        const std::uint64_t top = window.highest();
        const std::uint64_t bottom = top > 2100 ? top - 2100 : 0;
        for (std::uint64_t c = bottom; c <= top + 2; ++c) {
            ASSERT_EQ(window.mayAccept(c), model.mayAccept(c)) << "counter " << c << " highest " << top;
        }
    }
};

TEST(ReplayWindow, AgreesWithTheReferenceOverALongSeededRun) {
    std::mt19937_64 random(20240611);
    Both both;
    std::uint64_t next = 0;
    std::size_t accepted = 0;
    for (int step = 0; step < 200000; ++step) {
        const int pick = static_cast<int>(random() % 100);
        std::uint64_t c;
        if (pick < 50) {
            c = next++;  // in order
        } else if (pick < 75) {
            c = next - std::min<std::uint64_t>(next, random() % 2200);  // late or repeated
        } else if (pick < 90) {
            next += random() % 64;  // a small loss
            c = next++;
        } else if (pick < 98) {
            next += 2040 + random() % 20;  // jumps around the window's size
            c = next++;
        } else {
            next += random() % 100000;  // a long gap
            c = next++;
        }
        accepted += both.offer(c);
        if (step % 5000 == 0) both.expectSameAround();
    }
    both.expectSameAround();
    EXPECT_GT(accepted, 100000u);
    EXPECT_EQ(both.window.highest(), both.model.highest());
}

TEST(ReplayWindow, JumpsAroundTheWindowSize) {
    for (std::uint64_t jump : {2047u, 2048u, 2049u}) {
        SCOPED_TRACE(jump);
        Both both;
        // A full window: every counter 0..2047 seen.
        for (std::uint64_t c = 0; c < ReplayWindow::size; ++c) ASSERT_TRUE(both.offer(c));
        ASSERT_TRUE(both.offer(2047 + jump));
        both.expectSameAround();
        // The counter exactly `jump` below the new highest was seen: refused when
        // still inside the window, refused as too old otherwise.
        EXPECT_FALSE(both.window.mayAccept(2047));
        // The counters skipped by the jump were never seen; the first of them has
        // left the window once the jump is over 2048.
        EXPECT_EQ(both.window.mayAccept(2048), jump <= 2048);
        EXPECT_TRUE(both.window.mayAccept(2048 + jump / 2));
        EXPECT_TRUE(both.window.mayAccept(2046 + jump));
    }
}

TEST(ReplayWindow, CasesOfTheTransport) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> counters;
        std::vector<bool> accepted;
    };
    const Case cases[] = {
        {"a repeat", {5, 5}, {true, false}},
        {"exactly 2048 below", {3000, 952, 953, 953}, {true, false, true, false}},
        {"2000 below after a jump", {10, 3000, 2500, 10}, {true, true, true, false}},
        {"first counter need not be 0", {7000, 6999, 4952, 4953}, {true, true, false, true}},
        {"zero after zero", {0, 0, 1}, {true, false, true}},
        {"the largest counter", {UINT64_MAX, UINT64_MAX, UINT64_MAX - 2047, UINT64_MAX - 2048},
         {true, false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Both both;
        for (std::size_t i = 0; i < c.counters.size(); ++i) EXPECT_EQ(both.offer(c.counters[i]), c.accepted[i]) << i;
    }
}

}  // namespace
}  // namespace ostrel
