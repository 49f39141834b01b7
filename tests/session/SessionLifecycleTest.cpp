// A session's lifecycle on the fake environment and virtual time: shape
// changes while the stream goes on, capture restarts, and a stop or a resume
// that comes in the middle of another step. Each is read from the session's
// state and from what it asked of its environment.

#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/RateAdaptation.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/FakeSessionEnvironment.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SessionSetup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

using tessary_test::FakeSessionEnvironment;
using vorlane::SessionState;
using vorlane::StreamSession;

struct Outcome {
    bool done = false;
    std::exception_ptr failure;
};

class SessionLifecycle : public ::testing::Test {
protected:
    std::shared_ptr<StreamSession> make(const ostrel::Hello& hello, int startKbps = 4000, int ceilingKbps = 20000) {
        vorlane::StreamSessionSetup setup;
        setup.connection = connection;
        setup.hello = hello;
        setup.sender = std::make_shared<ostrel::SecureSender>(key);
        setup.receiver = std::make_shared<ostrel::SecureReceiver>(key);
        setup.startKbps = startKbps;
        setup.ceilingKbps = ceilingKbps;
        setup.floorKbps = 500;
        setup.startNote = "test";
        setup.environment = environment;
        setup.events = events;
        return StreamSession::make(std::move(setup), dispatcher);
    }

    void onMain(std::function<void()> work) {
        dispatcher.main().post(std::move(work));
        dispatcher.runUntilIdle();
    }
    std::shared_ptr<Outcome> start(const std::shared_ptr<StreamSession>& session, bool run = true) {
        auto outcome = std::make_shared<Outcome>();
        dispatcher.main().post([session, outcome] {
            session->start([outcome](std::exception_ptr failure) {
                outcome->done = true;
                outcome->failure = failure;
            });
        });
        if (run) dispatcher.runUntilIdle();
        return outcome;
    }
    std::shared_ptr<Outcome> stopLater(const std::shared_ptr<StreamSession>& session) {
        auto outcome = std::make_shared<Outcome>();
        dispatcher.main().post([session, outcome] {
            session->stop([outcome](std::exception_ptr) { outcome->done = true; });
        });
        return outcome;
    }
    // The calls since the last clear that begin with `prefix`.
    std::vector<std::string> callsOf(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& name : environment->callNames())
            if (name.rfind(prefix, 0) == 0) found.push_back(name);
        return found;
    }
    std::size_t picturesEncoded(std::size_t encoder) const {
        const auto scripts = environment->encoderScripts();
        return encoder < scripts.size() ? scripts[encoder]->pictures().size() : 0;
    }
    void deliver(int width, int height) {
        environment->deliverPicture(width, height, ++frame * 16'666'667, 1);
        dispatcher.runUntilIdle();
    }

    tessary_test::LogCapture logs;
    platform::VirtualDispatcher dispatcher;
    std::shared_ptr<FakeSessionEnvironment> environment = std::make_shared<FakeSessionEnvironment>(dispatcher);
    std::shared_ptr<tessary_test::FakeConnection> connection = std::make_shared<tessary_test::FakeConnection>();
    platform::crypto::Key32 key = platform::crypto::x25519GenerateKey();
    std::shared_ptr<tessary_test::RecordingSessionEvents> events =
        std::make_shared<tessary_test::RecordingSessionEvents>(dispatcher.main());
    std::vector<std::uint32_t>& ready = events->ready;
    std::int64_t frame = 0;
};

TEST_F(SessionLifecycle, StartBuildsDisplayCaptureEncoderAndInput) {
    auto session = make(ostrel::Hello(1280, 720, 30, 4000));
    EXPECT_EQ(session->state(), SessionState::made);
    const auto started = start(session);
    ASSERT_TRUE(started->done);
    EXPECT_EQ(started->failure, nullptr);
    EXPECT_EQ(session->state(), SessionState::running);
    EXPECT_EQ(callsOf("encoder"), (std::vector<std::string>{"encoder 1280x720@30 3600 kbit/s"}));
    EXPECT_EQ(callsOf("capture start"), (std::vector<std::string>{"capture start 1 1280x720@30"}));
    EXPECT_EQ(callsOf("injector"), (std::vector<std::string>{"injector on display 1"}));
    EXPECT_EQ(callsOf("keyboard"), (std::vector<std::string>{"keyboard of display 1"}));
    EXPECT_EQ(ready, (std::vector<std::uint32_t>{1}));
    deliver(1280, 720);
    EXPECT_EQ(picturesEncoded(0), 1u);

    const auto stopped = stopLater(session);
    dispatcher.runUntilIdle();
    EXPECT_TRUE(stopped->done);
    EXPECT_EQ(session->state(), SessionState::stopped);
    EXPECT_EQ(environment->displaysOnline(), 0u);
    EXPECT_FALSE(environment->captureRunning());
}

