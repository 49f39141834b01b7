// Cutting a helper's output into lines and words.

#include "Platform/System/Process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

TEST(LineReading, RepairsInvalidUtf8) {
    // The UTF-8 bytes of U+FFFD. It stands in once per undecodable byte, not once per broken
    // sequence: the two bytes C0 AF give two of them, the surrogate ED A0 80 gives three.
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"READY 5 1", "READY 5 1"},
        {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"a\xFFz", "a" + r + "z"},
        {"\xC3", r},                                // cut short
        {"\xC0\xAF", r + r},                        // overlong
        {"\xED\xA0\x80", r + r + r},                // surrogate
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},  // four bytes
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(platform::repairUtf8(input), expected) << input;
}

TEST(LineReading, SplitsWordsDroppingEmptyOnes) {
    EXPECT_EQ(platform::splitWords("  MODE  1280 800   60 "), (std::vector<std::string>{"MODE", "1280", "800", "60"}));
    EXPECT_TRUE(platform::splitWords("").empty());
    EXPECT_TRUE(platform::splitWords("   ").empty());
}

TEST(LineReading, JoinsChunksIntoLinesAndReportsTheEnd) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    platform::LineReader reader(ends[0]);
    // Writes from the thread that also reads, which cannot block because these few bytes fit in
    // the pipe's buffer.
    const auto put = [&](std::string_view text) { ASSERT_EQ(write(ends[1], text.data(), text.size()), ssize_t(text.size())); };

    put("REA");
    // With no newline yet the wait runs out empty-handed, but "REA" has to stay buffered: the next
    // call joins it to "DY 7 1".
    EXPECT_FALSE(reader.next(50ms));
    put("DY 7 1\nOK");
    EXPECT_EQ(reader.next(2000ms), "READY 7 1");
    put(" 7\nFAILED\n\xFF\n");
    // One write completed three lines, so these calls take them in order from what is buffered.
    // The last, a lone FF byte, comes out already repaired.
    EXPECT_EQ(reader.next(2000ms), "OK 7");
    EXPECT_EQ(reader.next(2000ms), "FAILED");
    EXPECT_EQ(reader.next(2000ms), "\xEF\xBF\xBD");
    EXPECT_FALSE(reader.ended());

    // Bytes after the last newline are no line; the end of output ends a wait at once.
    put("partial");
    // Closing the sole write end is what the reader sees as the end of output.
    close(ends[1]);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.next(5000ms));
    // Well under the 5000 ms allowed, so the return came from the end and not from the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_TRUE(reader.ended());
}

}  // namespace
