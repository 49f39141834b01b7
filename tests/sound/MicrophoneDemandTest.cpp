/*
 * Checks which processes `listeners` reports as recording from a given microphone. A simulated
 * audio system is handed a process list, and `listeners` is asked about one device with the
 * caller's own process id left out. An unreadable process list gives no value, which callers must
 * keep apart from an empty list.
 */
#include "Platform/Audio/SimulatedAudioSystem.hpp"
#include "Vorlane/Sound/MicrophoneDemand.hpp"

#include <gtest/gtest.h>

namespace {

using platform::AudioProcess;
using vorlane::MicrophoneDemand::Listener;
using vorlane::MicrophoneDemand::listeners;

constexpr std::uint32_t microphone = 7, other = 8;
constexpr std::int32_t own = 4242;

// A process is listed when its first field is exactly 1, its pid is known and differs from `own`,
// and its device list either contains the microphone or is unknown. An unknown device list counts
// in favour of listing, while an unknown first field or pid counts against it.
TEST(MicrophoneDemand, WhoIsListed) {
    auto system = platform::SimulatedAudioSystem::make();
    system->setProcesses(std::vector<AudioProcess>{
        {1, own, std::vector<std::uint32_t>{microphone}, "tessary-host"},           // ourselves
        {1, 100, std::vector<std::uint32_t>{microphone}, "zoom"},                   // records from it
        {0, 101, std::vector<std::uint32_t>{microphone}, "paused"},                 // not running input
        {1, 102, std::vector<std::uint32_t>{other}, "other-mic"},                   // another microphone only
        {1, 103, std::nullopt, "unknown-device"},                                   // cannot tell: listed
        {1, 104, std::vector<std::uint32_t>{other, microphone}, std::nullopt},      // no name
        {1, 105, std::vector<std::uint32_t>{microphone}, ""},                       // empty name
        {std::nullopt, 106, std::vector<std::uint32_t>{microphone}, "unreadable"},  // question failed
        {2, 107, std::vector<std::uint32_t>{microphone}, "not exactly one"},
        {1, std::nullopt, std::vector<std::uint32_t>{microphone}, "no pid"},
    });
    // The result keeps the order of the process list. A missing name and an empty one are both
    // replaced by the pid, so 104 becomes "process 104".
    const std::vector<Listener> expected{
        {100, "zoom"}, {103, "unknown-device"}, {104, "process 104"}, {105, "process 105"}};
    EXPECT_EQ(listeners(*system, microphone, own), expected);
}

TEST(MicrophoneDemand, AnUnreadableListIsNoneAndAnEmptyOneIsEmpty) {
    auto system = platform::SimulatedAudioSystem::make();
    system->setProcesses(std::nullopt);
    EXPECT_FALSE(listeners(*system, microphone, own).has_value());
    system->setProcesses(std::vector<AudioProcess>{});
    ASSERT_TRUE(listeners(*system, microphone, own).has_value());
    EXPECT_TRUE(listeners(*system, microphone, own)->empty());
}

}  // namespace
