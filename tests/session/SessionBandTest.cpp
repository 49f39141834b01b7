// The menu-bar band as a session wires it: the client's corners start the
// readings of its display's menu bar, and pointer positions in the moved
// areas reach the desktop where the items really are.

#include "Ostrel/Messages/HostMessage.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/FakeSessionEnvironment.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SessionSetup.hpp"

#include <gtest/gtest.h>

namespace {

using tessary_test::FakeSessionEnvironment;

TEST(SessionBand, CornersFromTheClientMapClicksInTheBandBackToTheItems) {
    tessary_test::LogCapture logs;
    platform::VirtualDispatcher dispatcher;
    auto environment = std::make_shared<FakeSessionEnvironment>(dispatcher);
    // The fake display 1 and its injector's frame are 1000 points wide.
    environment->menuBars->set(1, platform::MenuBarLayout{24, 300, 900, 1000}, 1280);
    const auto key = platform::crypto::x25519GenerateKey();
    auto session = vorlane::StreamSession::make(
        tessary_test::sessionSetup(std::make_shared<tessary_test::FakeConnection>(), ostrel::Hello(1280, 720, 30, 4000),
                                   key, environment),
        dispatcher);
    const auto onMain = [&](std::function<void()> work) {
        dispatcher.main().post(std::move(work));
        dispatcher.runUntilIdle();
    };
    onMain([&] { session->start(nullptr); });
    ASSERT_TRUE(environment->lastSink());

    onMain([&] { tessary_test::deliverClientMessage(*session, 1, ostrel::HostMessage::MenuBarCorners{0.05, 0.05}); });
    dispatcher.advance(0.5);
    EXPECT_EQ(logs.count("menu bar: menus to 300, icons from 900, of 1000 pt; slid 50 pt right and 50 pt left"), 1)
        << logs.text();

    struct Case {
        float x, y;
        double expectedX;
    };
    const Case cases[] = {
        {0.06f, 0.01f, 10},   // on a moved menu
        {0.90f, 0.01f, 950},  // on a moved icon
        {0.50f, 0.01f, 500},  // between them
        {0.06f, 0.50f, 60},   // below the band
    };
    std::uint32_t sequence = 0;
    for (const auto& c : cases) {
        onMain([&] {
            session->handleInput(ostrel::InputPacket(
                ++sequence, ostrel::InputEvent::Pointer{ostrel::PointerPhase::move, ostrel::PointerButton::left, c.x, c.y}));
        });
        const auto at = environment->lastSink()->pointerLocation();
        ASSERT_TRUE(at);
        EXPECT_NEAR(at->x, c.expectedX, 0.01) << c.x << "," << c.y;
    }

    // Corners of zero end the readings and the mapping.
    onMain([&] { tessary_test::deliverClientMessage(*session, 2, ostrel::HostMessage::MenuBarCorners{0, 0}); });
    const int readings = environment->menuBars->readings();
    dispatcher.advance(1.0);
    EXPECT_EQ(environment->menuBars->readings(), readings);
    onMain([&] {
        session->handleInput(ostrel::InputPacket(
            ++sequence, ostrel::InputEvent::Pointer{ostrel::PointerPhase::move, ostrel::PointerButton::left, 0.06f, 0.01f}));
    });
    EXPECT_NEAR(environment->lastSink()->pointerLocation()->x, 60, 0.01);
    onMain([&] { session->stop(nullptr); });
    dispatcher.runUntilIdle();
}

}  // namespace
