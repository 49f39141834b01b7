/*
 * Pins down the byte form of host messages in both directions. One table pairs messages with their
 * exact bytes; others hold bytes the decoder must refuse, the limits it must still accept, and
 * messages the encoder must not produce. The inputs are put together by small builders, some of
 * which pad a message to an exact size so that its length alone decides. The last tests cover
 * texts that are cleaned or cut, lists shortened to fit, and a process-wide switch that has to be
 * put back after use.
 */
#include "Ostrel/Messages/HostMessage.hpp"

#include "Ostrel/Text/Text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

namespace ostrel {
namespace {

using M = HostMessage;

// Bytes built from numbers and texts, in order.
struct B {
    // Grows in the order of the calls, so B{2, 1}.text("hi") is 02 01 68 69.
    Bytes bytes;
    // Each number becomes one byte and loses anything above 255, so wider fields are written out
    // byte by byte, high byte first: 2000 is 7, 208.
    B(std::initializer_list<int> values) {
        for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    }
    // Returns the object itself for chaining. On a temporary, the result must be turned into Bytes
    // within the same expression, as the table rows do.
    B& text(std::string_view t) {
        bytes.insert(bytes.end(), t.begin(), t.end());
        return *this;
    }
    // The default byte is the letter A, so a long filling stays valid UTF-8 and can only break a
    // length check.
    B& fill(std::size_t n, std::uint8_t v = 0x41) {
        bytes.insert(bytes.end(), n, v);
        return *this;
    }
    // Implicit, so that a table row can take a B wherever Bytes are expected.
    operator Bytes() const { return bytes; }  // NOLINT
};

// For messages whose whole body after the tag is text, plain or JSON.
Bytes tagged(int tag, std::string_view text) { return B{tag}.text(text); }

// Gives texts whose count of characters differs from their count of bytes, since some limits count
// one and some the other.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A four-scalar family emoji: one character of 25 bytes.
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";

// One row serves both directions: the message must encode to these bytes, and these bytes must
// read back as the message.
struct ExactCase {
    const char* name;
    M message;
    Bytes bytes;
};

TEST(HostMessage, EveryTagHasItsExactBytesAndReadsBack) {
    // JSON bodies have their keys in alphabetical order, and unset optional values are left out.
    // Numbers in binary bodies go high byte first: port 7810 is 0x1E, 0x82. Pointer sizes travel
    // as tenths of a point, so 8.5 is 85, and menu bar corners as ten-thousandths, so 0.2 is 2000,
    // or 7, 208. A direct answer without an endpoint is port 0 with no address.
    const ExactCase cases[] = {
        {"menuReply", M::MenuReply{{7, "A", {}, {}, std::nullopt}},
         tagged(1, R"({"appName":"A","entries":[],"path":[],"requestID":7})")},
        {"clipboard", M::Clipboard{{"hi", true}}, B{2, 1}.text("hi")},
        {"clipboardOffer", M::ClipboardOffer{{5, ClipboardOffer::Kind::image, 10, {"a.png"}}},
         tagged(3, R"({"bytes":10,"id":5,"kind":"image","names":["a.png"]})")},
        {"clientNote", M::ClientNote{"ok"}, tagged(4, "ok")},
        {"pointerShape", M::PointerShape{{16.25f, 16, 0, 8.5f, {0x89}}}, B{5, 0, 163, 0, 160, 0, 0, 0, 85, 0x89}},
        {"pointerDrawnByClient", M::PointerDrawnByClient{true}, B{6, 1}},
        {"audioWanted", M::AudioWanted{false}, B{7, 0}},
        {"textFieldEntered", M::TextFieldEntered{}, B{8}},
        {"microphoneOffered", M::MicrophoneOffered{true}, B{9, 1}},
        {"microphoneWanted", M::MicrophoneWanted{false}, B{10, 0}},
        {"windowsRequest", M::WindowsRequest{0x1234}, B{11, 0x12, 0x34}},
        {"windowChoice", M::WindowChoice{0x01020304}, B{12, 1, 2, 3, 4}},
        {"windowList", M::WindowList{{3, {{9, "App", "T", 800, 600}}, std::nullopt}},
         tagged(13, R"({"requestID":3,"windows":[{"app":"App","height":600,"id":9,"title":"T","width":800}]})")},
        {"windowPreview", M::WindowPreview{0xA0B0C0D0, {1, 2}}, B{14, 0xA0, 0xB0, 0xC0, 0xD0, 1, 2}},
        {"frontApp", M::FrontApp{"Notes"}, tagged(15, "Notes")},
        {"directOffer", M::DirectOffer{{"1.2.3.4", 7810}}, B{16, 0x1E, 0x82}.text("1.2.3.4")},
        {"directAnswer", M::DirectAnswer{OutsideEndpoint{"2001:db8::1", 443}}, B{17, 1, 0xBB}.text("2001:db8::1")},
        {"directAnswer none", M::DirectAnswer{}, B{17, 0, 0}},
        {"macWays", M::MacWays{{{"192.168.1.2"}, OutsideEndpoint{"1.2.3.4", 7810}, std::nullopt, true}},
         tagged(18,
                R"({"localAddresses":["192.168.1.2"],"outside":{"address":"1.2.3.4","port":7810},"outsideIsOpen":true})")},
        {"takenOver", M::TakenOver{"iPad"}, tagged(19, "iPad")},
        {"menuBarCorners", M::MenuBarCorners{0.2, 0}, B{20, 7, 208, 0, 0}},
        {"appsRequest", M::AppsRequest{0x0102, true}, B{21, 1, 2, 1}},
        {"appList", M::AppList{{4, {{"com.x", "X", true}}, std::nullopt}},
         tagged(22, R"({"apps":[{"id":"com.x","isRunning":true,"name":"X"}],"requestID":4})")},
        {"appIcon", M::AppIcon{"com.x", {0x89, 0x50}}, B{23, 5}.text("com.x").fill(1, 0x89).fill(1, 0x50)},
        {"appChoice", M::AppChoice{"com.x"}, tagged(24, "com.x")},
    };
    int tagsSeen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message.encode(), c.bytes);
        const auto read = M::decode(c.bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->tag(), c.bytes[0]);
        // The width 16.25 does not survive the trip in tenths and comes back as 16.3, so this
        // message cannot equal the original and only its width is compared.
        if (c.message.tag() == 5) {
            EXPECT_FLOAT_EQ(read->as<M::PointerShape>()->shape.width, 16.3f);  // 162.5 tenths round up
        } else {
            EXPECT_EQ(*read, c.message);
        }
        // Sets one bit for each tag, so a tag that has two rows still counts once.
        tagsSeen |= 1 << c.message.tag();
    }
    // The mask has the bits 1 to 24 set and bit 0 clear; a tag without a row leaves a gap and
    // fails here.
    EXPECT_EQ(tagsSeen, ((1 << 25) - 1) & ~1);  // tags 1 to 24, each at least once
}

