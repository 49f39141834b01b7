#include "Ostrel/Json/Json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

struct Sample {
    std::uint8_t small = 0;
    std::int16_t signedValue = 0;
    std::string name;
    std::vector<std::uint16_t> list;
    std::optional<std::string> note;
    std::optional<bool> flag;

    static std::optional<Sample> fromJson(const Json::Value& value) {
        Json::ObjectReader r(value);
        Sample s;
        s.small = r.required<std::uint8_t>("small");
        s.signedValue = r.required<std::int16_t>("signedValue");
        s.name = r.required<std::string>("name");
        s.list = r.required<std::vector<std::uint16_t>>("list");
        s.note = r.optional<std::string>("note");
        s.flag = r.optional<bool>("flag");
        if (!r.ok()) return std::nullopt;
        return s;
    }
    Json::Value toJson() const {
        return Json::ObjectWriter()
            .put("small", small)
            .put("signedValue", signedValue)
            .put("name", name)
            .put("list", list)
            .put("note", note)
            .put("flag", flag)
            .take();
    }
    friend bool operator==(const Sample&, const Sample&) = default;
};

TEST(JsonRead, AcceptsValidRecordAndIgnoresUnknownKeys) {
    const auto s = Json::decode<Sample>(
        R"({"small":255,"signedValue":-32768,"name":"x","list":[0,65535],"note":null,"extra":{"a":1}})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->small, 255);
    EXPECT_EQ(s->signedValue, -32768);
    EXPECT_EQ(s->list, (std::vector<std::uint16_t>{0, 65535}));
    EXPECT_FALSE(s->note);
    EXPECT_FALSE(s->flag);
}

TEST(JsonRead, RefusesBadRequiredAndOptionalValues) {
    const char* const refused[] = {
        R"({"signedValue":0,"name":"x","list":[]})",                              // missing
        R"({"small":null,"signedValue":0,"name":"x","list":[]})",                 // null
        R"({"small":"1","signedValue":0,"name":"x","list":[]})",                  // wrong type
        R"({"small":true,"signedValue":0,"name":"x","list":[]})",                 // bool is no number
        R"({"small":1.5,"signedValue":0,"name":"x","list":[]})",                  // fraction
        R"({"small":256,"signedValue":0,"name":"x","list":[]})",                  // above u8
        R"({"small":-1,"signedValue":0,"name":"x","list":[]})",                   // below u8
        R"({"small":1,"signedValue":32768,"name":"x","list":[]})",                // above i16
        R"({"small":1,"signedValue":-32769,"name":"x","list":[]})",               // below i16
        R"({"small":1,"signedValue":0,"name":"x","list":[65536]})",               // element out of range
        R"({"small":1,"signedValue":0,"name":"x","list":[1,null]})",              // null element
        R"({"small":1,"signedValue":0,"name":"x","list":{}})",                    // object for array
        R"({"small":1,"signedValue":0,"name":"x","list":[],"note":5})",           // optional of wrong type
        R"({"small":18446744073709551615,"signedValue":0,"name":"x","list":[]})",  // huge
        R"([1,2])",                                                               // not an object
        R"({"small":1,)",                                                         // malformed
        "{\"small\":1,\"signedValue\":0,\"name\":\"\xC0\xAF\",\"list\":[]}",       // not UTF-8
    };
    for (const char* text : refused) EXPECT_FALSE(Json::decode<Sample>(text)) << text;
}

TEST(JsonWrite, LeavesAbsentOptionalsOutAndRoundTrips) {
    Sample s{7, -3, "n\"ame", {1, 2}, std::nullopt, false};
    const auto value = s.toJson();
    EXPECT_FALSE(value.contains("note"));
    EXPECT_TRUE(value.contains("flag"));
    EXPECT_EQ(Json::decode<Sample>(Json::encode(s)), s);
    s.note = "here";
    EXPECT_EQ(Json::decode<Sample>(Json::encode(s)), s);
}

}  // namespace
}  // namespace ostrel
