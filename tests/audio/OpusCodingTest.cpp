/*
 * Tests the path sound takes to and from Opus: a chunker that cuts planar PCM into packets of 960
 * frames, an encoder and a decoder that wrap a codec, and the stream format they use. The refusal
 * tests put a fake codec behind the encoder or decoder that counts its calls, which shows whether
 * input was turned away before the codec or the codec's answer was dropped afterwards. The round
 * trip sends two tones through the real codec, finds its delay, and then measures noise and
 * channel separation.
 */
#include "Ostrel/Audio/AudioChunker.hpp"
#include "Ostrel/Audio/AudioFormat.hpp"
#include "Ostrel/Audio/OpusDecoder.hpp"
#include "Ostrel/Audio/OpusEncoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// Builds a ramp that goes up by 1 a frame, with the second channel 0.5 above the first, so a lost,
// repeated or swapped sample shows in its value. At these lengths the values are exact in a float,
// so tests can compare them for equality.
PcmBuffer planar(std::size_t frames, PcmFormat format = AudioFormat::pcm, float start = 0) {
    auto buffer = PcmBuffer::make(format, frames);
    EXPECT_TRUE(buffer);
    for (std::size_t b = 0; b < buffer->bufferCount(); ++b) {
        auto samples = buffer->floatData(b);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = start + float(i) + (b == 0 ? 0.0f : 0.5f);
        }
    }
    buffer->setFrameLength(frames);
    return std::move(*buffer);
}

// 2000 frames are two packets of 960 and 80 left over; 80 + 880 then make exactly one more. The
// second ramp starts at 2000 to carry on where the first ended.
TEST(AudioChunker, CutsIntoPacketsAndKeepsTheRest) {
    AudioChunker chunker;
    const auto first = chunker.add(planar(2000));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(chunker.waitingFrames(), 80u);
    const auto second = chunker.add(planar(880, AudioFormat::pcm, 2000));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(chunker.waitingFrames(), 0u);

    // The samples run on without a gap or a swap of channels.
    std::vector<const PcmBuffer*> all{&first[0], &first[1], &second[0]};
    // The third packet spans both calls: frames 1920 to 1999 come from the first, the rest from
    // the second.
    for (std::size_t n = 0; n < all.size(); ++n) {
        EXPECT_EQ(all[n]->format(), AudioFormat::pcm);
        ASSERT_EQ(all[n]->frameLength(), 960u);
        EXPECT_EQ(all[n]->floatData(0)[0], float(n * 960));
        EXPECT_EQ(all[n]->floatData(1)[959], float(n * 960 + 959) + 0.5f);
    }
}

TEST(AudioChunker, DropsOtherFormats) {
    // Each format differs from the accepted one in a single property: interleaving, rate, channel
    // count or sample type.
    const PcmFormat others[] = {
        {48000, 2, true, SampleType::float32},
        {44100, 2, false, SampleType::float32},
        {48000, 1, false, SampleType::float32},
        {48000, 2, false, SampleType::int16},
    };
    for (const PcmFormat& format : others) {
        AudioChunker chunker;
        auto buffer = PcmBuffer::make(format, 2000);
        ASSERT_TRUE(buffer);
        buffer->setFrameLength(2000);
        EXPECT_TRUE(chunker.add(*buffer).empty());
        EXPECT_EQ(chunker.waitingFrames(), 0u);
    }
}

// Counts the calls that reach the codec and answers what it is told to.
struct FakeEncoder : platform::PcmToOpusConverter {
    // The encoder owns this fake, so results go out through pointers to the test's locals, which
    // are declared before the encoder and outlive it.
    int* calls;
    std::optional<Bytes> answer;
    std::size_t* room;
    FakeEncoder(int* calls, std::optional<Bytes> answer, std::size_t* room)
        : calls(calls), answer(std::move(answer)), room(room) {}
    std::size_t maximumOutputPacketSize() const override { return 1275; }
    std::optional<Bytes> convert(std::span<const float> interleaved, std::size_t maxBytes) override {
        ++*calls;
        *room = maxBytes;
        EXPECT_EQ(interleaved.size(), 1920u);
        return answer;
    }
};

struct FakeDecoder : platform::OpusToPcmConverter {
    int* calls;
    std::optional<std::size_t> frames;
    FakeDecoder(int* calls, std::optional<std::size_t> frames) : calls(calls), frames(frames) {}
    std::optional<std::size_t> convert(ByteView, std::span<float> interleaved) override {
        ++*calls;
        // 3840 samples are 1920 stereo frames, so the decoder offers room for two packets' worth
        // of sound.
        EXPECT_EQ(interleaved.size(), 3840u);
        return frames;
    }
};

