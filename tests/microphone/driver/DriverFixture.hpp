#pragma once

// The driver built into the test program, reached through its factory and table
// like a loaded one, with a host clock the test moves by hand.

#include "TessaryMicrophone/HostClock.hpp"
#include "tests/microphone/support/PlugInClient.hpp"
#include "tests/microphone/support/RecordingHost.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace tessary_microphone::testing {

class FakeHostClock {
public:
    static void install(Timebase timebase) {
        timebase_ = timebase;
        hostClock() = HostClock{&FakeHostClock::read, &FakeHostClock::readTimebase};
    }
    static void set(std::uint64_t ticks) { now_ = ticks; }

private:
    static std::uint64_t read() { return now_.load(); }
    static Timebase readTimebase() { return timebase_; }
    static inline std::atomic<std::uint64_t> now_{0};
    static inline Timebase timebase_{1, 1};
};

// 125/3 ns a tick: 500 ticks a frame, so every period start is a whole tick.
constexpr Timebase kFiveHundredTicksAFrame{125, 3};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override { openWith(kFiveHundredTicksAFrame); }

    void TearDown() override {
        for (ObjectID device : started_) driver().table().StopIO(driver().ref(), device, 0);
        started_.clear();
        hostClock() = systemHostClock();
    }

    void openWith(Timebase timebase) {
        FakeHostClock::install(timebase);
        FakeHostClock::set(kStart);
        client_ = PlugInClient::open(&TessaryMicrophone_Create, host_.ref());
        ASSERT_TRUE(client_.has_value());
    }

    const PlugInClient& driver() const { return *client_; }

    void startIO(ObjectID device) {
        ASSERT_EQ(driver().table().StartIO(driver().ref(), device, 7), kAudioHardwareNoError);
        started_.push_back(device);
    }
    void stopIO(ObjectID device) {
        ASSERT_EQ(driver().table().StopIO(driver().ref(), device, 7), kAudioHardwareNoError);
        for (auto it = started_.begin(); it != started_.end(); ++it)
            if (*it == device) {
                started_.erase(it);
                break;
            }
    }

    static constexpr std::uint64_t kStart = 1'000'000;
    RecordingHost host_;

private:
    std::optional<PlugInClient> client_;
    std::vector<ObjectID> started_;
};

} // namespace tessary_microphone::testing