// Also used for the accepted limits further down, where the same kind of bytes must decode.
struct RefusedCase {
    const char* name;
    Bytes bytes;
};

// Makes a window list of exactly `whole` bytes, tag included. The head is 35 bytes and the tail 2,
// so 60000 needs 59962 bytes of padding. The key "pad" is one the decoder passes over. `whole`
// must be at least the tag, head and tail together, or the unsigned subtraction wraps around to a
// huge count.
Bytes windowListPadded(std::size_t whole) {
    const std::string head = R"({"requestID":1,"windows":[],"pad":")";
    const std::string tail = "\"}";
    return tagged(13, head + std::string(whole - 1 - head.size() - tail.size(), 'x') + tail);
}

// The same for app lists; the head is 32 bytes here, so 120000 takes 119965 bytes of padding.
Bytes appListPadded(std::size_t whole) {
    const std::string head = R"({"requestID":1,"apps":[],"pad":")";
    const std::string tail = "\"}";
    return tagged(22, head + std::string(whole - 1 - head.size() - tail.size(), 'x') + tail);
}

// Kind, size and names are all valid here, so at 8001 bytes the length is the only reason to
// refuse.
Bytes offerPadded(std::size_t whole) {
    const std::string head = R"({"id":1,"kind":"files","bytes":5,"names":[],"pad":")";
    const std::string tail = "\"}";
    return tagged(3, head + std::string(whole - 1 - head.size() - tail.size(), 'x') + tail);
}

