// What the watchdog keeps awake follows the first display's session: held
// while it is heard, let go while it is parked or gone, whatever else runs.

#include "Vorlane/Power/KeepAwake.hpp"
#include "tests/server/ServerFixture.hpp"

namespace tessary_test {
namespace {

class KeepAwakeLinkTest : public ServerFixture {
protected:
    KeepAwakeLinkTest() { keepAwake = &awake; }

    std::shared_ptr<platform::SimulatedPowerAssertions> power = std::make_shared<platform::SimulatedPowerAssertions>();
    vorlane::KeepAwake awake{power, &defaults};
};

TEST_F(KeepAwakeLinkTest, TheDisplaysStayAwakeWhileTheFirstDisplayIsHeardAndNotParked) {
    server();
    advance(1);
    EXPECT_EQ(awake.displays(), 0u) << "no client";

    // Keyboard use alone keeps nothing awake.
    auto keyboard = client(true, "Keyboard");
    ASSERT_TRUE(admit(*keyboard, 2));
    advance(1);
    EXPECT_EQ(awake.displays(), 0u) << "keyboard use";

    auto phone = client();
    ASSERT_TRUE(admit(*phone, 0));
    advance(1);
    EXPECT_NE(awake.displays(), 0u) << "a first display";

    // Silent past ten seconds: parked, and the displays may sleep.
    advance(10);
    ASSERT_TRUE(server().session());
    ASSERT_TRUE(server().session()->sendState().isParked());
    advance(1);
    EXPECT_EQ(awake.displays(), 0u) << "parked";

    // Heard again: kept awake again at the next tick.
    phone->send(ostrel::Packet::Ping{1});
    advance(1);
    EXPECT_NE(awake.displays(), 0u) << "heard again";

    onMain([&] { server().endSession(std::string("test")); });
    advance(1);
    EXPECT_EQ(awake.displays(), 0u) << "ended";
}

}  // namespace
}  // namespace tessary_test
