/*
 * Checks the rendezvous records through their public calls: how names are built, which field
 * values count as valid, how age decides online and fresh, and what survives a trip through JSON.
 * Many cases start from one good host record or one good JSON text, change a single thing and
 * expect a refusal, so those starting points must stay valid for the refusals to mean anything.
 * Time is a fixed sample value passed into the calls, so no result depends on the real clock.
 */
#include "Ostrel/Rendezvous/RendezvousRecords.hpp"
#include "Ostrel/Text/Iso8601.hpp"
#include "tests/support/RendezvousSamples.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using ostrel::DeviceRecord;
using ostrel::MeetAnswer;
using ostrel::MeetRequest;
using ostrel::OutsideEndpoint;
using ostrel::Uuid;
namespace Json = ostrel::Json;

constexpr double now = tessary_test::sampleNow;

// Length is free so that tests can also ask for keys of the wrong size. Equal arguments must give
// equal bytes, since the name test builds the host's key a second time to compare prints.
ostrel::Bytes key(std::size_t length, std::uint8_t fill = 7) { return tessary_test::sampleKey(fill, length); }

// Built anew on each call, so a test can change its copy without touching another case.
DeviceRecord hostRecord() {
    return DeviceRecord(key(32), "Studio", true, now, {"192.168.1.20", "studio.local"},
                        OutsideEndpoint("203.0.113.5", 40000), 7810);
}

