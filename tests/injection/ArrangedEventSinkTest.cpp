// Input for a display placed in the global point space: the injector works in
// global points, the display's own X server takes its pixels.

#include "Vorlane/Input/ArrangedEventSink.hpp"
#include "Vorlane/Input/InputInjector.hpp"

#include "Platform/Dispatch/VirtualDispatcher.hpp"

#include <gtest/gtest.h>

namespace {

using platform::MouseEvent;
using platform::Point;
using platform::Rect;
using vorlane::ArrangedEventSink;

TEST(ArrangedEventSink, GlobalPointsBecomeTheDisplaysPixelsAndThePointerComesBackGlobal) {
    // A 2x second display of 640 × 480 points right of a first of 1000 points.
    std::optional<ArrangedEventSink::Placement> where = ArrangedEventSink::Placement{{1000, 0, 640, 480}, 1280, 960};
    auto display = std::make_shared<platform::RecordingEventSink>();
    auto arranged = std::make_shared<ArrangedEventSink>(display, [&] { return where; });

    platform::ManualClock clock;
    platform::VirtualDispatcher dispatcher(clock);
    auto injector = vorlane::InputInjector::make(
        [&]() -> std::optional<Rect> { return where ? std::optional<Rect>(where->bounds) : std::nullopt; }, arranged,
        nullptr, dispatcher.main(), clock);
    injector->handle(ostrel::InputPacket(1, ostrel::InputEvent::Pointer{ostrel::PointerPhase::move, ostrel::PointerButton::left,
                                                                        0.5f, 0.25f}));
    ASSERT_EQ(display->posted().size(), 1u);
    EXPECT_EQ(std::get<MouseEvent>(display->posted()[0].event).position, (Point{640, 240}));
    EXPECT_EQ(arranged->pointerLocation(), (Point{1320, 120}));

    // Relative moves stay on the display, in points.
    injector->handle(ostrel::InputPacket(2, ostrel::InputEvent::PointerDelta{10000, 0}));
    EXPECT_EQ(std::get<MouseEvent>(display->posted().back().event).position, (Point{1278, 240}));

    // Gone: what still comes passes unchanged rather than being lost.
    where.reset();
    arranged->post(MouseEvent{platform::mouse_type::moved, {5, 6}, 0, 1, std::nullopt}, platform::EventTap::hid);
    EXPECT_EQ(std::get<MouseEvent>(display->posted().back().event).position, (Point{5, 6}));
}

}  // namespace
