#include "Platform/Codec/Opus.hpp"

#include <opus.h>

#include <algorithm>
#include <limits>

namespace platform {

namespace {

// The largest packet a single Opus frame can take.
constexpr std::size_t largestOpusPacket = 1275;

bool isOpusRate(double rate) {
    for (const double allowed : {8000.0, 12000.0, 16000.0, 24000.0, 48000.0}) {
        if (rate == allowed) {
            return true;
        }
    }
    return false;
}

struct EncoderFree {
    void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};
struct DecoderFree {
    void operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }
};

class LibopusEncoder final : public PcmToOpusConverter {
public:
    LibopusEncoder(std::unique_ptr<OpusEncoder, EncoderFree> encoder, const OpusStreamFormat& format)
        : encoder_(std::move(encoder)), format_(format) {}

    std::size_t maximumOutputPacketSize() const override { return largestOpusPacket; }

    std::optional<Bytes> convert(std::span<const float> interleaved, std::size_t maxBytes) override {
        const auto frames = std::size_t(format_.framesPerPacket);
        if (interleaved.size() != frames * std::size_t(format_.channels) || maxBytes == 0) {
            return std::nullopt;
        }
        Bytes packet(std::min<std::size_t>(maxBytes, std::numeric_limits<opus_int32>::max()));
        const opus_int32 length = opus_encode_float(encoder_.get(), interleaved.data(), int(frames), packet.data(),
                                                    opus_int32(packet.size()));
        if (length < 0) {
            return std::nullopt;
        }
        packet.resize(std::size_t(length));
        return packet;
    }

private:
    std::unique_ptr<OpusEncoder, EncoderFree> encoder_;
    OpusStreamFormat format_;
};

class LibopusDecoder final : public OpusToPcmConverter {
public:
    LibopusDecoder(std::unique_ptr<OpusDecoder, DecoderFree> decoder, const OpusStreamFormat& format)
        : decoder_(std::move(decoder)), format_(format) {}

    std::optional<std::size_t> convert(ByteView packet, std::span<float> interleaved) override {
        const auto channels = std::size_t(format_.channels);
        const std::size_t roomFrames = interleaved.size() / channels;
        if (packet.empty() || packet.size() > std::size_t(std::numeric_limits<opus_int32>::max()) || roomFrames == 0 ||
            roomFrames > std::size_t(std::numeric_limits<int>::max())) {
            return std::nullopt;
        }
        const int frames = opus_decode_float(decoder_.get(), packet.data(), opus_int32(packet.size()),
                                             interleaved.data(), int(roomFrames), 0);
        if (frames < 0) {
            return std::nullopt;
        }
        return std::size_t(frames);
    }

private:
    std::unique_ptr<OpusDecoder, DecoderFree> decoder_;
    OpusStreamFormat format_;
};

}  // namespace

std::optional<OpusStreamFormat> makeOpusStreamFormat(double sampleRate, int channels, int framesPerPacket) {
    if (!isOpusRate(sampleRate) || channels < 1 || channels > 2) {
        return std::nullopt;
    }
    // The frame lengths the codec takes: 2.5, 5, 10, 20, 40 or 60 ms, or 80 to
    // 120 ms as several frames in one packet.
    const int perTwoAndAHalfMs = int(sampleRate) / 400;
    if (framesPerPacket <= 0 || framesPerPacket % perTwoAndAHalfMs != 0) {
        return std::nullopt;
    }
    const int units = framesPerPacket / perTwoAndAHalfMs;
    bool allowed = false;
    for (const int length : {1, 2, 4, 8, 16, 24, 32, 40, 48}) {
        allowed = allowed || units == length;
    }
    if (!allowed) {
        return std::nullopt;
    }
    return OpusStreamFormat{sampleRate, channels, framesPerPacket};
}

// Settings, chosen for a stream that carries whatever the Mac plays (music,
// films, calls) and a microphone:
// - application "audio": full band and true stereo for music; the speech mode
//   would favour voices, and the restricted low-delay mode saves only 4 ms of
//   look-ahead, which the 40 ms playout target makes moot;
// - complexity 10 (the codec's best): one 48 kHz stereo stream per session costs
//   well under a millisecond of one core per 20 ms packet even at this setting;
// - constrained variable bit rate: hard passages may take more bits, yet every
//   packet stays close to the set rate, so the sound's share of the link stays
//   predictable and packets stay far below the 1100-byte limit.
std::unique_ptr<PcmToOpusConverter> PcmToOpusConverter::make(const OpusStreamFormat& format, int bitRate) {
    if (!makeOpusStreamFormat(format.sampleRate, format.channels, format.framesPerPacket) || bitRate <= 0) {
        return nullptr;
    }
    int error = OPUS_OK;
    std::unique_ptr<OpusEncoder, EncoderFree> encoder(
        opus_encoder_create(opus_int32(format.sampleRate), format.channels, OPUS_APPLICATION_AUDIO, &error));
    if (!encoder || error != OPUS_OK) {
        return nullptr;
    }
    if (opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitRate)) != OPUS_OK ||
        opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(10)) != OPUS_OK ||
        opus_encoder_ctl(encoder.get(), OPUS_SET_VBR(1)) != OPUS_OK ||
        opus_encoder_ctl(encoder.get(), OPUS_SET_VBR_CONSTRAINT(1)) != OPUS_OK) {
        return nullptr;
    }
    return std::make_unique<LibopusEncoder>(std::move(encoder), format);
}

std::unique_ptr<OpusToPcmConverter> OpusToPcmConverter::make(const OpusStreamFormat& format) {
    if (!makeOpusStreamFormat(format.sampleRate, format.channels, format.framesPerPacket)) {
        return nullptr;
    }
    int error = OPUS_OK;
    std::unique_ptr<OpusDecoder, DecoderFree> decoder(
        opus_decoder_create(opus_int32(format.sampleRate), format.channels, &error));
    if (!decoder || error != OPUS_OK) {
        return nullptr;
    }
    return std::make_unique<LibopusDecoder>(std::move(decoder), format);
}

}  // namespace platform