TEST_F(SessionLifecycle, ShapeChangesWhileTheStreamGoesOn) {
    struct Case {
        const char* name;
        bool resizes;
        std::uint32_t displayAfter;
        std::vector<std::string> displayCalls;
        std::vector<std::string> injectors;
    };
    const Case cases[] = {
        {"in place", true, 1, {"display 1 resize 1822x1024@30 x2 -> applied"}, {}},
        {"a new display",
         false,
         2,
         {"display 1 resize 1822x1024@30 x2 -> refused", "display 1 stop",
          "display make Tessary Display 1822x1024@30 x2 -> 2"},
         {"injector on display 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment = std::make_shared<FakeSessionEnvironment>(dispatcher);
        ready.clear();
        auto session = make(ostrel::Hello(1280, 720, 30, 4000));
        start(session);
        deliver(1280, 720);
        ASSERT_EQ(picturesEncoded(0), 1u);
        environment->clearCalls();
        environment->resizes = c.resizes;

        onMain([&] { session->reconfigure(ostrel::Hello(960, 540, 30, 4000)); });
        EXPECT_EQ(session->state(), SessionState::running);
        EXPECT_EQ(session->shape().pixelWidth, 960);
        std::vector<std::string> displayCalls = callsOf("display");
        EXPECT_EQ(displayCalls, c.displayCalls);
        EXPECT_EQ(callsOf("encoder"), (std::vector<std::string>{"encoder 960x540@30 3600 kbit/s"}));
        EXPECT_EQ(callsOf("capture"), (std::vector<std::string>{"capture stop", "capture start " +
                                                                                    std::to_string(c.displayAfter) +
                                                                                    " 960x540@30"}));
        EXPECT_EQ(callsOf("injector"), c.injectors);
        EXPECT_EQ(ready.back(), c.displayAfter);
        EXPECT_GT(session->sendState().snapshot().holdReports, 0);

        // A late picture of the old size is not encoded; one of the new size is.
        deliver(1280, 720);
        EXPECT_EQ(picturesEncoded(1), 0u);
        deliver(960, 540);
        EXPECT_EQ(picturesEncoded(1), 1u);

        // The same shape again, or one that differs only in rate, changes nothing.
        environment->clearCalls();
        onMain([&] { session->reconfigure(ostrel::Hello(961, 541, 30, 9000)); });
        EXPECT_TRUE(environment->calls().empty());
        const auto stopped = stopLater(session);
        dispatcher.runUntilIdle();
        EXPECT_TRUE(stopped->done);
        EXPECT_EQ(environment->displaysOnline(), 0u);
    }
}

TEST_F(SessionLifecycle, ShapesAskedForDuringAChangeAreAppliedAfterItNewestFirst) {
    auto session = make(ostrel::Hello(1280, 720, 30, 4000));
    start(session);
    environment->clearCalls();
    onMain([&] {
        session->reconfigure(ostrel::Hello(960, 540, 30, 4000));
        session->reconfigure(ostrel::Hello(800, 600, 30, 4000));  // waits
        session->reconfigure(ostrel::Hello(640, 480, 30, 4000));  // replaces the one waiting
        EXPECT_EQ(session->state(), SessionState::changingShape);
    });
    EXPECT_EQ(session->state(), SessionState::running);
    EXPECT_EQ(callsOf("encoder"),
              (std::vector<std::string>{"encoder 960x540@30 3600 kbit/s", "encoder 640x480@30 3600 kbit/s"}));
    EXPECT_EQ(session->shape().pixelWidth, 640);
}

TEST_F(SessionLifecycle, CaptureRestartsTenTimesThreeTenthsApart) {
    struct Case {
        int failures;
        std::size_t attempts;
        bool runningAfter;
    };
    for (const Case c : {Case{2, 3, true}, Case{10, 10, false}}) {
        SCOPED_TRACE(c.failures);
        environment = std::make_shared<FakeSessionEnvironment>(dispatcher);
        auto session = make(ostrel::Hello(1280, 720, 30, 4000));
        start(session);
        environment->clearCalls();
        environment->captureFailures = c.failures;
        const double stoppedAt = dispatcher.clock().uptimeNow();
        environment->endCapture("the stream ended");
        dispatcher.runUntilIdle();
        EXPECT_EQ(session->state(), SessionState::restartingCapture);
        // A stream ending again during the attempts starts no second series.
        environment->endCapture("the stream ended");
        dispatcher.advance(5);

        const auto times = environment->timesOf("capture start");
        ASSERT_EQ(times.size(), c.attempts);
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i] - stoppedAt, 0.3 * double(i + 1), 1e-9) << i;
        EXPECT_EQ(environment->captureRunning(), c.runningAfter);
        EXPECT_EQ(session->state(), SessionState::running);
        const auto stopped = stopLater(session);
        dispatcher.runUntilIdle();
        EXPECT_TRUE(stopped->done);
    }
}

