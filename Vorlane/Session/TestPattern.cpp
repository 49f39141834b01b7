#include "Vorlane/Session/TestPattern.hpp"

#include "Vorlane/Screen/TestFrame.hpp"

#include <algorithm>
#include <cmath>

namespace vorlane {

TestPattern::TestPattern(platform::Executor& queue, int width, int height, int fps, Offer offer, FrameMaker maker) {
    fps = std::max(fps, 1);
    if (!maker) maker = makeTestFrame;
    const platform::Clock& clock = queue.clock();
    auto step = std::make_shared<int>(0);
    // The timer's 1 ms leeway is not modelled: timers here fire on their deadline.
    timer_ = platform::Timer::start(queue, 0, 1.0 / fps, [width, height, fps, step, &clock, offer = std::move(offer),
                                                          maker = std::move(maker)] {
        auto frame = maker(width, height, *step);
        if (!frame) return;
        const auto captureNanos = static_cast<std::uint64_t>(std::llround(clock.wallNow() * 1e9));
        offer(std::move(frame), platform::MediaTime{*step, fps}, captureNanos);
        ++*step;
    });
}

TestPattern::~TestPattern() { cancel(); }

void TestPattern::cancel() {
    if (timer_) timer_->cancel();
}

}  // namespace vorlane
