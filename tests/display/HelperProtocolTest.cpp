// The helper child's side of the line protocol, spoken to directly.

#include "DisplayFixture.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Store/PrivateFile.hpp"
#include "Platform/System/Process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using display_test::DisplayFixture;

struct Helper {
    std::unique_ptr<platform::Process> process;
    std::unique_ptr<platform::LineReader> output;

    static Helper start(const std::vector<std::string>& arguments) {
        platform::Process::Options options;
        options.pipeInput = options.pipeOutput = true;
        std::vector<std::string> all{"--display-helper"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::string error;
        Helper helper;
        helper.process = platform::Process::spawn(TESSARY_TEST_HELPER, all, options, error);
        EXPECT_TRUE(helper.process) << error;
        if (helper.process) helper.output = std::make_unique<platform::LineReader>(helper.process->releaseOutputFd());
        return helper;
    }

    std::string line(std::chrono::milliseconds timeout = 8000ms) { return output->next(timeout).value_or("<none>"); }

    std::uint32_t ready() {
        const auto words = platform::splitWords(line());
        EXPECT_GE(words.size(), 3u);
        EXPECT_EQ(words.empty() ? "" : words[0], "READY");
        return words.size() >= 2 ? static_cast<std::uint32_t>(std::stoul(words[1])) : 0;
    }
};

using HelperProtocol = display_test::SimulatedDisplays;

TEST_F(HelperProtocol, ReportsItsDisplayAndServesModes) {
    // No sixth argument: two pixels per point.
    auto helper = Helper::start({"Protocol Test", "2561", "1", "60", "77"});
    const auto id = helper.ready();
    const auto shown = platform::DisplayRegistry::describe(id);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pixelWidth, 2560);
    EXPECT_EQ(shown->pixelHeight, 2);
    EXPECT_EQ(shown->backingScale, 2);
    EXPECT_EQ(shown->serial, 77u);
    EXPECT_EQ(shown->vendor, 17234u);
    EXPECT_EQ(shown->name, "Protocol Test");

    struct Case {
        std::string request;
        std::string answer;  // empty: no answer at all
        int width, height, scale;
    };
    const std::string ok = "OK " + std::to_string(id);
    const Case cases[] = {
        {"MODE 0 0 60 1", ok, 2, 2, 1},
        {"MODE 8192 100 30", ok, 8192, 100, 2},
        {"MODE 8193 101 30 2", ok, 8192, 100, 2},
        {"MODE 8194 100 30 1", "FAILED", 8192, 100, 2},
        {"MODE  1280   800  60  1  extra", ok, 1280, 800, 1},
        {"MODE 640 480", "", 1280, 800, 1},
        {"MODE 640 x 60", "", 1280, 800, 1},
        {"HELLO 640 480 60", "", 1280, 800, 1},
        {"MODE 1920 1080 60 7", ok, 1920, 1080, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_TRUE(helper.process->write(c.request + "\n"));
        if (c.answer.empty()) {
            // Proven silent by the answer to the next, valid request.
            ASSERT_TRUE(helper.process->write("MODE 2 2 1 1\nMODE " + std::to_string(c.width) + " " +
                                              std::to_string(c.height) + " 60 " + std::to_string(c.scale) + "\n"));
            EXPECT_EQ(helper.line(), ok);
            EXPECT_EQ(helper.line(), ok);
        } else {
            EXPECT_EQ(helper.line(), c.answer);
        }
        const auto now = platform::DisplayRegistry::describe(id);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->pixelWidth, c.width);
        EXPECT_EQ(now->pixelHeight, c.height);
        EXPECT_EQ(now->backingScale, c.scale);
    }

    // The end of its input ends the helper at once, and its display with it.
    helper.process->closeInput();
    ASSERT_TRUE(helper.process->waitFor(5000ms));
    EXPECT_EQ(helper.process->exitStatus(), 0);
    EXPECT_FALSE(platform::DisplayRegistry::describe(id));
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());
}

