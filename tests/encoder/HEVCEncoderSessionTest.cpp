// The encoder's own rules on a scripted compression session whose outputs
// the test decides: keyframes re-armed when one is lost, the properties and
// rates it sets, its log lines, and its release.

#include "tests/encoder/EncoderSupport.hpp"

#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Screen/HEVCEncoder.hpp"
#include "Vorlane/Server/HostError.hpp"
#include "tests/support/FakeCompressionSession.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using platform::CompressedSample;
using platform::CompressionProperty;
using platform::PropertyValue;
using vorlane::HEVCEncoder;

CompressedSample keyframeSample() { return {{0, 0, 0, 2, 0x26, 0x01}, false, {{0x40, 1}, {}, {0x42, 1}, {0x44, 1}}}; }
CompressedSample deltaSample() { return {{0, 0, 0, 2, 0x02, 0x01}, true, {}}; }

class HEVCEncoderSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<HEVCEncoder> make(int kbps = 1000) {
        auto encoder = HEVCEncoder::make(dispatcher, tessary_test::fakeSessionMaker(scriptHolder), 64, 64, 30, kbps, false);
        encoder->setOnEncoded(collector.callback());
        return encoder;
    }
    void submit(HEVCEncoder& encoder) { encoder.encode(picture, {0, 30}, 7); }
    // Runs the oldest pending output with this outcome.
    void finish(std::int32_t status, std::optional<CompressedSample> sample) {
        script.answerNext(status, std::move(sample));
    }

    platform::VirtualDispatcher dispatcher;
    std::shared_ptr<tessary_test::FakeCompressionScript> scriptHolder = [] {
        auto made = std::make_shared<tessary_test::FakeCompressionScript>();
        made->refuseLowLatency = true;
        return made;
    }();
    tessary_test::FakeCompressionScript& script = *scriptHolder;
    encoder_test::Collector collector;
    std::shared_ptr<const platform::PixelBuffer> picture = std::make_shared<platform::PixelBuffer>(64, 64);
};