TEST(OpusEncoder, RefusesOtherBuffersBeforeTheCodec) {
    struct Row {
        std::string name;
        PcmFormat format;
        std::size_t frames;
    };
    const Row rows[] = {
        {"480 frames", AudioFormat::pcm, 480},
        {"961 frames", AudioFormat::pcm, 961},
        {"interleaved", {48000, 2, true, SampleType::float32}, 960},
        {"44.1 kHz", {44100, 2, false, SampleType::float32}, 960},
        {"mono", {48000, 1, false, SampleType::float32}, 960},
        {"16-bit", {48000, 2, false, SampleType::int16}, 960},
    };
    for (const Row& row : rows) {
        int calls = 0;
        std::size_t room = 0;
        // The fake would answer with a valid packet of 100 bytes, so a refusal can only come from
        // the encoder's own check.
        OpusEncoder encoder(std::make_unique<FakeEncoder>(&calls, Bytes(100, 1), &room));
        auto buffer = PcmBuffer::make(row.format, row.frames);
        ASSERT_TRUE(buffer);
        buffer->setFrameLength(row.frames);
        EXPECT_FALSE(encoder.encode(*buffer)) << row.name;
        EXPECT_EQ(calls, 0) << row.name;
    }
}

TEST(OpusEncoder, KeepsOnlyPacketsOfOneTo1100Bytes) {
    struct Row {
        std::optional<Bytes> answer;
        bool kept;
    };
    // Both edges are covered: 1100 bytes pass and 1101 do not. An empty packet and a codec failure
    // end alike, as no packet.
    const Row rows[] = {{Bytes(1, 7), true}, {Bytes(1100, 7), true}, {Bytes(1101, 7), false},
                        {Bytes{}, false}, {std::nullopt, false}};
    for (const Row& row : rows) {
        int calls = 0;
        std::size_t room = 0;
        OpusEncoder encoder(std::make_unique<FakeEncoder>(&calls, row.answer, &room));
        const auto packet = encoder.encode(planar(960));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(room, 1500u);  // room for an over-long packet, so it is seen
        EXPECT_EQ(packet.has_value(), row.kept) << (row.answer ? row.answer->size() : 0);
    }
}

TEST(OpusDecoder, RefusesEmptyAndOverLongPacketsBeforeTheCodec) {
    int calls = 0;
    OpusDecoder decoder(std::make_unique<FakeDecoder>(&calls, 960));
    EXPECT_FALSE(decoder.decode(Bytes{}));
    EXPECT_FALSE(decoder.decode(Bytes(1101, 1)));
    EXPECT_EQ(calls, 0);
    // The longest packet allowed gets through, and the fake's answer of 960 becomes the buffer's
    // frame length.
    const auto decoded = decoder.decode(Bytes(1100, 1));
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->format(), AudioFormat::pcm);
    EXPECT_EQ(decoded->frameLength(), 960u);
}

TEST(OpusDecoder, NoSoundOrACodecFailureGivesNothing) {
    for (const std::optional<std::size_t> frames : {std::optional<std::size_t>(0), std::optional<std::size_t>()}) {
        int calls = 0;
        OpusDecoder decoder(std::make_unique<FakeDecoder>(&calls, frames));
        EXPECT_FALSE(decoder.decode(Bytes(10, 1)));
        EXPECT_EQ(calls, 1);
    }
}

TEST(OpusStreamFormat, OnlyWhatTheCodecCarries) {
    struct Row {
        double rate;
        int channels;
        int frames;
        bool made;
    };
    // The length is judged as time at the given rate. 960 frames at 48 kHz and 320 at 16 kHz are
    // both 20 ms, and 5760 is the longest Opus packet at 120 ms; 360 would be 7.5 ms and 6240
    // would be 130 ms.
    const Row rows[] = {{48000, 2, 960, true},  {16000, 1, 320, true},  {48000, 2, 5760, true},
                        {44100, 2, 960, false}, {48000, 3, 960, false}, {48000, 0, 960, false},
                        {48000, 2, 961, false}, {48000, 2, 360, false}, {48000, 2, 0, false},
                        {48000, 2, 6240, false}};
    for (const Row& row : rows) {
        EXPECT_EQ(platform::makeOpusStreamFormat(row.rate, row.channels, row.frames).has_value(), row.made)
            << row.rate << " Hz, " << row.channels << " channels, " << row.frames << " frames";
    }
    ASSERT_TRUE(AudioFormat::opus());
    EXPECT_EQ(*AudioFormat::opus(), (platform::OpusStreamFormat{48000, 2, 960}));
}

TEST(OpusEncoder, MakeRefusesABitRateTheCodecCannotTake) {
    EXPECT_FALSE(OpusEncoder::make(0));
    EXPECT_FALSE(OpusEncoder::make(-96000));
    EXPECT_TRUE(OpusEncoder::make(96000));
}

