// The encoder on real x265: keyframes and parameter sets, the two-picture
// limit, rate changes, and a decode of the output by ffmpeg.

#include "tests/encoder/EncoderSupport.hpp"

#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Screen/HEVCEncoder.hpp"
#include "Vorlane/Screen/TestFrame.hpp"
#include "Vorlane/Server/HostError.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

using encoder_test::Collector;
using vorlane::HEVCEncoder;

// Gives the time as a count of ticks and ticks per second, so at(3, 30) is 3/30, a tenth of a
// second.
platform::MediaTime at(int step, int fps) { return {step, fps}; }

// Fixture for the encoder tests. GoogleTest builds a new one for each test, and the encoders are
// locals of the test bodies, so they are gone before the dispatcher they were made with is
// destroyed.
class HEVCEncoderTest : public ::testing::Test {
protected:
    // Encodes the test pattern one picture at a time, waiting for each output.
    void encodeInTurn(HEVCEncoder& encoder, Collector& collector, int width, int height, int from, int count, int fps = 30) {
        // Step numbers continue where an earlier call stopped, so picture times keep rising over
        // several calls on one encoder.
        for (int step = from; step < from + count; ++step) {
            // Read before encode, because the output may arrive before waitFor is reached. Read
            // afterwards, the count could already include it and the wait would be for one output
            // too many.
            const std::size_t before = collector.size();
            encoder.encode(vorlane::makeTestFrame(width, height, step), at(step, fps), 1000 + static_cast<std::uint64_t>(step));
            // Waiting here keeps one picture in flight at a time, so the two-picture limit is not
            // met. A failed ASSERT leaves this helper but not the test that called it.
            ASSERT_TRUE(collector.waitFor(before + 1)) << "no output for step " << step;
        }
    }

    platform::VirtualDispatcher dispatcher;
};

// Checks the sets in the order a decoder needs them: the SPS refers to the VPS and the PPS to the
// SPS. The size is asserted first because the lines after it index three elements.
void expectParameterSets(const encoder_test::Output& output) {
    ASSERT_EQ(output.frame.parameterSets.size(), 3u);
    EXPECT_EQ(encoder_test::nalType(output.frame.parameterSets[0]), 32);  // VPS
    EXPECT_EQ(encoder_test::nalType(output.frame.parameterSets[1]), 33);  // SPS
    EXPECT_EQ(encoder_test::nalType(output.frame.parameterSets[2]), 34);  // PPS
}

TEST_F(HEVCEncoderTest, KeyframesOnlyFirstAndWhenWantedWithParameterSetsOnlyThere) {
    // The arguments are width, height, pictures per second, kilobits per second and whether
    // low-latency rate control is preferred.
    auto encoder = HEVCEncoder::make(dispatcher, 320, 240, 30, 1000, false);
    Collector collector;
    encoder->setOnEncoded(collector.callback());
    // A new encoder wants a keyframe without being asked, since a decoder has nothing earlier to
    // predict from.
    EXPECT_TRUE(encoder->keyframeWanted());
    EXPECT_FALSE(encoder->lowLatencyRateControl());

    encodeInTurn(*encoder, collector, 320, 240, 0, 4);
    EXPECT_FALSE(encoder->keyframeWanted());
    // The request applies to the next picture encoded, step 4, and not to pictures already output.
    encoder->setKeyframeWanted();
    encodeInTurn(*encoder, collector, 320, 240, 4, 3);

    const auto outputs = collector.outputs();
    ASSERT_EQ(outputs.size(), 7u);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE("output " + std::to_string(i));
        // The first run gave outputs 0 to 3, so output 4 is the first one after setKeyframeWanted.
        const bool wantKeyframe = i == 0 || i == 4;
        EXPECT_EQ(outputs[i].isKeyframe, wantKeyframe);
        // encodeInTurn passes 1000 + step as the capture time, so output 4 must carry 1004. This
        // shows that outputs keep their order and their own times.
        EXPECT_EQ(outputs[i].captureTimeNanos, 1000 + i);
        if (wantKeyframe) {
            expectParameterSets(outputs[i]);
        } else {
            EXPECT_TRUE(outputs[i].frame.parameterSets.empty());
        }
        // Picture data is length-prefixed slices only: no start codes, no parameter sets.
        const auto units = encoder_test::splitLengthPrefixed(outputs[i].frame.nalData);
        ASSERT_TRUE(units.has_value());
        ASSERT_FALSE(units->empty());
        for (const auto& unit : *units) {
            const int type = encoder_test::nalType(unit);
            // HEVC numbers its parameter sets 32 to 34 and its SEI messages 39 and 40, so a limit
            // of 21 lets slices through and keeps those out of the picture data.
            EXPECT_TRUE(type <= 21) << "unexpected NAL type " << type;
            if (wantKeyframe) {
                // Types 16 to 21 are the random access pictures (BLA, IDR and CRA), where a
                // decoder can start.
                EXPECT_TRUE(type >= 16 && type <= 21) << "keyframe slice of type " << type;
            }
        }
    }
    EXPECT_EQ(encoder->skippedFrames(), 0);
    EXPECT_EQ(encoder->framesInFlight(), 0);
}