TEST_F(SessionLifecycle, AStopDuringTheRestartEndsTheAttempts) {
    auto session = make(ostrel::Hello(1280, 720, 30, 4000));
    start(session);
    environment->clearCalls();
    environment->captureFailures = 10;
    environment->endCapture("the stream ended");
    dispatcher.advance(0.45);  // one attempt made
    const auto stopped = stopLater(session);
    dispatcher.runUntilIdle();
    EXPECT_EQ(session->state(), SessionState::stopAsked);
    EXPECT_FALSE(stopped->done);
    dispatcher.advance(0.2);  // the next attempt sees the stop instead
    EXPECT_TRUE(stopped->done);
    EXPECT_EQ(session->state(), SessionState::stopped);
    EXPECT_EQ(environment->timesOf("capture start").size(), 1u);
    EXPECT_EQ(environment->displaysOnline(), 0u);
}

TEST_F(SessionLifecycle, AStopDuringTheStartEndsItOnceTheDisplayIsUp) {
    auto session = make(ostrel::Hello(1280, 720, 30, 4000));
    std::shared_ptr<Outcome> stopped;
    environment->onCall = [&](const std::string& what) {
        if (what.rfind("display make", 0) == 0) stopped = stopLater(session);
    };
    const auto started = start(session);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(started->done);
    EXPECT_EQ(started->failure, nullptr);
    EXPECT_TRUE(stopped->done);
    EXPECT_EQ(session->state(), SessionState::stopped);
    EXPECT_TRUE(callsOf("capture start").empty());
    EXPECT_TRUE(callsOf("injector").empty());
    EXPECT_EQ(callsOf("display 1 stop").size(), 1u);
    EXPECT_EQ(environment->displaysOnline(), 0u);

    // A stop before the start step ran builds nothing at all.
    environment = std::make_shared<FakeSessionEnvironment>(dispatcher);
    auto early = make(ostrel::Hello(1280, 720, 30, 4000));
    const auto startedEarly = start(early, false);
    const auto stoppedEarly = stopLater(early);
    dispatcher.runUntilIdle();
    EXPECT_TRUE(startedEarly->done && stoppedEarly->done);
    EXPECT_EQ(early->state(), SessionState::stopped);
    EXPECT_TRUE(environment->calls().empty());
}

TEST_F(SessionLifecycle, AStopDuringAShapeChangeLeavesTheNewShapeUnfinished) {
    auto session = make(ostrel::Hello(1280, 720, 30, 4000));
    start(session);
    environment->clearCalls();
    std::shared_ptr<Outcome> stopped;
    environment->onCall = [&](const std::string& what) {
        if (what.find(" resize ") != std::string::npos) stopped = stopLater(session);
    };
    onMain([&] { session->reconfigure(ostrel::Hello(960, 540, 30, 4000)); });
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->done);
    EXPECT_EQ(session->state(), SessionState::stopped);
    EXPECT_EQ(session->shape().pixelWidth, 1280);
    EXPECT_EQ(callsOf("capture"), (std::vector<std::string>{"capture stop", "capture stop"}));
    EXPECT_EQ(callsOf("display 1 stop").size(), 1u);
    EXPECT_EQ(environment->displaysOnline(), 0u);
}

