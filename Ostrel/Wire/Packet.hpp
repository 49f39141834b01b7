#pragma once

#include "Ostrel/Input/InputPacket.hpp"
#include "Ostrel/Input/KeyLabel.hpp"
#include "Ostrel/Media/ClientReport.hpp"
#include "Ostrel/Messages/MenuRequest.hpp"
#include "Ostrel/Wire/Bytes.hpp"
#include "Ostrel/Wire/Hello.hpp"
#include "Ostrel/Wire/MessageFragment.hpp"
#include "Ostrel/Wire/PacketType.hpp"
#include "Ostrel/Wire/Pong.hpp"
#include "Ostrel/Wire/VideoFragment.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace ostrel {

// Everything after the handshake: one packet per datagram, a type byte and the
// fields of its kind. Decoding yields nothing for anything malformed so that the
// receiver can drop it; encoding never fails (long lists and texts are cut).
struct Packet {
    // A datagram less the 25 bytes the sealed transport adds.
    static constexpr std::size_t maxSize = 1175;
    static constexpr std::size_t maxKeyLabels = 120;
    static constexpr std::size_t keyLabelCharacters = 4;
    static constexpr std::uint16_t maxKeyLabelCode = 127;
    static constexpr std::size_t maxBlobChunk = 1164;  // maxSize less type and header
    static constexpr std::uint32_t maxBlobTotal = 100'000'000;
    static constexpr std::size_t maxAudioPayload = 1100;

    struct Hello {
        ostrel::Hello hello;
        friend bool operator==(const Hello&, const Hello&) = default;
    };
    struct Keepalive {
        friend bool operator==(const Keepalive&, const Keepalive&) = default;
    };
    struct RequestKeyframe {
        friend bool operator==(const RequestKeyframe&, const RequestKeyframe&) = default;
    };
    struct Video {
        VideoFragment fragment;
        friend bool operator==(const Video&, const Video&) = default;
    };
    struct Bye {
        friend bool operator==(const Bye&, const Bye&) = default;
    };
    struct Input {
        InputPacket packet;
        friend bool operator==(const Input&, const Input&) = default;
    };
    struct FocusHint {
        float x = 0, y = 0;
        friend bool operator==(const FocusHint&, const FocusHint&) = default;
    };
    struct KeyLabels {
        std::vector<KeyLabel> labels;
        friend bool operator==(const KeyLabels&, const KeyLabels&) = default;
    };
    struct Message {
        MessageFragment fragment;
        friend bool operator==(const Message&, const Message&) = default;
    };
    struct MenuRequest {
        ostrel::MenuRequest request;
        friend bool operator==(const MenuRequest&, const MenuRequest&) = default;
    };
    struct Ping {
        std::uint64_t sentNanos = 0;
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    struct Pong {
        ostrel::Pong pong;
        friend bool operator==(const Pong&, const Pong&) = default;
    };
    struct ClientReport {
        ostrel::ClientReport report;
        friend bool operator==(const ClientReport&, const ClientReport&) = default;
    };
    struct Reconfigure {
        ostrel::Hello hello;
        friend bool operator==(const Reconfigure&, const Reconfigure&) = default;
    };
    struct MessageAck {
        std::uint16_t messageID = 0;
        friend bool operator==(const MessageAck&, const MessageAck&) = default;
    };
    struct BlobRequest {
        std::uint16_t id = 0;
        friend bool operator==(const BlobRequest&, const BlobRequest&) = default;
    };
    struct BlobData {
        std::uint16_t id = 0;
        std::uint32_t offset = 0;
        std::uint32_t total = 0;
        Bytes payload;
        friend bool operator==(const BlobData&, const BlobData&) = default;
    };
    struct BlobAck {
        std::uint16_t id = 0;
        std::uint32_t received = 0;
        friend bool operator==(const BlobAck&, const BlobAck&) = default;
    };
    struct Audio {
        std::uint32_t sequence = 0;
        std::uint64_t captureNanos = 0;
        Bytes payload;  // one Opus packet
        friend bool operator==(const Audio&, const Audio&) = default;
    };
    struct VideoNack {
        std::uint32_t frameID = 0;
        std::vector<std::uint16_t> indices;  // empty: the whole frame
        friend bool operator==(const VideoNack&, const VideoNack&) = default;
    };

    // The kinds in type-code order: code = index + 1.
    using Value = std::variant<Hello, Keepalive, RequestKeyframe, Video, Bye, Input, FocusHint, KeyLabels, Message,
                               MenuRequest, Ping, Pong, ClientReport, Reconfigure, MessageAck, BlobRequest, BlobData,
                               BlobAck, Audio, VideoNack>;
    Value value;

    Packet() : value(Hello{}) {}
    template <typename T>
        requires std::is_constructible_v<Value, T&&>
    Packet(T&& kind) : value(std::forward<T>(kind)) {}  // NOLINT: kinds convert implicitly

    PacketType type() const { return static_cast<PacketType>(value.index() + 1); }

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&value);
    }

    Bytes encode() const;
    static std::optional<Packet> decode(ByteView bytes);
    // A `video` packet read without copying its payload; nothing for another
    // kind or a malformed one.
    static std::optional<VideoFragmentView> decodeVideo(ByteView bytes);

    friend bool operator==(const Packet&, const Packet&) = default;
};

}  // namespace ostrel