TEST_F(HEVCEncoderTest, ThirdPictureInFlightIsSkippedAndLaterOnesAreTakenAgain) {
    // Large pictures keep the first two inside x265 while the third arrives.
    auto encoder = HEVCEncoder::make(dispatcher, 1920, 1080, 60, 8000, false);
    Collector collector;
    encoder->setOnEncoded(collector.callback());
    auto picture = vorlane::makeTestFrame(1920, 1080, 0);
    // No wait between the calls, so pictures 0 and 1 are still being encoded when picture 2 comes.
    // The same buffer serves all three; only the times differ.
    for (int step = 0; step < 3; ++step) encoder->encode(picture, at(step, 60), static_cast<std::uint64_t>(step));
    // Read straight after the loop, so the skip has to be counted by the time encode returns.
    EXPECT_EQ(encoder->skippedFrames(), 1);
    ASSERT_TRUE(collector.waitFor(2));
    // Both places must be free once the two outputs are in, or the next encode would be skipped as
    // well.
    EXPECT_EQ(encoder->framesInFlight(), 0);
    encoder->encode(picture, at(3, 60), 3);
    ASSERT_TRUE(collector.waitFor(3));
    const auto outputs = collector.outputs();
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0].captureTimeNanos, 0u);
    // Capture times 0, 1 and 3 show which picture was dropped: picture 2 gives no output, and its
    // time is not handed to a later one.
    EXPECT_EQ(outputs[1].captureTimeNanos, 1u);
    EXPECT_EQ(outputs[2].captureTimeNanos, 3u);
    EXPECT_EQ(encoder->skippedFrames(), 1);
}

TEST_F(HEVCEncoderTest, RefusedPictureWantsTheNextKeyframe) {
    auto encoder = HEVCEncoder::make(dispatcher, 320, 240, 30, 1000, false);
    Collector collector;
    encoder->setOnEncoded(collector.callback());
    encodeInTurn(*encoder, collector, 320, 240, 0, 1);
    // The flag has to be down here; otherwise finding it up after the refused picture would prove
    // nothing.
    ASSERT_FALSE(encoder->keyframeWanted());

    encoder->encode(vorlane::makeTestFrame(640, 480, 1), at(1, 30), 1);  // the wrong size is refused
    EXPECT_TRUE(encoder->keyframeWanted());
    // A refused picture must not keep a place in flight. With a limit of two, two such losses
    // would stop the encoder from taking pictures.
    EXPECT_EQ(encoder->framesInFlight(), 0);

    // Step 2 leaves out the refused step 1, so the time still moves forward.
    encodeInTurn(*encoder, collector, 320, 240, 2, 1);
    const auto outputs = collector.outputs();
    // One output from before the refusal and one from after it: the refused picture produced none.
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_TRUE(outputs[1].isKeyframe);
    expectParameterSets(outputs[1]);
}

