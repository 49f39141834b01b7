// First-display sessions on real virtual displays: a shape the display cannot
// take in place, a shape that asks for nothing new, and a display that never
// comes.

#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Network/Network.hpp"
#include "Vorlane/Server/HostError.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "tests/server/ServerFixture.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls because the lines are written while the dispatcher's threads work. A false result means
// the text had not been seen in time.
bool logShows(const tessary_test::LogCapture& log, const std::string& needle, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log.text().find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// `done` runs on the test's thread while the session works on others, so it may only read what can
// be read from there. It is tried before the clock is looked at, so a condition that already holds
// succeeds even with no time allowed.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Runs sessions with the real dispatcher, whose MAIN has a thread of its own. The test's thread
// may therefore block on a result, but has to post whatever touches a session to MAIN.
class SessionOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment is set before the thread starts, as changing it while another thread
        // reads it is not safe. A registry in the scratch folder keeps displays of other processes
        // out of the counts below.
        setenv("TESSARY_DISPLAY_REGISTRY", (folder_ / "displays").c_str(), 1);
        unsetenv("TESSARY_DISPLAY_BACKEND");
        mainThread_ = std::thread([this] { dispatcher_.runMain(); });
    }
    void TearDown() override {
        // Stopping makes runMain return; without it the join would wait forever. The join must
        // come before the members go, since the thread uses the dispatcher and a joinable
        // std::thread ends the program when destroyed.
        dispatcher_.stop();
        mainThread_.join();
        unsetenv("TESSARY_DISPLAY_REGISTRY");
    }

    // Sender and receiver get the same fresh key. The rates are fixed whatever the hello asks for,
    // with the start of 4000 between the floor of 500 and the ceiling of 20000.
    std::shared_ptr<vorlane::StreamSession> makeSession(const ostrel::Hello& hello) {
        vorlane::StreamSessionSetup setup;
        setup.connection = connection_;
        setup.hello = hello;
        const auto key = platform::crypto::x25519GenerateKey();
        setup.sender = std::make_shared<ostrel::SecureSender>(key);
        setup.receiver = std::make_shared<ostrel::SecureReceiver>(key);
        setup.startKbps = 4000;
        setup.ceilingKbps = 20000;
        setup.floorKbps = 500;
        setup.startNote = "test";
        auto session = vorlane::StreamSession::make(std::move(setup), dispatcher_);
        return session;
    }

    // Runs start or stop from MAIN, as the server does, and waits for it.
    std::exception_ptr onMain(const std::shared_ptr<vorlane::StreamSession>& session, bool start) {
        // The posted work refers to this local promise, so the function must not return before the
        // completion has come. A null result means success.
        std::promise<std::exception_ptr> result;
        dispatcher_.main().post([&] {
            // Must be called exactly once: a second set_value would throw.
            auto done = [&result](std::exception_ptr failure) { result.set_value(failure); };
            if (start)
                session->start(done);
            else
                session->stop(done);
        });
        auto future = result.get_future();
        // A late completion is recorded as a failure, but get() below goes on waiting, which keeps
        // the promise alive for it.
        if (future.wait_for(30s) != std::future_status::ready) ADD_FAILURE() << "no completion";
        return future.get();
    }

    // Members are destroyed from last to first, so the log and the folder with the registry
    // outlast the dispatcher.
    tessary_test::ScratchFolder folder_;
    tessary_test::LogCapture log_;
    platform::AsioDispatcher dispatcher_;
    std::thread mainThread_;
    std::shared_ptr<tessary_test::FakeConnection> connection_ = std::make_shared<tessary_test::FakeConnection>();
};