TEST_F(SessionLifecycle, AResumeDuringAStopStartsNothing) {
    auto session = make(ostrel::Hello(1280, 720, 30, 4000));
    start(session);
    environment->clearCalls();
    auto moved = std::make_shared<tessary_test::FakeConnection>();
    std::shared_ptr<Outcome> stopped;
    std::shared_ptr<platform::Connection> replaced;
    onMain([&] {
        stopped = std::make_shared<Outcome>();
        session->stop([outcome = stopped](std::exception_ptr) { outcome->done = true; });
        replaced = session->resume({moved, std::make_shared<ostrel::SecureSender>(key), nullptr, {}, {}},
                                   ostrel::Hello(960, 540, 30, 4000), dispatcher.clock().uptimeNow());
        EXPECT_NE(session->state(), SessionState::changingShape);
    });
    ASSERT_TRUE(stopped && stopped->done);
    EXPECT_EQ(replaced, connection);
    EXPECT_EQ(session->state(), SessionState::stopped);
    EXPECT_EQ(session->shape().pixelWidth, 1280);
    EXPECT_TRUE(callsOf("display make").empty());
    EXPECT_TRUE(callsOf("capture start").empty());
    EXPECT_TRUE(callsOf("encoder").empty());
    EXPECT_EQ(environment->displaysOnline(), 0u);
    EXPECT_EQ(moved->count(), 0u) << "a stopped session sent on its new path";
}

TEST_F(SessionLifecycle, TheLargestRateAClientCanAskForIsCarriedWithoutOverflow) {
    // 0xFFFFFFFF kbit/s comes down to the largest whole rate; the encoder
    // gets nine tenths of it, the log tells the rate as asked.
    auto session = make(ostrel::Hello(1280, 720, 30, 0xFFFFFFFFu), INT_MAX, INT_MAX);
    start(session);
    EXPECT_EQ(callsOf("encoder"), (std::vector<std::string>{"encoder 1280x720@30 1932735282 kbit/s"}));
    EXPECT_EQ(logs.count("bitrate starts at 2147483647 kbit/s (test) and adapts up to 2147483647"), 1) << logs.text();

    // On the local network the controller jumps to that ceiling at the first
    // calm report; the encoder gets nine tenths of it there too.
    environment = std::make_shared<FakeSessionEnvironment>(dispatcher);
    auto climbing = make(ostrel::Hello(1280, 720, 30, 0xFFFFFFFFu), 1500, INT_MAX);
    start(climbing);
    const auto report = ostrel::ClientReport(60, 150, 300, 20, 40, 0, 0, 0, 1500, true, "wifi");
    onMain([&] { climbing->handleClientReport(report); });
    EXPECT_EQ(logs.count("bitrate now 2147483647 kbit/s: "), 1) << logs.text();
    const auto rates = environment->encoderScripts().front()->averageBitRates();
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates.back(), std::int64_t{1932735282} * 1000);
}

TEST_F(SessionLifecycle, StoppingAndDroppingWithDrainsAndRefreshesPendingTouchesNothingFreed) {
    auto session = make(ostrel::Hello(1280, 720, 30, 4000));
    start(session);
    // One picture fills the encoder, the next waits for a drain; a forced
    // keyframe queues a still-screen refresh.
    for (int i = 0; i < 2; ++i) environment->deliverPicture(1280, 720, ++frame * 16'666'667, 1);
    dispatcher.runUntilIdle();
    onMain([&] { session->forceKeyframe(); });
    ASSERT_TRUE(dispatcher.nextDeadline().has_value());
    const auto scripts = environment->encoderScripts();
    ASSERT_EQ(scripts.size(), 1u);
    ASSERT_EQ(scripts[0]->pictures().size(), 1u);

    const auto stopped = stopLater(session);
    dispatcher.runUntilIdle();
    ASSERT_TRUE(stopped->done);
    const std::size_t sentAtStop = connection->count();
    std::weak_ptr<StreamSession> weak = session;
    session.reset();
    EXPECT_TRUE(weak.expired());
    // Pending work runs with the session gone; the capture thread may still
    // hand over a picture.
    environment->deliverPicture(1280, 720, ++frame * 16'666'667, 1);
    scripts[0]->answerAll();
    dispatcher.advance(2);
    EXPECT_EQ(connection->count(), sentAtStop);
}

}  // namespace