// Repeats a whole byte sequence; the fill constructor of std::string repeats a single char and
// could not repeat a character of several bytes.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(RendezvousPrintTest, DigestPrefixAndRecordNames) {
    // The print is the first half of the SHA-256 digest in lower-case hex: 16 of 32 bytes, hence
    // 32 digits.
    EXPECT_EQ(ostrel::Rendezvous::print(ostrel::Bytes{'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223");
    const std::string print = ostrel::Rendezvous::print(key(32));
    ASSERT_EQ(print.size(), 32u);
    EXPECT_EQ(print.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(hostRecord().recordName(), "device-" + print);
    MeetRequest request;
    request.hostKey = key(32);
    EXPECT_EQ(request.recordName(), "inbox-" + print);
    const auto id = Uuid::fromText("0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3");
    ASSERT_TRUE(id);
    // The id was parsed from lower case, but the record name carries it in upper case. Both
    // spellings must lead to one name.
    EXPECT_EQ((MeetAnswer{*id, {}, {}, now}.recordName()), "answer-0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
}

TEST(RendezvousUuidTest, TextFormAndRandomIdentities) {
    // In order: empty, no hyphens, a last digit that is not hex, one hyphen too many, and the
    // right length of 36 with the first hyphen one place early.
    for (const char* bad : {"", "0a1b2c3d4e5f4a6b8c7d8e9fa0b1c2d3", "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2dZ",
                            "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3-", "0a1b2c3-d4e5f-4a6b-8c7d-8e9fa0b1c2d3"})
        EXPECT_FALSE(Uuid::fromText(bad)) << bad;
    const Uuid a = Uuid::random(), b = Uuid::random();
    EXPECT_NE(a, b);
    // fromText gives an optional, so this comparison fails on a refused text as well as on a
    // different id.
    EXPECT_EQ(Uuid::fromText(a.text()), a);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), where a random UUID carries
    // its version, 4.
    EXPECT_EQ(a.text()[14], '4');
}

TEST(DeviceRecordTest, Validity) {
    struct Case {
        const char* what;
        DeviceRecord record;
        bool valid;
    };
    // Applies one change to a fresh good record, so a refused case can be blamed on that change
    // alone.
    auto with = [](auto change) {
        DeviceRecord record = hostRecord();
        change(record);
        return record;
    };
    // Limits are tried from both sides: keys of 31 and 33 bytes around 32, names of 64 and 65
    // characters. A name is measured in visible characters: 64 flags are 128 scalars and 512
    // bytes, and still pass.
    const Case cases[] = {
        {"a good host", hostRecord(), true},
        {"31-byte key", with([](DeviceRecord& r) { r.publicKey = key(31); }), false},
        {"33-byte key", with([](DeviceRecord& r) { r.publicKey = key(33); }), false},
        {"empty name", with([](DeviceRecord& r) { r.name.clear(); }), false},
        {"65 characters", with([](DeviceRecord& r) { r.name = std::string(65, 'n'); }), false},
        {"64 characters", with([](DeviceRecord& r) { r.name = std::string(64, 'n'); }), true},
        // 64 characters of four bytes each, and a flag of two scalars each.
        {"64 wide characters", with([](DeviceRecord& r) { r.name = repeated("\xF0\x9F\x98\x80", 64); }), true},
        {"64 flags", with([](DeviceRecord& r) { r.name = repeated("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 64); }), true},
        {"port 0", with([](DeviceRecord& r) { r.port = 0; }), false},
        {"a public local address", with([](DeviceRecord& r) { r.localAddresses = {"8.8.8.8"}; }), false},
        {"a loopback outside", with([](DeviceRecord& r) { r.outside = OutsideEndpoint("127.0.0.1", 1); }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.record.isValid(), c.valid) << c.what;
}

TEST(DeviceRecordTest, OnlineAndFreshness) {
    struct Case {
        bool isHost;
        double age;
        bool online;
    };
    // Online needs the host flag and an age below 180 seconds, so 179 passes and 180 does not. Age
    // -30 puts lastSeen ahead of now, as clocks that disagree can, and still counts as online.
    for (const Case c : {Case{true, 179, true}, Case{true, 180, false}, Case{false, 1, false}, Case{true, -30, true}}) {
        DeviceRecord record = hostRecord();
        record.isHost = c.isHost;
        record.lastSeen = now - c.age;
        EXPECT_EQ(record.isOnline(now), c.online) << c.isHost << " " << c.age;
    }
    struct Fresh {
        double age;
        bool fresh;
    };
    // Unlike online, freshness is bounded on both sides: a request stamped 60 seconds in the
    // future is as stale as one 60 seconds old.
    for (const Fresh c : {Fresh{59, true}, Fresh{-59, true}, Fresh{60, false}, Fresh{-60, false}, Fresh{0, true}}) {
        MeetRequest request;
        request.created = now - c.age;
        EXPECT_EQ(request.isFresh(now), c.fresh) << c.age;
    }
}

TEST(DeviceRecordTest, JsonBothWays) {
    const auto text = Json::encode(hostRecord());
    const auto value = Json::parse(text);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["publicKey"], "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=");
    EXPECT_EQ((*value)["lastSeen"], ostrel::iso8601::format(now));
    EXPECT_EQ((*value)["outside"]["address"], "203.0.113.5");
    // Empty optionals are left out of the text altogether, not written as null.
    EXPECT_FALSE(value->contains("outside6"));
    EXPECT_FALSE(value->contains("outsideIsOpen"));
    EXPECT_EQ(Json::decode<DeviceRecord>(text), hostRecord());

    // A record another device wrote: optional keys missing or null, an unknown key.
    const std::string foreign =
        R"({"publicKey":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=","name":"Phone","isHost":false,)"
        R"("lastSeen":"2027-01-15T08:00:00Z","localAddresses":[],"outside6":null,"port":7811,"extra":1})";
    const auto read = Json::decode<DeviceRecord>(foreign);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->outside || read->outside6 || read->outsideIsOpen);
    EXPECT_EQ(read->lastSeen, *ostrel::iso8601::parse("2027-01-15T08:00:00Z"));
    // Writing the record again drops the null that was read: null and missing both become an empty
    // optional.
    const auto written = Json::parse(Json::encode(*read));
    EXPECT_FALSE(written->contains("outside") || written->contains("outside6") || written->contains("outsideIsOpen"));

    for (const char* missing : {"port", "lastSeen", "publicKey", "name", "isHost", "localAddresses"}) {
        auto object = *Json::parse(foreign);
        // The object is parsed afresh in each turn, so exactly one required key is missing.
        object.erase(missing);
        EXPECT_FALSE(Json::read<DeviceRecord>(object)) << missing;
    }
    // Each value is valid JSON but wrong for its field: text that is not base64, a time with a
    // space and no zone, a port above 65535, and a string for a boolean.
    for (const char* bad : {R"("publicKey":"not base64!")", R"("lastSeen":"2027-01-15 08:00:00")", R"("port":70000)",
                            R"("isHost":"yes")"}) {
        auto object = *Json::parse(foreign);
        const auto patch = *Json::parse(std::string("{") + bad + "}");
        // update overwrites the key already there, so the bad value takes the place of the good
        // one and the rest stays readable.
        object.update(patch);
        EXPECT_FALSE(Json::read<DeviceRecord>(object)) << bad;
    }
}

TEST(MeetRecordsTest, JsonBothWays) {
    MeetRequest request = tessary_test::sampleRequest(key(32, 1), key(32, 2));
    const auto text = Json::encode(request);
    EXPECT_NE(text.find(request.id.text()), std::string::npos);
    EXPECT_EQ(text.find("client6"), std::string::npos);
    EXPECT_EQ(Json::decode<MeetRequest>(text), request);
    // The sample has no client6, so the round trip is repeated with it set to cover both forms.
    request.client6 = OutsideEndpoint("2001:db8::7", 50000);
    EXPECT_EQ(Json::decode<MeetRequest>(Json::encode(request)), request);

    // An answer with only id and created is readable; both endpoints may be absent.
    const auto bare =
        Json::decode<MeetAnswer>(R"({"id":")" + request.id.text() + R"(","created":"2027-01-01T00:00:00Z"})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->host || bare->host6);
    EXPECT_FALSE(Json::decode<MeetAnswer>(R"({"id":"x","created":"2027-01-01T00:00:00Z"})"));
    const MeetAnswer answer{request.id, OutsideEndpoint("203.0.113.5", 7810), std::nullopt, now};
    EXPECT_EQ(Json::decode<MeetAnswer>(Json::encode(answer)), answer);
}

}  // namespace
