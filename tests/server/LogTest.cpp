/*
 * Checks the text the host writes: the form of log lines, also when several threads log at once,
 * and the wording of host errors. The log is pointed at a temporary file, which is read back once
 * the writing is over.
 */
#include "Vorlane/Server/HostError.hpp"
#include "Vorlane/Server/Log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vorlane {
namespace {

// Writing leaves the position at the end of the file, so it is rewound before reading. The caller
// still has to close the file.
std::string readAll(std::FILE* file) {
    std::rewind(file);
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) out.append(buffer, n);
    return out;
}

TEST(HostLog, LinesCarryTheTimeOfDayAndStayWholeAcrossThreads) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    setLogFile(file);
    // A line break inside a message is written as it is: only the first line carries the time.
    log("two\nlines");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) log("thread " + std::to_string(t) + " line " + std::to_string(i) + " xxxxxxxxxxxxxxxxxxxxxxxx");
        });
    }
    // All threads must be done before the log is taken off the file, and that must happen before
    // the file is closed, or a late line would go to a closed file.
    for (auto& thread : threads) thread.join();
    setLogFile(nullptr);

    std::istringstream lines(readAll(file));
    std::fclose(file);
    std::string line;
    std::getline(lines, line);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] two)"))) << line;
    std::getline(lines, line);
    EXPECT_EQ(line, "lines");
    // The whole line must match, so two lines mixed together or a cut row of x's would fail.
    const std::regex threadLine(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] thread \d line \d+ x{24})");
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, threadLine)) << line;
        ++count;
    }
    // 4 threads with 200 lines each: none lost, none split in two.
    EXPECT_EQ(count, 800);
}

// The encoder's code appears in decimal with its sign, so negative codes stay readable as they
// were given.
TEST(HostError, Descriptions) {
    EXPECT_EQ(HostError::encoder(-12902).description(), "video encoder error -12902");
    EXPECT_EQ(HostError::encoder(7).description(), "video encoder error 7");
    EXPECT_EQ(HostError::displayNotFound().description(), "the virtual display never appeared in ScreenCaptureKit");
    EXPECT_EQ(HostError::virtualDisplayFailed().description(), "could not create the virtual display");
}

}  // namespace
}  // namespace vorlane
