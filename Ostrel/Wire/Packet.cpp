#include "Ostrel/Wire/Packet.hpp"

#include "Ostrel/Audio/AudioFormat.hpp"
#include "Ostrel/Text/Text.hpp"
#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"
#include "Ostrel/Wire/Float.hpp"

#include <algorithm>

namespace ostrel {

static_assert(Packet::maxAudioPayload == AudioFormat::maxPacketBytes);

namespace {

// Kinds whose last field must end the packet.
template <typename T>
std::optional<Packet> whole(ByteReader& reader, std::optional<T> kind) {
    if (!kind || !reader.atEnd()) return std::nullopt;
    return Packet(std::move(*kind));
}

std::optional<float> unitClamped(ByteReader& reader) {
    const auto v = readFiniteF32(reader);
    if (!v) return std::nullopt;
    // At or below 0 (also -0) becomes 0.
    return *v <= 0 ? 0.0f : std::min(*v, 1.0f);
}

std::uint8_t menuMode(const MenuRequest& request) {
    if (request.perform) return 1;
    return request.isSearch ? 2 : 0;
}

struct Encoder {
    ByteWriter& w;

    void operator()(const Packet::Hello& p) const { w.bytes(p.hello.encode()); }
    void operator()(const Packet::Reconfigure& p) const { w.bytes(p.hello.encode()); }
    void operator()(const Packet::Keepalive&) const {}
    void operator()(const Packet::RequestKeyframe&) const {}
    void operator()(const Packet::Bye&) const {}
    void operator()(const Packet::Video& p) const {
        const auto& f = p.fragment;
        w.u32(f.frameID);
        w.u16(f.index);
        w.u16(f.count);
        w.u8(f.isKeyframe ? 1 : 0);
        w.u64(f.captureTimeNanos);
        w.bytes(f.payload);
    }
    void operator()(const Packet::Input& p) const { p.packet.write(w); }
    void operator()(const Packet::FocusHint& p) const {
        writeF32(w, p.x);
        writeF32(w, p.y);
    }
    void operator()(const Packet::KeyLabels& p) const {
        // The count byte comes first, so the entries that fit are gathered before.
        std::uint8_t count = 0;
        const std::size_t considered = std::min(p.labels.size(), Packet::maxKeyLabels);
        Bytes entries;
        for (std::size_t i = 0; i < considered; ++i) {
            const auto& label = p.labels[i];
            const std::string plain = Text::prefixCharacters(label.plain, Packet::keyLabelCharacters);
            const std::string shifted = Text::prefixCharacters(label.shifted, Packet::keyLabelCharacters);
            // An entry the reader would refuse would cost the whole packet; leave it out.
            if (label.keyCode > Packet::maxKeyLabelCode || plain.size() > 255 || shifted.size() > 255) continue;
            const std::size_t entrySize = 4 + plain.size() + shifted.size();
            if (2 + entries.size() + entrySize > Packet::maxSize) break;
            ByteWriter entry(entrySize);
            entry.u16(label.keyCode);
            entry.u8(static_cast<std::uint8_t>(plain.size()));
            entry.bytes(Text::bytesOf(plain));
            entry.u8(static_cast<std::uint8_t>(shifted.size()));
            entry.bytes(Text::bytesOf(shifted));
            const Bytes& written = entry.buffer();
            entries.insert(entries.end(), written.begin(), written.end());
            ++count;
        }
        w.u8(count);
        w.bytes(entries);
    }
    void operator()(const Packet::Message& p) const {
        w.u16(p.fragment.messageID);
        w.u8(p.fragment.index);
        w.u8(p.fragment.count);
        w.bytes(p.fragment.payload);
    }
    void operator()(const Packet::MenuRequest& p) const {
        const auto& r = p.request;
        const std::size_t depth = std::min(r.path.size(), MenuRequest::maxDepth);
        w.u16(r.requestID);
        w.u8(menuMode(r));
        w.u8(static_cast<std::uint8_t>(depth));
        w.bytes(ByteView(r.path).first(depth));
        w.bytes(Text::bytesOf(Text::prefixBytes(r.expectedTitle, MenuRequest::maxTitleBytes)));
    }
    void operator()(const Packet::Ping& p) const { w.u64(p.sentNanos); }
    void operator()(const Packet::Pong& p) const {
        w.u64(p.pong.clientSentNanos);
        w.u64(p.pong.hostReceivedNanos);
        w.u64(p.pong.hostSentNanos);
    }
    void operator()(const Packet::ClientReport& p) const { p.report.write(w); }
    void operator()(const Packet::MessageAck& p) const { w.u16(p.messageID); }
    void operator()(const Packet::BlobRequest& p) const { w.u16(p.id); }
    void operator()(const Packet::BlobData& p) const {
        w.u16(p.id);
        w.u32(p.offset);
        w.u32(p.total);
        w.bytes(p.payload);
    }
    void operator()(const Packet::BlobAck& p) const {
        w.u16(p.id);
        w.u32(p.received);
    }
    void operator()(const Packet::Audio& p) const {
        w.u32(p.sequence);
        w.u64(p.captureNanos);
        w.bytes(p.payload);
    }
    void operator()(const Packet::VideoNack& p) const {
        const std::size_t count = std::min<std::size_t>(p.indices.size(), 255);
        w.u32(p.frameID);
        w.u8(static_cast<std::uint8_t>(count));
        for (std::size_t i = 0; i < count; ++i) w.u16(p.indices[i]);
    }
};

std::optional<Packet> decodeVideoPacket(ByteView bytes) {
    const auto view = Packet::decodeVideo(bytes);
    if (!view) return std::nullopt;
    return Packet(Packet::Video{{view->frameID, view->index, view->count, view->isKeyframe, view->captureTimeNanos,
                                 Bytes(view->payload.begin(), view->payload.end())}});
}

std::optional<Packet> decodeKeyLabels(ByteReader& r) {
    const auto count = r.u8();
    if (!count) return std::nullopt;
    Packet::KeyLabels out;
    out.labels.reserve(*count);
    for (std::uint8_t i = 0; i < *count; ++i) {
        const auto keyCode = r.u16();
        if (!keyCode || *keyCode > Packet::maxKeyLabelCode) return std::nullopt;
        std::optional<std::string> texts[2];
        for (auto& text : texts) {
            const auto length = r.u8();
            if (!length) return std::nullopt;
            const auto bytes = r.bytes(*length);
            if (!bytes) return std::nullopt;
            text = Text::decodeUtf8(*bytes);
            if (!text) return std::nullopt;
        }
        out.labels.push_back(KeyLabel{*keyCode, std::move(*texts[0]), std::move(*texts[1])});
    }
    return Packet(std::move(out));
}

std::optional<Packet> decodeMessage(ByteReader& r) {
    const auto id = r.u16();
    const auto index = r.u8();
    const auto count = r.u8();
    if (!id || !index || !count || *count == 0 || *index >= *count) return std::nullopt;
    if (r.remaining() > MessageFragment::maxPayload) return std::nullopt;
    return Packet(Packet::Message{{*id, *index, *count, r.rest()}});
}

std::optional<Packet> decodeMenuRequest(ByteReader& r) {
    const auto id = r.u16();
    const auto mode = r.u8();
    const auto depth = r.u8();
    if (!id || !mode || !depth || *mode > 2 || *depth > MenuRequest::maxDepth) return std::nullopt;
    auto path = r.bytes(*depth);
    if (!path || r.remaining() > MenuRequest::maxTitleBytes) return std::nullopt;
    auto title = Text::decodeUtf8(r.rest());
    if (!title) return std::nullopt;
    MenuRequest request;
    request.requestID = *id;
    request.path = std::move(*path);
    request.perform = *mode == 1;
    request.isSearch = *mode == 2;
    request.expectedTitle = std::move(*title);
    return Packet(Packet::MenuRequest{std::move(request)});
}

std::optional<Packet> decodeBlobData(ByteReader& r) {
    const auto id = r.u16();
    const auto offset = r.u32();
    const auto total = r.u32();
    if (!id || !offset || !total) return std::nullopt;
    const std::size_t length = r.remaining();
    if (length == 0 || length > Packet::maxBlobChunk || *total > Packet::maxBlobTotal) return std::nullopt;
    if (std::uint64_t{*offset} + length > *total) return std::nullopt;
    return Packet(Packet::BlobData{*id, *offset, *total, r.rest()});
}

std::optional<Packet> decodeAudio(ByteReader& r) {
    const auto sequence = r.u32();
    const auto capture = r.u64();
    if (!sequence || !capture) return std::nullopt;
    if (r.remaining() == 0 || r.remaining() > Packet::maxAudioPayload) return std::nullopt;
    return Packet(Packet::Audio{*sequence, *capture, r.rest()});
}

std::optional<Packet> decodeVideoNack(ByteReader& r) {
    const auto frameID = r.u32();
    const auto count = r.u8();
    if (!frameID || !count) return std::nullopt;
    Packet::VideoNack out{*frameID, {}};
    out.indices.reserve(*count);
    for (std::uint8_t i = 0; i < *count; ++i) {
        const auto index = r.u16();
        if (!index) return std::nullopt;
        out.indices.push_back(*index);
    }
    return Packet(std::move(out));
}

}  // namespace

Bytes Packet::encode() const {
    ByteWriter writer(64);
    writer.u8(static_cast<std::uint8_t>(type()));
    std::visit(Encoder{writer}, value);
    return writer.take();
}

std::optional<VideoFragmentView> Packet::decodeVideo(ByteView bytes) {
    ByteReader r(bytes);
    const auto type = r.u8();
    if (!type || *type != static_cast<std::uint8_t>(PacketType::video)) return std::nullopt;
    const auto frameID = r.u32();
    const auto index = r.u16();
    const auto count = r.u16();
    const auto keyframe = r.u8();
    const auto capture = r.u64();
    if (!frameID || !index || !count || !keyframe || !capture || *index >= *count) return std::nullopt;
    return VideoFragmentView{*frameID, *index, *count, (*keyframe & 1) != 0, *capture,
                             bytes.subspan(bytes.size() - r.remaining())};
}

std::optional<Packet> Packet::decode(ByteView bytes) {
    ByteReader r(bytes);
    const auto raw = r.u8();
    if (!raw) return std::nullopt;
    const auto type = packetType(*raw);
    if (!type) return std::nullopt;
    switch (*type) {
        case PacketType::hello:
        case PacketType::reconfigure: {
            const auto hello = ostrel::Hello::decode(r);
            if (!hello) return std::nullopt;
            if (*type == PacketType::hello) return Packet(Hello{*hello});
            return Packet(Reconfigure{*hello});
        }
        case PacketType::keepalive:
            return Packet(Keepalive{});
        case PacketType::requestKeyframe:
            return Packet(RequestKeyframe{});
        case PacketType::bye:
            return Packet(Bye{});
        case PacketType::video:
            return decodeVideoPacket(bytes);
        case PacketType::input: {
            auto input = InputPacket::read(r);
            if (!input) return std::nullopt;
            return Packet(Input{std::move(*input)});
        }
        case PacketType::focusHint: {
            const auto x = unitClamped(r);
            const auto y = unitClamped(r);
            if (!x || !y) return std::nullopt;
            return Packet(FocusHint{*x, *y});
        }
        case PacketType::keyLabels:
            return decodeKeyLabels(r);
        case PacketType::message:
            return decodeMessage(r);
        case PacketType::menuRequest:
            return decodeMenuRequest(r);
        case PacketType::ping: {
            const auto sent = r.u64();
            return whole(r, sent ? std::optional(Ping{*sent}) : std::nullopt);
        }
        case PacketType::pong: {
            const auto a = r.u64();
            const auto b = r.u64();
            const auto c = r.u64();
            return whole(r, a && b && c ? std::optional(Pong{{*a, *b, *c}}) : std::nullopt);
        }
        case PacketType::clientReport: {
            auto report = ostrel::ClientReport::read(r);
            if (!report) return std::nullopt;
            return Packet(ClientReport{std::move(*report)});
        }
        case PacketType::messageAck: {
            const auto id = r.u16();
            return whole(r, id ? std::optional(MessageAck{*id}) : std::nullopt);
        }
        case PacketType::blobRequest: {
            const auto id = r.u16();
            return whole(r, id ? std::optional(BlobRequest{*id}) : std::nullopt);
        }
        case PacketType::blobData:
            return decodeBlobData(r);
        case PacketType::blobAck: {
            const auto id = r.u16();
            const auto received = r.u32();
            return whole(r, id && received ? std::optional(BlobAck{*id, *received}) : std::nullopt);
        }
        case PacketType::audio:
            return decodeAudio(r);
        case PacketType::videoNack:
            return decodeVideoNack(r);
    }
    return std::nullopt;
}

}  // namespace ostrel