TEST_F(HEVCEncoderSessionTest, ForcedKeyframeThatDoesNotComeOutIsWantedAgain) {
    struct Case {
        const char* name;
        std::int32_t status;
        std::optional<CompressedSample> sample;
        bool wantedAfter;
    };
    const std::vector<Case> cases{
        {"dropped", 0, std::nullopt, true},
        {"failed", -3, std::nullopt, true},
        {"empty data", 0, CompressedSample{{}, false, {}}, true},
        {"came out as an ordinary picture", 0, deltaSample(), true},
        {"came out as a keyframe", 0, keyframeSample(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto encoder = make();
        submit(*encoder);
        EXPECT_FALSE(encoder->keyframeWanted());
        ASSERT_TRUE(script.nextPendingForced()) << "first picture not forced";
        finish(c.status, c.sample);
        EXPECT_EQ(encoder->keyframeWanted(), c.wantedAfter);
        EXPECT_EQ(encoder->framesInFlight(), 0);
    }
}

TEST_F(HEVCEncoderSessionTest, LostOrdinaryPictureAsksForNothing) {
    auto encoder = make();
    submit(*encoder);
    finish(0, keyframeSample());
    for (std::int32_t status : {0, -3}) {
        submit(*encoder);
        ASSERT_TRUE(script.nextPending());
        ASSERT_FALSE(script.nextPendingForced());
        finish(status, std::nullopt);
        EXPECT_FALSE(encoder->keyframeWanted());
    }
    EXPECT_EQ(collector.size(), 1u);
}

TEST_F(HEVCEncoderSessionTest, KeyframeCarriesItsNonEmptyParameterSetsAndOrdinaryPicturesNone) {
    auto encoder = make();
    submit(*encoder);
    finish(0, keyframeSample());
    submit(*encoder);
    CompressedSample delta = deltaSample();
    delta.parameterSets = {{0x40, 9}};  // sets on a picture that is no keyframe are not passed on
    finish(0, delta);
    const auto outputs = collector.outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_TRUE(outputs[0].isKeyframe);
    EXPECT_EQ(outputs[0].frame.parameterSets, (std::vector<ostrel::Bytes>{{0x40, 1}, {0x42, 1}, {0x44, 1}}));
    EXPECT_EQ(outputs[0].frame.nalData, (ostrel::Bytes{0, 0, 0, 2, 0x26, 0x01}));
    EXPECT_EQ(outputs[0].captureTimeNanos, 7u);
    EXPECT_FALSE(outputs[1].isKeyframe);
    EXPECT_TRUE(outputs[1].frame.parameterSets.empty());
}

TEST_F(HEVCEncoderSessionTest, CreationSetsTheRealTimePropertiesInOrder) {
    make(2000);
    using platform::DataRateLimit;
    ASSERT_EQ(script.properties.size(), 7u);
    const std::vector<CompressionProperty> order{CompressionProperty::realTime,       CompressionProperty::allowFrameReordering,
                                                 CompressionProperty::profileLevel,   CompressionProperty::averageBitRate,
                                                 CompressionProperty::dataRateLimits, CompressionProperty::expectedFrameRate,
                                                 CompressionProperty::maxKeyFrameInterval};
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(script.properties[i].first, order[i]) << i;
    EXPECT_EQ(std::get<bool>(script.properties[0].second), true);
    EXPECT_EQ(std::get<bool>(script.properties[1].second), false);
    EXPECT_EQ(std::get<std::int64_t>(script.properties[3].second), 2'000'000);
    EXPECT_EQ(std::get<DataRateLimit>(script.properties[4].second).bytes, 375'000);
    EXPECT_EQ(std::get<DataRateLimit>(script.properties[4].second).seconds, 1.0);
    EXPECT_EQ(std::get<std::int64_t>(script.properties[5].second), 30);
    EXPECT_EQ(std::get<std::int64_t>(script.properties[6].second), 30 * 3600);
}

TEST_F(HEVCEncoderSessionTest, SetBitrateSetsAverageAndOneSecondCeiling) {
    struct Case {
        int kbps;
        std::int64_t bits;
        std::int64_t ceilingBytes;
    };
    auto encoder = make();
    for (const Case& c : {Case{50, 100'000, 18'750}, Case{100, 100'000, 18'750}, Case{101, 101'000, 18'937},
                          Case{8000, 8'000'000, 1'500'000}}) {
        SCOPED_TRACE(c.kbps);
        script.properties.clear();
        encoder->setBitrate(c.kbps);
        ASSERT_EQ(script.properties.size(), 2u);
        EXPECT_EQ(std::get<std::int64_t>(script.properties[0].second), c.bits);
        EXPECT_EQ(std::get<platform::DataRateLimit>(script.properties[1].second).bytes, c.ceilingBytes);
    }
}

// The text of each log line written while `action` runs, without its time.
template <typename Action>
std::vector<std::string> loggedBy(Action action) {
    testing::internal::CaptureStdout();
    action();
    std::istringstream lines(testing::internal::GetCapturedStdout());
    std::vector<std::string> texts;
    for (std::string line; std::getline(lines, line);) texts.push_back(line.substr(line.find("] ") + 2));
    return texts;
}

TEST_F(HEVCEncoderSessionTest, RefusalsAreLoggedAndDoNotFailTheEncoder) {
    script.refusals[CompressionProperty::expectedFrameRate] = -5;
    std::shared_ptr<HEVCEncoder> encoder;
    EXPECT_EQ(loggedBy([&] { encoder = make(); }), (std::vector<std::string>{"encoder: property ExpectedFrameRate not applied (-5)"}));

    script.refusals[CompressionProperty::dataRateLimits] = -8;
    EXPECT_EQ(loggedBy([&] { encoder->setBitrate(50); }),
              (std::vector<std::string>{"encoder: could not change the bitrate to 50 kbit/s (-8)"}));
    script.refusals[CompressionProperty::averageBitRate] = -7;
    EXPECT_EQ(loggedBy([&] { encoder->setBitrate(3000); }),
              (std::vector<std::string>{"encoder: could not change the bitrate to 3000 kbit/s (-7)"}));
    EXPECT_EQ(script.properties.size(), 7u + 4u) << "both rate properties are always attempted";
}

TEST_F(HEVCEncoderSessionTest, LowLatencyIsTriedFirstThenWithoutThenTheErrorCarriesTheStatus) {
    auto fallback = HEVCEncoder::make(dispatcher, tessary_test::fakeSessionMaker(scriptHolder), 64, 64, 30, 1000, true);
    EXPECT_FALSE(fallback->lowLatencyRateControl());
    ASSERT_EQ(script.requirementsSeen.size(), 2u);
    EXPECT_TRUE(script.requirementsSeen[0] && script.requirementsSeen[0]->enableLowLatencyRateControl);
    EXPECT_FALSE(script.requirementsSeen[1].has_value());

    script.refuseLowLatency = false;
    EXPECT_TRUE(HEVCEncoder::make(dispatcher, tessary_test::fakeSessionMaker(scriptHolder), 64, 64, 30, 1000, true)->lowLatencyRateControl());

    script.refuseLowLatency = true;
    script.createStatus = -12345;
    try {
        HEVCEncoder::make(dispatcher, tessary_test::fakeSessionMaker(scriptHolder), 64, 64, 30, 1000, true);
        ADD_FAILURE() << "made an encoder";
    } catch (const vorlane::HostError& error) {
        EXPECT_EQ(error.status(), -12345);
        EXPECT_EQ(error.description(), "video encoder error -12345");
    }
}

TEST_F(HEVCEncoderSessionTest, ReleaseDeliversNothingMoreAndLetsTheSessionGoTwoSecondsLater) {
    auto encoder = make();
    submit(*encoder);
    submit(*encoder);
    ASSERT_EQ(script.pendingCount(), 2u);
    encoder.reset();
    dispatcher.advance(0);
    EXPECT_EQ(script.pendingCount(), 0u) << "pending pictures were not completed";
    EXPECT_EQ(collector.size(), 0u);
    dispatcher.advance(1.9);
    EXPECT_FALSE(script.destroyed);
    dispatcher.advance(0.2);
    EXPECT_TRUE(script.destroyed);
}

}  // namespace