// A Goertzel filter: it measures the power at one frequency with a two-value recurrence instead of
// a full transform. The result is not divided by the length, so compare only results taken over
// the same range.
double goertzelPower(const std::vector<float>& samples, std::size_t from, double hz) {
    const double w = 2 * std::numbers::pi * hz / AudioFormat::sampleRate;
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < samples.size(); ++i) {
        const double s = samples[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

// One second of a 1 kHz tone on the left and a 3 kHz tone on the right, after
// 40 ms of silence, through the real codec at the host's rate of 96 kbit/s.
TEST(OpusCoding, RoundTripKeepsEachChannelsToneAndItsShape) {
    auto encoder = OpusEncoder::make(96000);
    auto decoder = OpusDecoder::make();
    ASSERT_TRUE(encoder && decoder);

    const std::size_t packets = 50;
    const std::size_t onset = 1920;
    // Takes a signed index because the alignment below subtracts a lag and can go below zero,
    // which falls in the silence. Counting frames from the start of the stream keeps the phase
    // unbroken across packets.
    const auto tone = [&](double hz, std::ptrdiff_t i) {
        if (i < std::ptrdiff_t(onset)) {
            return 0.0f;
        }
        return float(0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / AudioFormat::sampleRate));
    };
    std::vector<float> left, right;
    std::size_t packetBytes = 0;
    for (std::size_t p = 0; p < packets; ++p) {
        auto buffer = PcmBuffer::make(AudioFormat::pcm, 960);
        ASSERT_TRUE(buffer);
        for (std::size_t i = 0; i < 960; ++i) {
            buffer->floatData(0)[i] = tone(1000, std::ptrdiff_t(p * 960 + i));
            buffer->floatData(1)[i] = tone(3000, std::ptrdiff_t(p * 960 + i));
        }
        buffer->setFrameLength(960);
        // One encoder and one decoder serve the whole stream in order, because Opus carries state
        // from packet to packet.
        const auto packet = encoder->encode(*buffer);
        ASSERT_TRUE(packet) << p;
        ASSERT_LE(packet->size(), AudioFormat::maxPacketBytes);
        packetBytes += packet->size();
        const auto decoded = decoder->decode(*packet);
        ASSERT_TRUE(decoded) << p;
        ASSERT_EQ(decoded->frameLength(), 960u);
        left.insert(left.end(), decoded->floatData(0).begin(), decoded->floatData(0).begin() + 960);
        right.insert(right.end(), decoded->floatData(1).begin(), decoded->floatData(1).begin() + 960);
    }
    // The packets carry about the set rate (96 kbit/s is 240 bytes a packet).
    const double meanBytes = double(packetBytes) / packets;
    // At 50 packets a second these bounds are 60 and 132 kbit/s.
    EXPECT_GT(meanBytes, 150);
    EXPECT_LT(meanBytes, 330);

    // Align for the codec's delay: the lag with the least error on both tones.
    // The onset makes it unique; the tones alone repeat every 48 frames.
    std::ptrdiff_t bestLag = 0;
    double bestError = 1e300;
    // Tries every delay below one packet. Decoded frame i is compared with source frame i - lag,
    // over the silence, the onset and 100 ms of tone.
    for (std::ptrdiff_t lag = 0; lag < 960; ++lag) {
        double error = 0;
        for (std::size_t i = 0; i < onset + 4800; ++i) {
            const double l = left[i] - tone(1000, std::ptrdiff_t(i) - lag);
            const double r = right[i] - tone(3000, std::ptrdiff_t(i) - lag);
            error += l * l + r * r;
        }
        if (error < bestError) {
            bestError = error;
            bestLag = lag;
        }
    }
    RecordProperty("codecDelayFrames", std::to_string(bestLag));

    const std::size_t skip = onset + 4800;  // the codec settles within 100 ms
    const auto snrDb = [&](const std::vector<float>& got, double hz) {
        double signal = 0, noise = 0;
        // Starting at 6720 with a lag below 960 keeps the source index at 5761 or more, well past
        // the silence.
        for (std::size_t i = skip; i < got.size(); ++i) {
            const double want = tone(hz, std::ptrdiff_t(i) - bestLag);
            signal += want * want;
            noise += (got[i] - want) * (got[i] - want);
        }
        return 10 * std::log10(signal / noise);
    };
    const double leftSnr = snrDb(left, 1000);
    const double rightSnr = snrDb(right, 3000);
    RecordProperty("leftSnrDb", std::to_string(leftSnr));
    RecordProperty("rightSnrDb", std::to_string(rightSnr));
    // 25 dB means the noise holds less than about 1/316 of the tone's power.
    EXPECT_GT(leftSnr, 25);
    EXPECT_GT(rightSnr, 25);

    // Each channel keeps its own tone, and the other one stays out of it.
    EXPECT_GT(goertzelPower(left, skip, 1000), 1000 * goertzelPower(left, skip, 3000));
    // A factor of 1000 is 30 dB. The range is 48000 - 6720 = 41280 frames, which holds 860 whole
    // cycles of 1 kHz and 2580 of 3 kHz, so neither tone leaks into the other's measurement.
    EXPECT_GT(goertzelPower(right, skip, 3000), 1000 * goertzelPower(right, skip, 1000));
}

}  // namespace
}  // namespace ostrel