TEST_F(HelperProtocol, RefusesBadArgumentsWithFailed) {
    const std::vector<std::vector<std::string>> cases = {
        {"Name", "100", "100", "60"},
        {"Name", "wide", "100", "60", "5"},
        {"Name", "100", "100", "sixty", "5"},
        {"Name", "100", "100", "60", "0x10"},
        {"Name", "100", "100", "60", "4294967296"},
        {"Name", "4294967296", "100", "60", "5"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[1] + " " + arguments[3] + " " + (arguments.size() > 4 ? arguments[4] : ""));
        auto helper = Helper::start(arguments);
        EXPECT_EQ(helper.line(), "FAILED");
        ASSERT_TRUE(helper.process->waitFor(5000ms));
        EXPECT_EQ(helper.process->exitStatus(), 1);
    }
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());
}

TEST_F(HelperProtocol, EndsWithItsDisplayOnSigterm) {
    auto helper = Helper::start({"Signal Test", "640", "480", "60", "9", "1"});
    const auto id = helper.ready();
    ASSERT_TRUE(platform::DisplayRegistry::describe(id));
    helper.process->terminate();
    ASSERT_TRUE(helper.process->waitFor(5000ms));
    EXPECT_EQ(helper.process->exitStatus(), 0);
    EXPECT_FALSE(platform::DisplayRegistry::describe(id));
}

using XvfbHelper = display_test::XvfbDisplays;

// The X server's lock file holds its process number; empty when there is none.
std::string lockText(const std::string& lock) {
    const auto read = platform::readWholeFile(lock);
    return read.data ? std::string(read.data->begin(), read.data->end()) : std::string();
}

TEST_F(XvfbHelper, ItsXServerEndsCleanlyAndTakesItsSocketAlong) {
    auto helper = Helper::start({"Clean", "320", "240", "60", "13", "1"});
    const auto shown = platform::DisplayRegistry::describe(helper.ready());
    ASSERT_TRUE(shown);
    const std::string number = shown->xDisplay.substr(1);
    const std::string socket = "/tmp/.X11-unix/X" + number, lock = "/tmp/.X" + number + "-lock";
    // Another test's X server may take the freed number at once, so what is
    // checked is that these very files are gone, not the names.
    struct stat before {};
    ASSERT_EQ(stat(socket.c_str(), &before), 0) << socket;
    // A server told to pick its own number may keep no lock file at all.
    const std::string owner = lockText(lock);

    // The helper ends its X server with SIGTERM, which the server answers by
    // removing its socket and lock; a hard kill would leave both behind.
    helper.process->closeInput();
    ASSERT_TRUE(helper.process->waitFor(5000ms));
    struct stat after {};
    // A new server's socket may get the freed inode number back: its change
    // time tells it apart.
    const bool sameSocket = stat(socket.c_str(), &after) == 0 && after.st_ino == before.st_ino &&
                            after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                            after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
    EXPECT_FALSE(sameSocket) << socket << " was left behind";
    if (!owner.empty()) {
        EXPECT_NE(lockText(lock), owner) << lock << " was left behind";
    }
}

TEST_F(XvfbHelper, ItsXServerDiesWithItEvenWhenKilled) {
    auto helper = Helper::start({"Killed", "320", "240", "60", "11", "1"});
    const auto id = helper.ready();
    const auto shown = platform::DisplayRegistry::describe(id);
    ASSERT_TRUE(shown);
    const std::string probe =
        "XAUTHORITY=" + shown->authFile + " DISPLAY=" + shown->xDisplay + " xdpyinfo >/dev/null 2>&1";
    ASSERT_EQ(std::system(probe.c_str()), 0);

    helper.process->kill();
    ASSERT_TRUE(helper.process->waitFor(5000ms));
    EXPECT_FALSE(platform::DisplayRegistry::describe(id));
    // The X server follows its parent; give it a bounded moment.
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
        gone = std::system(probe.c_str()) != 0;
        if (!gone) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(gone) << "the X server outlived its helper";

    // The next helper removes the cookie the killed one left behind.
    ASSERT_EQ(access(shown->authFile.c_str(), F_OK), 0);
    auto next = Helper::start({"Next", "320", "240", "60", "12", "1"});
    next.ready();
    EXPECT_NE(access(shown->authFile.c_str(), F_OK), 0);
    next.process->closeInput();
    EXPECT_TRUE(next.process->waitFor(5000ms));
}

}  // namespace