// Local addresses are the one required key, and an empty list of them is enough.
Bytes waysPadded(std::size_t whole) {
    const std::string head = R"({"localAddresses":[],"pad":")";
    const std::string tail = "\"}";
    return tagged(18, head + std::string(whole - 1 - head.size() - tail.size(), 'x') + tail);
}

// Writes the items without the brackets around them: two of "a" give "a","a", and zero gives
// nothing. The text goes in unescaped, so it must not hold quotes or backslashes.
std::string jsonStrings(std::size_t count, const std::string& each) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? ",\"" : "\"") + each + "\"";
    return out;
}

// Entries carry just the four required keys, so a long list breaks the count and nothing else.
std::string menuEntries(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += std::string(i ? "," : "") + R"({"title":"","isEnabled":true,"hasSubmenu":false,"isSeparator":false})";
    }
    return out;
}

// Called with 41, one more than a window list may hold.
std::string windows(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += std::string(i ? "," : "") + R"({"id":1,"app":"","title":"","width":1,"height":1})";
    }
    return out;
}

// A row is meant to break a single check and keep the rest valid; otherwise an earlier check would
// refuse it and the one named in the row would go untested.
TEST(HostMessage, DecoderRefusesEachBrokenCheck) {
    // Some rows need care. The long offer name is made of two-byte letters, because that limit
    // counts characters. Width 10, 1 is 2561 tenths, one above 256 points. The bundle length 121
    // is followed by 122 bytes, so the message is not too short for it. The bytes C0 80 are an
    // overlong form, which UTF-8 forbids.
    const RefusedCase cases[] = {
        {"empty", {}},
        {"tag 0", B{0}},
        {"tag 25", B{25}},
        {"menuReply not JSON", tagged(1, "{")},
        {"menuReply missing entries", tagged(1, R"({"requestID":1,"appName":"","path":[]})")},
        {"menuReply 9 path elements", tagged(1, R"({"requestID":1,"appName":"","path":[1,2,3,4,5,6,7,8,9],"entries":[]})")},
        {"menuReply 401 entries",
         tagged(1, R"({"requestID":1,"appName":"","path":[],"entries":[)" + menuEntries(401) + "]}")},
        {"clipboard tag only", B{2}},
        {"clipboard flag 2", B{2, 2}.text("a")},
        {"clipboard over 200000", B{2, 0}.fill(200'001)},
        {"clipboard not UTF-8", B{2, 0, 0xC3}},
        {"offer not JSON", tagged(3, "[")},
        {"offer one byte over 8000", offerPadded(8001)},
        {"offer bytes 0", tagged(3, R"({"id":1,"kind":"image","bytes":0,"names":[]})")},
        {"offer bytes over 100000000", tagged(3, R"({"id":1,"kind":"image","bytes":100000001,"names":[]})")},
        {"offer 21 names", tagged(3, R"({"id":1,"kind":"files","bytes":5,"names":[)" + jsonStrings(21, "a") + "]}")},
        {"offer name of 121 characters",
         tagged(3, R"({"id":1,"kind":"files","bytes":5,"names":[)" + jsonStrings(1, repeated("\xC3\xA9", 121)) + "]}")},
        {"offer unknown kind", tagged(3, R"({"id":1,"kind":"text","bytes":5,"names":[]})")},
        {"offer without names", tagged(3, R"({"id":1,"kind":"image","bytes":5})")},
        {"note of 301 bytes", B{4}.fill(301)},
        {"note not UTF-8", B{4, 0xFF}},
        {"pointer seven bytes after tag", B{5, 0, 10, 0, 10, 0, 0, 0}},
        {"pointer width 0", B{5, 0, 0, 0, 10, 0, 0, 0, 0, 1}},
        {"pointer width 2561", B{5, 10, 1, 0, 10, 0, 0, 0, 0, 1}},
        {"pointer hot spot past width", B{5, 0, 10, 0, 10, 0, 11, 0, 0, 1}},
        {"pointer without PNG", B{5, 0, 10, 0, 10, 0, 0, 0, 0}},
        {"pointer PNG over 200000", B{5, 0, 10, 0, 10, 0, 0, 0, 0}.fill(200'001)},
        {"bool alone", B{6}},
        {"bool 2", B{6, 2}},
        {"bool trailing byte", B{7, 1, 0}},
        {"microphoneOffered 2", B{9, 2}},
        {"microphoneWanted 3 bytes", B{10, 0, 0}},
        {"textFieldEntered with a byte", B{8, 0}},
        {"windowsRequest short", B{11, 1}},
        {"windowsRequest long", B{11, 1, 2, 3}},
        {"windowChoice short", B{12, 1, 2, 3}},
        {"windowChoice long", B{12, 1, 2, 3, 4, 5}},
        {"windowList over 60000", windowListPadded(60'001)},
        {"windowList 41 windows", tagged(13, R"({"requestID":1,"windows":[)" + windows(41) + "]}")},
        {"windowList entry without height", tagged(13, R"({"requestID":1,"windows":[{"id":1,"app":"","title":"","width":1}]})")},
        {"preview without id", B{14, 0, 0, 1}},
        {"preview without JPEG", B{14, 0, 0, 0, 1}},
        {"preview JPEG over 200000", B{14, 0, 0, 0, 1}.fill(200'001)},
        {"frontApp over 480 bytes", B{15}.fill(481)},
        {"frontApp not UTF-8", B{15, 0xE2, 0x82}},
        {"directOffer without endpoint", B{16, 0, 0}},
        {"directOffer 49 bytes", B{16, 0, 1}.fill(46, '1')},
        {"directOffer 2 bytes", B{16, 0}},
        {"directOffer not an address", B{16, 0, 1}.text("1.2.3.z")},
        {"directOffer port 0", B{16, 0, 0}.text("1.2.3.4")},
        {"directOffer not UTF-8", B{16, 0, 1, 0xFF}},
        {"directAnswer port without address", B{17, 0, 5}},
        {"directAnswer zone", B{17, 0, 5}.text("fe80::1%en0")},
        {"macWays over 2000", waysPadded(2001)},
        {"macWays public local address", tagged(18, R"({"localAddresses":["8.8.4.4"]})")},
        {"macWays without localAddresses", tagged(18, R"({"outsideIsOpen":true})")},
        {"takenOver over 256 bytes", B{19}.fill(257)},
        {"takenOver not UTF-8", B{19, 0x80}},
        {"corners 4 bytes", B{20, 0, 0, 0}},
        {"corners left 2001", B{20, 7, 209, 0, 0}},
        {"corners right 2001", B{20, 0, 0, 7, 209}},
        {"appsRequest 3 bytes", B{21, 0, 1}},
        {"appsRequest all 2", B{21, 0, 1, 2}},
        {"appList over 120000", appListPadded(120'001)},
        {"appList empty id", tagged(22, R"({"requestID":1,"apps":[{"id":"","name":"X","isRunning":true}]})")},
        {"appList isRunning null", tagged(22, R"({"requestID":1,"apps":[{"id":"a","name":"X","isRunning":null}]})")},
        {"appIcon 2 bytes", B{23, 1}},
        {"appIcon bundle length 0", B{23, 0, 1, 2}},
        {"appIcon bundle length 121", B{23, 121}.fill(122)},
        {"appIcon bundle to the end", B{23, 3}.text("abc")},
        {"appIcon bundle not UTF-8", B{23, 1, 0xFF, 1}},
        {"appIcon PNG over 40000", B{23, 1}.text("a").fill(40'001)},
        {"appChoice empty", B{24}},
        {"appChoice 121 bytes", B{24}.fill(121)},
        {"appChoice not UTF-8", B{24, 0xC0, 0x80}},
    };
    // Checks without stopping, so one run names every row that decodes by mistake.
    for (const auto& c : cases) EXPECT_FALSE(M::decode(c.bytes)) << c.name;
}

TEST(HostMessage, DecoderAcceptsEachLimitItself) {
    // Counterparts of the refused rows, right at the limit. The pointer row has 2560 tenths, 256
    // points, and a hot spot on the far edge, which is still allowed. The longest direct offer is
    // the tag, two port bytes and 45 characters of address, 48 in all. The limits on clipboard
    // text and images count what follows the header, so those messages are a few bytes longer than
    // the number in their name.
    const RefusedCase accepted[] = {
        {"concealed empty clipboard", B{2, 1}},
        {"clipboard of 200000", B{2, 0}.fill(200'000)},
        {"offer of 8000", offerPadded(8000)},
        {"note of 300 bytes", B{4}.fill(300)},
        {"empty note", B{4}},
        {"pointer 256 points", B{5, 10, 0, 10, 0, 10, 0, 10, 0, 1}},
        {"windowList of 60000", windowListPadded(60'000)},
        {"preview of 200000", B{14, 0, 0, 0, 1}.fill(200'000)},
        {"empty frontApp", B{15}},
        {"frontApp of 480", B{15}.fill(480)},
        {"directOffer of 48", B{16, 0, 1}.text("0000:0000:0000:0000:0000:ffff:255.255.255.255")},
        {"macWays of 2000", waysPadded(2000)},
        {"takenOver of 256", B{19}.fill(256)},
        {"corners 2000", B{20, 7, 208, 7, 208}},
        {"appList of 120000", appListPadded(120'000)},
        {"appIcon one PNG byte", B{23, 3}.text("abc").fill(1)},
        {"appIcon PNG of 40000", B{23, 1}.text("a").fill(40'000)},
        {"appChoice 120 bytes", B{24}.fill(120)},
    };
    for (const auto& c : accepted) EXPECT_TRUE(M::decode(c.bytes)) << c.name;
}

TEST(HostMessage, OnlyCleanedTextsLoseControls) {
    // The literal is split after \x7F because the letter d is a hex digit and would be read as
    // part of the escape.
    const std::string raw = "a\tb\nc\x7F" "d\xC2\x85";  // tab, line feed, DEL, and U+0085 which stays
    // The pointer from `as` leads into the temporary that `decode` returns, so the text must be
    // compared within this one expression.
    EXPECT_EQ(M::decode(tagged(4, raw))->as<M::ClientNote>()->text, "abcd\xC2\x85");
    EXPECT_EQ(M::decode(tagged(15, raw))->as<M::FrontApp>()->name, "abcd\xC2\x85");
    EXPECT_EQ(M::decode(tagged(19, raw))->as<M::TakenOver>()->byDevice, "abcd\xC2\x85");
    // Ids and clipboard text come through byte for byte, controls included, so code that shows an
    // id cannot count on it being free of them.
    EXPECT_EQ(M::decode(tagged(24, raw))->as<M::AppChoice>()->bundleID, raw);
    EXPECT_EQ(M::decode(Bytes(B{2, 0}.text(raw)))->as<M::Clipboard>()->text.text, raw);
}

TEST(HostMessage, NamesAreCutAtWholeCharactersToWhatTheReaderTakes) {
    // 300 bytes of ASCII and a 4-byte character: the whole character goes.
    const auto note = M(M::ClientNote{std::string(298, 'a') + "\xF0\x9F\x98\x80"}).encode();
    ASSERT_TRUE(note);
    // The text has 302 bytes against a limit of 300. A cut at the limit would leave half of the
    // emoji, so all of it goes and two bytes stay unused.
    EXPECT_EQ(note->size(), 1u + 298u);

    // 120 characters of 25 bytes each: cut by count, then to 480 bytes (19 whole characters).
    const auto front = M(M::FrontApp{repeated(family, 130)}).encode();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->size(), 1u + 19u * family.size());
    EXPECT_TRUE(M::decode(*front));
    // With one-byte letters the limit of 120 characters is reached long before the 480 bytes.
    EXPECT_EQ(M(M::FrontApp{std::string(130, 'n')}).encode()->size(), 1u + 120u);

    const auto device = M(M::TakenOver{repeated(family, 70)}).encode();
    ASSERT_TRUE(device);
    // The byte limit of 256 decides here: ten characters of 25 bytes are 250, and an eleventh
    // would make 275.
    EXPECT_EQ(device->size(), 1u + 10u * family.size());
    EXPECT_TRUE(M::decode(*device));
    // Plain letters meet the other limit, 64 characters.
    EXPECT_EQ(M(M::TakenOver{std::string(70, 'n')}).encode()->size(), 1u + 64u);
}

TEST(HostMessage, EncoderYieldsNothingForWhatThePeerWouldRefuse) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Valid by itself, so the list of 401 below fails by its count alone.
    const MenuEntry entry{"x", true, false, false, {}, {}, {}, {}};
    // The encoder checks the same limits as the decoder. Twenty names of 120 emoji pass both the
    // count and the length of each name, but come to 9600 bytes, over the 8000 for an offer. NaN
    // needs a row of its own, because it compares false with both ends of a range. App ids that
    // are too long are refused rather than cut like names, as a shortened id would no longer be
    // the same id.
    const M refused[] = {
        M::MenuReply{{1, "", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, std::nullopt}},
        M::MenuReply{{1, "", {}, std::vector<MenuEntry>(401, entry), std::nullopt}},
        M::Clipboard{{std::string(200'001, 'a'), false}},
        M::Clipboard{{"\xFF", false}},
        M::ClipboardOffer{{1, ClipboardOffer::Kind::files, 0, {}}},
        M::ClipboardOffer{{1, ClipboardOffer::Kind::files, 100'000'001, {}}},
        M::ClipboardOffer{{1, ClipboardOffer::Kind::files, 5, std::vector<std::string>(21, "a")}},
        M::ClipboardOffer{{1, ClipboardOffer::Kind::files, 5, {std::string(121, 'a')}}},
        M::ClipboardOffer{{1, ClipboardOffer::Kind::files, 5, std::vector<std::string>(20, repeated("\xF0\x9F\x98\x80", 120))}},
        M::ClientNote{"\xC3"},
        M::PointerShape{{256.1f, 16, 0, 0, {1}}},
        M::PointerShape{{16, 16, -0.1f, 0, {1}}},
        M::PointerShape{{16, 16, 0, 0, {}}},
        M::PointerShape{{std::nanf(""), 16, 0, 0, {1}}},
        M::WindowList{{1, std::vector<WindowList::Entry>(41), std::nullopt}},
        M::WindowPreview{1, {}},
        M::WindowPreview{1, Bytes(200'001)},
        M::DirectOffer{{"10.0.0.1", 0}},
        M::DirectAnswer{OutsideEndpoint{"fe80::1%en0", 5}},
        M::MacWays{{{"8.8.8.8"}, std::nullopt, std::nullopt, std::nullopt}},
        M::MenuBarCorners{0.21, 0},
        M::MenuBarCorners{0, -0.01},
        M::MenuBarCorners{nan, 0},
        M::AppList{{1, {{"", "X", true}}, std::nullopt}},
        M::AppIcon{"", {1}},
        M::AppIcon{std::string(121, 'a'), {1}},
        M::AppIcon{"a", Bytes(40'001)},
        M::AppIcon{"\xFF", {1}},
        M::AppChoice{std::string(121, 'a')},
        M::AppChoice{""},
    };
    // Several rows share a tag, so a failure tells the kind of message but not the row.
    for (const auto& m : refused) EXPECT_FALSE(m.encode()) << "tag " << int(m.tag());
}

TEST(HostMessage, ListsOverTheMessageLimitLoseTheirLastEntries) {
    // Each entry's texts are 120 characters of 25 bytes: valid, but far over the limit together.
    std::vector<AppList::Entry> apps;
    // Each name is 3000 bytes, so 400 of them make 1.2 million, and fewer than 40 entries fit into
    // 120000. The ids are numbered so that the entries can be told apart.
    for (int i = 0; i < 400; ++i) apps.push_back({"id" + std::to_string(i), repeated(family, 120), true});
    const AppList list{9, apps, "Some apps are hidden."};
    const auto bytes = M(M::AppList{list}).encode();
    ASSERT_TRUE(bytes);
    EXPECT_LE(bytes->size(), M::maxAppListMessage);
    const auto read = M::decode(*bytes);
    ASSERT_TRUE(read);
    const auto& got = read->as<M::AppList>()->list;
    ASSERT_GT(got.apps.size(), 0u);
    // This stops the test on failure, which the index into `apps` further down relies on.
    ASSERT_LT(got.apps.size(), apps.size());
    // The problem text is kept; only entries give way.
    EXPECT_EQ(got.problem, list.problem);
    // What is left is the start of the list in its old order, with the names whole.
    EXPECT_TRUE(std::equal(got.apps.begin(), got.apps.end(), apps.begin()));
    // As many as fit: one more would not.
    AppList oneMore = got;
    oneMore.apps.push_back(apps[got.apps.size()]);
    // The added 1 is the tag byte, which counts towards the limit but is not part of the JSON.
    EXPECT_GT(1 + Json::dump(oneMore.toJson()).size(), M::maxAppListMessage);

    std::vector<WindowList::Entry> wins;
    // Forty windows are as many as a list may hold, so only the size forces the cut: two texts of
    // 3000 bytes each let fewer than ten fit into 60000.
    for (std::uint32_t i = 0; i < 40; ++i) wins.push_back({i, repeated(family, 120), repeated(family, 120), 1, 1});
    const auto windowBytes = M(M::WindowList{{2, wins, std::nullopt}}).encode();
    ASSERT_TRUE(windowBytes);
    EXPECT_LE(windowBytes->size(), M::maxWindowListMessage);
    const auto windowRead = M::decode(*windowBytes);
    ASSERT_TRUE(windowRead);
    const auto count = windowRead->as<M::WindowList>()->list.windows.size();
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, wins.size());
}

TEST(HostMessage, WaysCheckingAcceptsWellFormedPrivateOutside) {
    // The outside address is well formed but private, which is refused as long as `checking` is
    // off.
    const M ways = M::MacWays{{{}, OutsideEndpoint{"10.1.2.3", 7810}, std::nullopt, std::nullopt}};
    EXPECT_FALSE(ways.encode());
    // The flag is shared by the whole process and is read by the encoder and the decoder alike, so
    // it has to stay on for both calls.
    MacWays::checking = true;
    const auto bytes = ways.encode();
    // Encoding may yield nothing, so the bytes are looked at before they are read.
    const auto read = bytes ? M::decode(*bytes) : std::nullopt;
    // Put back before the first ASSERT: a failing ASSERT leaves the function at once, and the flag
    // would stay on for the tests that follow.
    MacWays::checking = false;
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, ways);
    // `read` has a value here, so `bytes` has one too. With the flag off again, the decoder
    // refuses the very bytes it has just read.
    EXPECT_FALSE(M::decode(*bytes));
}

}  // namespace
}  // namespace ostrel
