/*
 * Turns a message into its tagged bytes and back. On the way out, encode visits the variant with
 * Encoder, which has an overload for each kind and either builds the bytes or refuses; the result
 * then goes through decode before it is returned. On the way in, decode hands the bytes to
 * decodeKind, which picks the layout by tag and checks sizes, text and ranges before it builds a
 * value. The tag comes from a kind's position in the variant, while the switch in decodeKind
 * spells the numbers out, so the two must change together.
 */
#include "Ostrel/Messages/HostMessage.hpp"

#include "Ostrel/Text/Text.hpp"
#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel {
namespace {

using M = HostMessage;

// The extra byte is the concealed flag that stands before the text.
constexpr std::size_t maxClipboardAfterTag = 1 + ClipboardText::maxBytes;
constexpr std::size_t minEndpointMessage = 3;
constexpr std::size_t maxEndpointMessage = 3 + OutsideEndpoint::maxAddressBytes;
// The decoder's form of maxCorner: 0.2 of the width times 10000 units is 2000.
constexpr std::uint16_t maxCornerUnits = 2000;
constexpr double cornerUnitsPerWhole = 10000.0;
constexpr float tenthsPerPoint = 10.0f;

// Moving or inserting a kind in the middle of the variant renumbers the ones after it on the wire;
// new kinds belong at the end.
std::uint8_t tagOf(const M::Value& value) { return static_cast<std::uint8_t>(value.index() + 1); }

// The tag and the record's compact JSON.
Bytes withJson(std::uint8_t tag, const Json::Value& json) {
    const std::string text = Json::dump(json);
    Bytes out;
    out.reserve(1 + text.size());
    out.push_back(tag);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Bytes that do not parse as JSON end here, so the typed read runs just on a parsed value.
template <typename T>
std::optional<T> readJson(ByteView bytes) {
    const auto json = Json::parse(bytes);
    if (!json) return std::nullopt;
    return Json::read<T>(*json);
}

Bytes withText(std::uint8_t tag, std::string_view text) {
    Bytes out;
    out.reserve(1 + text.size());
    out.push_back(tag);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Texts are cut to whole characters by count, then to whole characters by the
// byte limit that the reader applies.
std::optional<Bytes> cutName(std::uint8_t tag, std::string_view name, std::size_t characters, std::size_t bytes) {
    // Text that is not valid UTF-8 is refused whole, not repaired or cut.
    if (!Text::isValidUtf8(name)) return std::nullopt;
    // Both limits are needed: one user-perceived character can take many bytes, so 120 characters
    // of a front app's name may still exceed its 480 bytes.
    return withText(tag, Text::prefixBytes(Text::prefixCharacters(name, characters), bytes));
}

// A list whose JSON would be over the message limit loses entries from its end
// (the least important: apps and windows come in the host's order of interest)
// until it fits.
template <typename List, typename Entries>
std::optional<Bytes> fittedList(std::uint8_t tag, List list, Entries List::*entries, std::size_t limit) {
    // The list was passed by value, so dropping entries below leaves the caller's message as it
    // was.
    auto whole = withJson(tag, list.toJson());
    if (whole.size() <= limit) return whole;
    const Entries all = list.*entries;
    const auto withFirst = [&](std::size_t count) {
        list.*entries = Entries(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
        return withJson(tag, list.toJson());
    };
    // Without entries the list still carries its other fields. If even that is over the limit, no
    // cut can help and nothing is sent.
    auto best = withFirst(0);
    if (best.size() > limit) return std::nullopt;
    std::size_t fits = 0;
    std::size_t over = all.size();
    // Binary search: `fits` entries are known to fit, `over` entries are known not to, and `best`
    // holds the bytes for `fits`. With 10 entries of which 6 fit, it tries 5 (fits), 7 (over) and
    // 6 (fits), then stops as 7 - 6 is 1. This relies on the size growing with the count.
    while (over - fits > 1) {
        const std::size_t middle = fits + (over - fits) / 2;
        auto candidate = withFirst(middle);
        if (candidate.size() <= limit) {
            fits = middle;
            best = std::move(candidate);
        } else {
            over = middle;
        }
    }
    return best;
}

std::optional<std::uint16_t> toUnits(double value, double perWhole, double max) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // range check also keeps the cast below within 16 bits: a corner of 0.0725 becomes 725, and
    // the largest, 0.2, becomes 2000.
    if (!(value >= 0 && value <= max)) return std::nullopt;
    return static_cast<std::uint16_t>(std::round(value * perWhole));
}

std::optional<Bytes> encodeEndpoint(std::uint8_t tag, const OutsideEndpoint& endpoint) {
    if (!endpoint.isWellFormed()) return std::nullopt;
    ByteWriter w(3 + endpoint.address.size());
    w.u8(tag);
    w.u16(endpoint.port);
    w.bytes(Text::bytesOf(endpoint.address));
    return w.take();
}

// The visitor for encode. std::visit needs an overload for each kind in the variant, so a new kind
// without one does not compile. Overloads return nothing for a message over a limit they check;
// what they let through is still tested by decode.
struct Encoder {
    std::uint8_t tag;

    std::optional<Bytes> operator()(const M::MenuReply& m) const {
        if (m.reply.path.size() > M::maxMenuPath || m.reply.entries.size() > M::maxMenuEntries) return std::nullopt;
        return withJson(tag, m.reply.toJson());
    }
    std::optional<Bytes> operator()(const M::Clipboard& m) const {
        if (m.text.text.size() > ClipboardText::maxBytes) return std::nullopt;
        Bytes out;
        // Two bytes go before the text: the tag and the concealed flag.
        out.reserve(2 + m.text.text.size());
        out.push_back(tag);
        out.push_back(m.text.isConcealed ? 1 : 0);
        out.insert(out.end(), m.text.text.begin(), m.text.text.end());
        return out;
    }
    std::optional<Bytes> operator()(const M::ClipboardOffer& m) const { return withJson(tag, m.offer.toJson()); }
    std::optional<Bytes> operator()(const M::ClientNote& m) const {
        // A text never has more characters than bytes, so passing its size as the character count
        // switches that cut off and leaves just the byte limit.
        return cutName(tag, m.text, m.text.size(), M::maxNoteBytes);
    }
    std::optional<Bytes> operator()(const M::PointerShape& m) const {
        const auto& s = m.shape;
        if (!s.isValid()) return std::nullopt;
        ByteWriter w(9 + s.png.size());
        w.u8(tag);
        for (const float value : {s.width, s.height, s.hotX, s.hotY}) {
            // Sizes and hot spot travel as whole tenths of a point: a width of 16.5 is sent as
            // 165. The order width, height, x, y must match decodePointerShape.
            w.u16(static_cast<std::uint16_t>(std::round(static_cast<double>(value) * tenthsPerPoint)));
        }
        w.bytes(s.png);
        return w.take();
    }
    std::optional<Bytes> operator()(const M::PointerDrawnByClient& m) const { return flag(m.value); }
    std::optional<Bytes> operator()(const M::AudioWanted& m) const { return flag(m.value); }
    std::optional<Bytes> operator()(const M::TextFieldEntered&) const { return Bytes{tag}; }
    std::optional<Bytes> operator()(const M::MicrophoneOffered& m) const { return flag(m.value); }
    std::optional<Bytes> operator()(const M::MicrophoneWanted& m) const { return flag(m.value); }
    std::optional<Bytes> operator()(const M::WindowsRequest& m) const {
        ByteWriter w(3);
        w.u8(tag);
        w.u16(m.requestID);
        return w.take();
    }
    std::optional<Bytes> operator()(const M::WindowChoice& m) const {
        ByteWriter w(5);
        w.u8(tag);
        w.u32(m.windowID);
        return w.take();
    }
    std::optional<Bytes> operator()(const M::WindowList& m) const {
        if (!m.list.isValid()) return std::nullopt;
        // The list is trimmed just for its size in bytes; one that fails isValid is refused above
        // and not shortened.
        return fittedList(tag, m.list, &ostrel::WindowList::windows, M::maxWindowListMessage);
    }
    std::optional<Bytes> operator()(const M::WindowPreview& m) const {
        if (m.jpeg.empty() || m.jpeg.size() > M::maxPreviewBytes) return std::nullopt;
        ByteWriter w(5 + m.jpeg.size());
        w.u8(tag);
        w.u32(m.windowID);
        w.bytes(m.jpeg);
        return w.take();
    }
    std::optional<Bytes> operator()(const M::FrontApp& m) const {
        return cutName(tag, m.name, M::maxFrontAppCharacters, M::maxFrontAppBytes);
    }
    std::optional<Bytes> operator()(const M::DirectOffer& m) const { return encodeEndpoint(tag, m.endpoint); }
    std::optional<Bytes> operator()(const M::DirectAnswer& m) const {
        // Port 0 and no address stand for an answer without an endpoint. decodeEndpoint looks for
        // exactly these three bytes.
        if (!m.endpoint) return Bytes{tag, 0, 0};
        return encodeEndpoint(tag, *m.endpoint);
    }
    std::optional<Bytes> operator()(const M::MacWays& m) const {
        if (!m.ways.isValid()) return std::nullopt;
        return withJson(tag, m.ways.toJson());
    }
    std::optional<Bytes> operator()(const M::TakenOver& m) const {
        return cutName(tag, m.byDevice, M::maxDeviceCharacters, M::maxDeviceBytes);
    }
    std::optional<Bytes> operator()(const M::MenuBarCorners& m) const {
        const auto left = toUnits(m.left, cornerUnitsPerWhole, M::maxCorner);
        const auto right = toUnits(m.right, cornerUnitsPerWhole, M::maxCorner);
        // One corner out of range refuses the pair.
        if (!left || !right) return std::nullopt;
        ByteWriter w(5);
        w.u8(tag);
        w.u16(*left);
        w.u16(*right);
        return w.take();
    }
    std::optional<Bytes> operator()(const M::AppsRequest& m) const {
        ByteWriter w(4);
        w.u8(tag);
        w.u16(m.requestID);
        w.u8(m.all ? 1 : 0);
        return w.take();
    }
    std::optional<Bytes> operator()(const M::AppList& m) const {
        // More than 400 apps refuse the list here; fittedList does not get the chance to shorten
        // it.
        if (!m.list.isValid()) return std::nullopt;
        return fittedList(tag, m.list, &ostrel::AppList::apps, M::maxAppListMessage);
    }
    std::optional<Bytes> operator()(const M::AppIcon& m) const {
        if (m.png.empty() || m.png.size() > M::maxIconBytes) return std::nullopt;
        if (m.bundleID.empty() || m.bundleID.size() > M::maxBundleIDBytes) return std::nullopt;
        ByteWriter w(2 + m.bundleID.size() + m.png.size());
        w.u8(tag);
        // The id's length goes first so that the reader can tell where the id ends and the picture
        // starts. The limit of 120 bytes checked above keeps it within one byte.
        w.u8(static_cast<std::uint8_t>(m.bundleID.size()));
        w.bytes(Text::bytesOf(m.bundleID));
        w.bytes(m.png);
        return w.take();
    }
    std::optional<Bytes> operator()(const M::AppChoice& m) const {
        if (m.bundleID.empty() || m.bundleID.size() > M::maxBundleIDBytes) return std::nullopt;
        return withText(tag, m.bundleID);
    }

    Bytes flag(bool value) const { return Bytes{tag, static_cast<std::uint8_t>(value ? 1 : 0)}; }
};

// Valid UTF-8 without the C0 controls and DEL. They are single bytes, which
// never occur inside a multi-byte sequence, so they can be dropped bytewise.
std::optional<std::string> cleanedText(ByteView bytes) {
    // Callers check the byte limit before this, so removed characters still count towards it. Line
    // breaks and tabs go as well: "a", newline, "b" becomes "ab".
    auto text = Text::decodeUtf8(bytes);
    if (!text) return std::nullopt;
    std::erase_if(*text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    return text;
}

std::optional<bool> flagByte(std::uint8_t byte) {
    // Values from 2 up are refused and not read as true, which leaves each flag a single valid
    // form.
    if (byte > 1) return std::nullopt;
    return byte == 1;
}

std::optional<M> decodeOffer(ByteView whole, ByteView body) {
    // The size is checked before parsing, so an oversized offer costs no JSON work. This limit
    // counts the tag, as it is compared with the whole message.
    if (whole.size() > ClipboardOffer::maxMessageBytes) return std::nullopt;
    auto offer = readJson<ClipboardOffer>(body);
    // An offer that announces no bytes is malformed, as is one above the maximum.
    if (!offer || offer->bytes < 1 || offer->bytes > ClipboardOffer::maxAnnouncedBytes ||
        offer->names.size() > ClipboardOffer::maxNames) {
        return std::nullopt;
    }
    for (const auto& name : offer->names) {
        if (Text::characterCount(name) > ClipboardOffer::maxNameCharacters) return std::nullopt;
    }
    return M(M::ClipboardOffer{std::move(*offer)});
}

std::optional<M> decodePointerShape(ByteView body) {
    ByteReader r(body);
    const auto width = r.u16();
    const auto height = r.u16();
    const auto x = r.u16();
    const auto y = r.u16();
    // Four 16-bit fields must be there before the picture; a message cut short inside them is
    // dropped.
    if (!width || !height || !x || !y) return std::nullopt;
    // Whatever follows the four fields is the PNG, so rest() has to come after the reads above.
    // Dividing by ten undoes the encoder's scaling: 165 becomes 16.5.
    PointerShape shape{*width / tenthsPerPoint, *height / tenthsPerPoint, *x / tenthsPerPoint, *y / tenthsPerPoint,
                       r.rest()};
    if (!shape.isValid()) return std::nullopt;
    return M(M::PointerShape{std::move(shape)});
}

std::optional<M> decodeEndpoint(std::uint8_t tag, ByteView whole) {
    // This has to come before the port is read, as it guarantees that bytes 1 and 2 exist.
    if (whole.size() < minEndpointMessage || whole.size() > maxEndpointMessage) return std::nullopt;
    // The high byte comes first: 0x1F, 0x90 is 31 * 256 + 144 = 8080.
    const std::uint16_t port = static_cast<std::uint16_t>((whole[1] << 8) | whole[2]);
    // Offers and answers share one layout, and the tag alone tells them apart.
    const bool answer = tag == tagOf(M::Value(M::DirectAnswer{}));
    // An answer without an endpoint has to be caught before the address is examined. The same
    // bytes under an offer's tag carry on to the endpoint checks.
    if (answer && whole.size() == minEndpointMessage && port == 0) return M(M::DirectAnswer{});
    auto address = Text::decodeUtf8(whole.subspan(3));
    if (!address) return std::nullopt;
    OutsideEndpoint endpoint(std::move(*address), port);
    if (!endpoint.isWellFormed()) return std::nullopt;
    if (answer) return M(M::DirectAnswer{std::move(endpoint)});
    return M(M::DirectOffer{std::move(endpoint)});
}

std::optional<M> decodeAppIcon(ByteView whole) {
    if (whole.size() <= 2) return std::nullopt;
    const std::size_t n = whole[1];
    // Keeps both subspans below inside the message and leaves at least one byte of picture: an id
    // of 10 bytes needs 13 in all, as 10 + 2 >= 12 is refused.
    if (n < 1 || n > M::maxBundleIDBytes || n + 2 >= whole.size()) return std::nullopt;
    auto bundleID = Text::decodeUtf8(whole.subspan(2, n));
    const auto png = whole.subspan(2 + n);
    if (!bundleID || png.size() > M::maxIconBytes) return std::nullopt;
    return M(M::AppIcon{std::move(*bundleID), Bytes(png.begin(), png.end())});
}

// The checks of one kind, in the order the protocol gives them.
std::optional<M> decodeKind(std::uint8_t tag, ByteView whole) {
    // Needs at least the tag byte, which decode has checked. `whole` is kept as well because some
    // limits count the tag and others do not.
    const ByteView body = whole.subspan(1);
    switch (tag) {
        case 1: {
            auto reply = readJson<MenuReply>(body);
            // The encoder applies the same two counts before it writes the reply.
            if (!reply || reply->path.size() > M::maxMenuPath || reply->entries.size() > M::maxMenuEntries) {
                return std::nullopt;
            }
            return M(M::MenuReply{std::move(*reply)});
        }
        case 2: {
            // The empty check protects the read of body[0]. A body with just the flag passes this
            // test, as the text may have no bytes.
            if (body.empty() || body.size() > maxClipboardAfterTag) return std::nullopt;
            const auto concealed = flagByte(body[0]);
            auto text = Text::decodeUtf8(body.subspan(1));
            if (!concealed || !text) return std::nullopt;
            return M(M::Clipboard{{std::move(*text), *concealed}});
        }
        case 3:
            return decodeOffer(whole, body);
        case 4: {
            if (body.size() > M::maxNoteBytes) return std::nullopt;
            auto text = cleanedText(body);
            if (!text) return std::nullopt;
            return M(M::ClientNote{std::move(*text)});
        }
        case 5:
            return decodePointerShape(body);
        case 6:
        case 7:
        case 9:
        case 10: {
            // These four kinds are a tag and one flag byte, so they share the checks and the tag
            // picks the type afterwards. Tag 10 is what remains for the last return.
            if (whole.size() != 2) return std::nullopt;
            const auto value = flagByte(whole[1]);
            if (!value) return std::nullopt;
            if (tag == 6) return M(M::PointerDrawnByClient{*value});
            if (tag == 7) return M(M::AudioWanted{*value});
            if (tag == 9) return M(M::MicrophoneOffered{*value});
            return M(M::MicrophoneWanted{*value});
        }
        case 8:
            // The tag is the whole message; any byte after it makes it malformed.
            if (whole.size() != 1) return std::nullopt;
            return M(M::TextFieldEntered{});
        case 11: {
            if (whole.size() != 3) return std::nullopt;
            // The exact length above leaves two bytes for the body, which is why the result is
            // dereferenced without a check.
            return M(M::WindowsRequest{*ByteReader(body).u16()});
        }
        case 12: {
            if (whole.size() != 5) return std::nullopt;
            return M(M::WindowChoice{*ByteReader(body).u32()});
        }
        case 13: {
            // The same limit that fittedList trims to, tag included, and tested before the JSON is
            // parsed.
            if (whole.size() > M::maxWindowListMessage) return std::nullopt;
            auto list = readJson<WindowList>(body);
            if (!list || !list->isValid()) return std::nullopt;
            return M(M::WindowList{std::move(*list)});
        }
        case 14: {
            ByteReader r(body);
            const auto id = r.u32();
            // The id is read first, so remaining() counts just the picture, which must have at
            // least one byte.
            if (!id || r.remaining() < 1 || r.remaining() > M::maxPreviewBytes) return std::nullopt;
            return M(M::WindowPreview{*id, r.rest()});
        }
        case 15: {
            if (body.size() > M::maxFrontAppBytes) return std::nullopt;
            auto name = cleanedText(body);
            if (!name) return std::nullopt;
            return M(M::FrontApp{std::move(*name)});
        }
        case 16:
        case 17:
            return decodeEndpoint(tag, whole);
        case 18: {
            // The encoder does not shorten this kind; one that comes out too long is refused when
            // encode runs decode on it.
            if (whole.size() > M::maxWaysMessage) return std::nullopt;
            auto ways = readJson<MacWays>(body);
            if (!ways || !ways->isValid()) return std::nullopt;
            return M(M::MacWays{std::move(*ways)});
        }
        case 19: {
            if (body.size() > M::maxDeviceBytes) return std::nullopt;
            auto name = cleanedText(body);
            if (!name) return std::nullopt;
            return M(M::TakenOver{std::move(*name)});
        }
        case 20: {
            if (whole.size() != 5) return std::nullopt;
            ByteReader r(body);
            // Two statements, not two arguments of one call, fix the order: left is read first.
            // Five bytes in all guarantee both values.
            const auto left = *r.u16();
            const auto right = *r.u16();
            // 2000 units is exactly the 0.2 that the encoder allows, so a decoded pair can be
            // encoded again.
            if (left > maxCornerUnits || right > maxCornerUnits) return std::nullopt;
            return M(M::MenuBarCorners{left / cornerUnitsPerWhole, right / cornerUnitsPerWhole});
        }
        case 21: {
            if (whole.size() != 4) return std::nullopt;
            // Byte 3 follows the tag and the two bytes of the request id.
            const auto all = flagByte(whole[3]);
            if (!all) return std::nullopt;
            return M(M::AppsRequest{*ByteReader(body).u16(), *all});
        }
        case 22: {
            if (whole.size() > M::maxAppListMessage) return std::nullopt;
            auto list = readJson<AppList>(body);
            if (!list || !list->isValid()) return std::nullopt;
            return M(M::AppList{std::move(*list)});
        }
        case 23:
            return decodeAppIcon(whole);
        case 24: {
            // At least one byte of id after the tag, at most 120, so 2 to 121 bytes in all.
            if (whole.size() < 2 || whole.size() > 1 + M::maxBundleIDBytes) return std::nullopt;
            auto bundleID = Text::decodeUtf8(body);
            if (!bundleID) return std::nullopt;
            return M(M::AppChoice{std::move(*bundleID)});
        }
        default:
            // Tag 0 and tags above 24 are dropped, so a peer that does not know a new kind ignores
            // it.
            return std::nullopt;
    }
}

}  // namespace

std::optional<Bytes> HostMessage::encode() const {
    // Encoder gets the tag from the value being visited, so no overload has to know its own
    // number.
    auto bytes = std::visit(Encoder{tag()}, value);
    // The reader is the one authority on what a peer accepts (valid UTF-8, JSON
    // limits, counts); a message it would refuse is not sent at all.
    if (!bytes || !decode(*bytes)) return std::nullopt;
    return bytes;
}

std::optional<HostMessage> HostMessage::decode(ByteView bytes) {
    // Without this check there would be no tag to read and no body to split off.
    if (bytes.empty()) return std::nullopt;
    return decodeKind(bytes[0], bytes);
}

}  // namespace ostrel