TEST_F(SessionOnDisplay, ANewSizeGetsANewDisplayAndTheStreamGoesOn) {
    auto session = makeSession(ostrel::Hello(641, 360, 30, 4000));
    ASSERT_EQ(onMain(session, true), nullptr) << log_.text();
    ASSERT_EQ(platform::DisplayRegistry::online().size(), 1u);
    const auto shown = platform::DisplayRegistry::describe(platform::DisplayRegistry::online().front());
    ASSERT_TRUE(shown && !shown->xDisplay.empty());
    EXPECT_NE(log_.text().find("capture started"), std::string::npos);
    // Waits until something has really been sent, so the change below meets a running stream.
    ASSERT_TRUE(waitUntil([&] { return connection_->count() > 0; }, 10s)) << log_.text();

    // An X server cannot change its size: the helper refuses, and the session
    // replaces the display.
    const ostrel::Hello turned(360, 640, 30, 4000);
    dispatcher_.main().post([&] { session->reconfigure(turned); });
    ASSERT_TRUE(logShows(log_, "is now 360x640 px @ 30 Hz (new display, ", 30s)) << log_.text();
    const auto online = platform::DisplayRegistry::online();
    // The log line alone would not show that the first display is gone; the registry does.
    ASSERT_EQ(online.size(), 1u) << "the old display stays online beside the new one";
    const auto replaced = platform::DisplayRegistry::describe(online.front());
    ASSERT_TRUE(replaced);
    // The number may be reused; the helper that owns it is another.
    EXPECT_NE(replaced->owner, shown->owner);
    EXPECT_NE(replaced->serial, shown->serial);
    // The new display must be upright, like the 360x640 that was asked for.
    EXPECT_LT(replaced->pixelWidth, replaced->pixelHeight);
    EXPECT_EQ(session->shape().pixelWidth, 360);
    // The new injector on the new display replaces the first.
    EXPECT_TRUE(logShows(log_, "input: the client's input goes to X display " + replaced->xDisplay, 10s)) << log_.text();

    // The screen is still: a wanted keyframe is drawn from the new capture's
    // latest picture, through the new encoder.
    const auto before = connection_->count();
    // The count is taken before the request, so only something sent after it can satisfy the wait.
    dispatcher_.main().post([&] { session->forceKeyframe(); });
    EXPECT_TRUE(waitUntil([&] { return connection_->count() > before; }, 10s)) << log_.text();

    EXPECT_EQ(onMain(session, false), nullptr);
    EXPECT_NE(log_.text().find("virtual display " + std::to_string(online.front()) + " removed"), std::string::npos)
        << log_.text();
    // Stop reports back only once the display is gone, so no waiting is needed here.
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());
}

// The lowest bit of each side is dropped, so 641x361 counts as 640x360, and a bitrate of 9000 is
// no change of shape.
TEST_F(SessionOnDisplay, OnlyTheBitrateOrTheLowestBitDiffersChangesNothing) {
    auto session = makeSession(ostrel::Hello(640, 360, 30, 4000));
    ASSERT_EQ(onMain(session, true), nullptr) << log_.text();
    const auto first = platform::DisplayRegistry::online();
    std::promise<bool> changing;
    dispatcher_.main().post([&] {
        session->reconfigure(ostrel::Hello(641, 361, 30, 9000));
        // Read in the same task as reconfigure, before MAIN can run anything else, so a change
        // that had just begun would still show as a state other than running.
        changing.set_value(session->state() != vorlane::SessionState::running);
    });
    EXPECT_FALSE(changing.get_future().get());
    // The same display numbers as before: nothing was replaced.
    EXPECT_EQ(platform::DisplayRegistry::online(), first);
    EXPECT_EQ(onMain(session, false), nullptr);
}

TEST_F(SessionOnDisplay, NoDisplayFailsTheStartAndTheStopStillEnds) {
    // Without an X server to run, the helper gives no display.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The scratch folder holds no X server, so none is found through PATH. The old value was
    // copied into a string first, because setenv may invalidate what getenv returned.
    setenv("PATH", folder_.path().c_str(), 1);
    auto session = makeSession(ostrel::Hello(640, 360, 30, 4000));
    const auto failure = onMain(session, true);
    // Put back before the first assertion that could leave the test, or later tests would find no
    // X server either.
    setenv("PATH", path.c_str(), 1);
    ASSERT_NE(failure, nullptr);
    try {
        std::rethrow_exception(failure);
    } catch (const vorlane::HostError& error) {
        EXPECT_EQ(error.kind(), vorlane::HostError::Kind::virtualDisplayFailed);
    }
    // A session whose start failed must still complete its stop, and without an error, or whoever
    // waits for it would hang.
    EXPECT_EQ(onMain(session, false), nullptr);
    EXPECT_EQ(log_.text().find("virtual display 1"), std::string::npos) << log_.text();
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());
}

}  // namespace
