// Each session runs its serial work (pacing, the pointer, sound, the
// microphone, clipboard reads, menus) on queues of its own, which go with it.

#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/FakeSessionEnvironment.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SessionSetup.hpp"

#include <gtest/gtest.h>

namespace {

using vorlane::StreamSession;

class SessionQueues : public ::testing::Test {
protected:
    std::shared_ptr<StreamSession> make() {
        return StreamSession::make(
            tessary_test::sessionSetup(connection, ostrel::Hello(1280, 720, 30, 4000), key, environment), dispatcher);
    }
    // A session started and stopped, as the server runs one, then let go.
    void runOne() {
        auto session = make();
        dispatcher.main().post([session] { session->start(nullptr); });
        dispatcher.advance(1);
        dispatcher.main().post([session] { session->stop(nullptr); });
        dispatcher.advance(1);
        session.reset();
        dispatcher.advance(1);
    }

    tessary_test::LogCapture logs;
    platform::VirtualDispatcher dispatcher;
    std::shared_ptr<tessary_test::FakeSessionEnvironment> environment =
        std::make_shared<tessary_test::FakeSessionEnvironment>(dispatcher);
    std::shared_ptr<tessary_test::FakeConnection> connection = std::make_shared<tessary_test::FakeConnection>();
    platform::crypto::Key32 key = platform::crypto::x25519GenerateKey();
};

TEST_F(SessionQueues, TwoSessionsPaceOnQueuesOfTheirOwn) {
    auto first = make();
    auto second = make();
    const platform::Executor& one = first->videoPath().pacer();
    const platform::Executor& other = second->videoPath().pacer();
    EXPECT_NE(&one, &other);
    EXPECT_EQ(one.name(), "vantel.pacer");
    EXPECT_EQ(other.name(), "vantel.pacer");
    // Work on one pacer is not the other's.
    bool otherWasCurrent = true;
    first->videoPath().pacer().post([&] { otherWasCurrent = other.isCurrent(); });
    dispatcher.runUntilIdle();
    EXPECT_FALSE(otherWasCurrent);
}

TEST_F(SessionQueues, ASessionsQueuesGoWithItAndManySessionsLeaveNoneBehind) {
    // The first session also makes the queues shared by name, for good.
    runOne();
    const std::size_t shared = dispatcher.liveQueueCount();
    {
        auto session = make();
        // Pacer, pointer, sound, microphone, clipboard reads and menus.
        EXPECT_GE(dispatcher.liveQueueCount(), shared + 6);
    }
    dispatcher.runUntilIdle();
    EXPECT_EQ(dispatcher.liveQueueCount(), shared);
    for (int i = 0; i < 20; ++i) runOne();
    EXPECT_EQ(dispatcher.liveQueueCount(), shared);
}

}  // namespace