TEST_F(HEVCEncoderTest, SizesX265CannotEncodeFailWithTheEncoderError) {
    struct Case {
        int width, height;
    };
    // An empty picture, one smaller than a coding unit, an odd width that 4:2:0 chroma cannot
    // halve, and a width of 20000.
    for (const Case& size : {Case{0, 0}, Case{8, 8}, Case{321, 240}, Case{20000, 64}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        try {
            HEVCEncoder::make(dispatcher, size.width, size.height, 30, 1000, false);
            // Reached only when make returns without throwing. An exception of another type is not
            // caught here, and GoogleTest reports it as a failure.
            ADD_FAILURE() << "made an encoder";
        } catch (const vorlane::HostError& error) {
            EXPECT_EQ(error.kind(), vorlane::HostError::Kind::encoder);
            EXPECT_NE(error.status(), 0);
        }
    }
}

TEST_F(HEVCEncoderTest, LowLatencyPreferenceFallsBackToAWorkingEncoder) {
    // The last argument asks for low-latency rate control. make still has to return an encoder,
    // and lowLatencyRateControl tells what is in force, not what was asked for.
    auto encoder = HEVCEncoder::make(dispatcher, 320, 240, 30, 1000, true);
    EXPECT_FALSE(encoder->lowLatencyRateControl());
    Collector collector;
    encoder->setOnEncoded(collector.callback());
    encodeInTurn(*encoder, collector, 320, 240, 0, 2);
    EXPECT_TRUE(collector.outputs()[0].isKeyframe);
}

TEST_F(HEVCEncoderTest, OutputDecodesWithFfmpegToThePatternsRows) {
    constexpr int width = 320, height = 240, count = 12;
    auto encoder = HEVCEncoder::make(dispatcher, width, height, 30, 2000, false);
    Collector collector;
    encoder->setOnEncoded(collector.callback());
    encodeInTurn(*encoder, collector, width, height, 0, 6);
    // Puts a second keyframe, with its parameter sets, at picture 6, so the decoder also has to
    // pass one in mid-stream.
    encoder->setKeyframeWanted();
    encodeInTurn(*encoder, collector, width, height, 6, count - 6);

    ostrel::Bytes stream;
    // A raw .hevc file marks its units with start codes instead of length prefixes, so each frame
    // is rewritten in Annex B form.
    for (const auto& output : collector.outputs()) encoder_test::appendAnnexB(stream, output.frame);
    encoder_test::TempFolder folder;
    const auto input = folder.path() / "out.hevc";
    const auto decoded = folder.path() / "out.yuv";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before ffmpeg opens it.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    const std::string command = "ffmpeg -nostdin -v error -f hevc -i '" + input.string() + "' -f rawvideo -pix_fmt yuv420p '" +
                                decoded.string() + "'";
    // A shell that cannot find ffmpeg also returns non-zero, so the test fails without it and is
    // not skipped.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream in(decoded, std::ios::binary);
    const std::string yuv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // yuv420p has one luma byte a pixel and two quarter-size chroma planes: 320 * 240 * 3 / 2 =
    // 115200 bytes a picture, 1382400 for all twelve.
    const std::size_t frameBytes = std::size_t{width} * height * 3 / 2;
    ASSERT_EQ(yuv.size(), frameBytes * count) << "decoded frame count or size differs";
    // Every picture's rows come back within a few levels of what went in.
    for (int step = 0; step < count; ++step) {
        for (int row = 0; row < height; row += 4) {
            // The formula of makeTestFrame. Step 6, row 80 gives 24 + 10 + 16 = 50.
            const int expected = (step * 4 + row / 8) % 200 + 16;
            // Luma comes first in each picture, so skipping step whole pictures and row whole
            // lines reaches the row; width / 2 then takes its middle pixel.
            const int got = static_cast<unsigned char>(yuv[static_cast<std::size_t>(step) * frameBytes + std::size_t{static_cast<std::size_t>(row)} * width + width / 2]);
            ASSERT_NEAR(got, expected, 4) << "step " << step << " row " << row;
        }
    }
}

// A scrolling noise texture with a little fresh noise every picture: costly
// enough that the quantiser decides the rate, as a busy screen does.
class BusyPictures {
public:
    // The texture is twice the picture's width to leave room for scrolling. Levels run from 16 to
    // 215, and the fixed seed gives the same texture on each run.
    BusyPictures(int width, int height) : width_(width), height_(height), texture_(static_cast<std::size_t>(width) * 2 * height) {
        std::mt19937 random(7);
        for (auto& value : texture_) value = static_cast<std::uint8_t>(16 + random() % 200);
    }

    // Each call fills a buffer of its own, so a picture the encoder still holds is not overwritten
    // by the next.
    std::shared_ptr<platform::PixelBuffer> picture(int step) {
        auto buffer = std::make_shared<platform::PixelBuffer>(width_, height_);
        for (int y = 0; y < height_; ++y) {
            std::uint8_t* row = buffer->luma() + static_cast<std::size_t>(y) * buffer->lumaStride();
            const std::uint8_t* source = texture_.data() + static_cast<std::size_t>(y) * width_ * 2;
            // Each step shifts the texture by three columns, wrapping at twice the width: at width
            // 640, step 427 starts at 1281 % 1280 = 1. The noise is -4 to 4, so levels stay within
            // 12 to 219 and cannot overflow a byte.
            for (int x = 0; x < width_; ++x)
                row[x] = static_cast<std::uint8_t>(source[(x + step * 3) % (width_ * 2)] + random_() % 9 - 4);
        }
        // 128 is neutral chroma, which leaves nearly all the cost in the luma.
        std::fill_n(buffer->chroma(), static_cast<std::size_t>(buffer->chromaStride()) * buffer->chromaHeight(), std::uint8_t{128});
        return buffer;
    }

private:
    int width_, height_;
    std::vector<std::uint8_t> texture_;
    // Runs on from picture to picture, so the noise depends on the order of calls: asking for the
    // same step twice gives two different pictures.
    std::minstd_rand random_{3};
};

TEST_F(HEVCEncoderTest, OutputRateFollowsSetBitrateWithinTwoSecondsWithoutAKeyframe) {
    constexpr int width = 640, height = 360, fps = 30;
    struct Phase {
        int kbps;
        int seconds;
    };
    // The rate falls to a quarter and then triples, so control is tried in both directions.
    const std::vector<Phase> phases{{2000, 4}, {500, 4}, {1500, 4}};
    auto encoder = HEVCEncoder::make(dispatcher, width, height, fps, phases[0].kbps, false);
    Collector collector;
    encoder->setOnEncoded(collector.callback());
    BusyPictures pictures(width, height);

    int step = 0;
    std::vector<int> rateAt;  // the rate in force for each picture
    for (std::size_t p = 0; p < phases.size(); ++p) {
        if (p > 0) encoder->setBitrate(phases[p].kbps);
        for (int i = 0; i < phases[p].seconds * fps; ++i, ++step) {
            encoder->encode(pictures.picture(step), at(step, fps), static_cast<std::uint64_t>(step));
            // Taking the pictures in turn means none is skipped, so output i is picture i. The
            // sums by index further down depend on it.
            ASSERT_TRUE(collector.waitFor(static_cast<std::size_t>(step) + 1));
            rateAt.push_back(phases[p].kbps);
        }
    }
    const auto outputs = collector.outputs();
    std::vector<double> bits;
    for (const auto& output : outputs) {
        double size = static_cast<double>(output.frame.nalData.size());
        for (const auto& set : output.frame.parameterSets) size += static_cast<double>(set.size());
        bits.push_back(size * 8);
    }
    // Starts at 1 because picture 0 has to be a keyframe. The encoder must reach each new rate by
    // its quantiser, without starting the stream afresh.
    for (std::size_t i = 1; i < outputs.size(); ++i) EXPECT_FALSE(outputs[i].isKeyframe) << "keyframe at picture " << i;

    // From two seconds after each change (and after the start), the rate of
    // every following second is near the new target, and no second exceeds
    // one and a half times it.
    int phaseStart = 0;
    for (const Phase& phase : phases) {
        // One-second windows, half a second apart. In the first phase they start at pictures 60,
        // 75 and 90, and the last ends at 120, where the phase does.
        for (int from = phaseStart + 2 * fps; from + fps <= phaseStart + phase.seconds * fps; from += fps / 2) {
            double sum = 0;
            for (int i = from; i < from + fps; ++i) sum += bits[static_cast<std::size_t>(i)];
            // The window holds fps pictures, exactly one second, so its bits divided by 1000 are
            // already kilobits per second.
            const double kbps = sum / 1000;
            EXPECT_NEAR(kbps, phase.kbps, phase.kbps * 0.25) << "second from picture " << from;
            EXPECT_LE(kbps, phase.kbps * 1.5) << "second from picture " << from;
        }
        phaseStart += phase.seconds * fps;
    }
}

}  // namespace
