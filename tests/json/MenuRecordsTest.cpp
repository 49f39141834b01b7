#include "Ostrel/Messages/MenuReply.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(MenuRecords, AbsentOptionalsAreLeftOutAndReadAsNone) {
    const MenuEntry plain{"Copy", true, false, false, {}, {}, {}, {}};
    const auto value = plain.toJson();
    EXPECT_EQ(value.size(), 4u);
    for (const char* key : {"title", "isEnabled", "hasSubmenu", "isSeparator"}) EXPECT_TRUE(value.contains(key));

    const MenuReply reply{12, "Notes", {}, {plain}, std::nullopt};
    const auto replyValue = reply.toJson();
    EXPECT_FALSE(replyValue.contains("problem"));
    EXPECT_EQ(MenuReply::fromJson(replyValue), reply);

    const auto read = Json::decode<MenuReply>(
        R"({"requestID":1,"appName":"","path":[],"entries":[{"title":"A","isEnabled":false,"hasSubmenu":true,"isSeparator":false,"mark":null}]})");
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->problem);
    EXPECT_FALSE(read->entries[0].mark);
    EXPECT_FALSE(read->entries[0].path);
}

TEST(MenuRecords, FullRecordsRoundTrip) {
    const MenuReply reply{65535,
                          "Caf\xC3\xA9 Editor",
                          {0, 2},
                          {{"Bold", true, false, false, "\xE2\x9C\x93", "\xE2\x8C\x98" "B", std::vector<std::uint8_t>{3, 1, 255},
                            "Format \xE2\x96\xB8 Font"},
                           {"", false, false, true, {}, {}, {}, {}}},
                          "The menus of this app cannot be read."};
    EXPECT_EQ(Json::decode<MenuReply>(Json::encode(reply)), reply);
}

TEST(MenuRecords, BadRequiredFieldsMakeTheWholeReplyUnreadable) {
    const char* const refused[] = {
        // entry without isSeparator
        R"({"requestID":1,"appName":"","path":[],"entries":[{"title":"A","isEnabled":true,"hasSubmenu":false}]})",
        // entry path element above 255
        R"({"requestID":1,"appName":"","path":[],"entries":[{"title":"A","isEnabled":true,"hasSubmenu":false,"isSeparator":false,"path":[256]}]})",
        // reply path element above 255
        R"({"requestID":1,"appName":"","path":[300],"entries":[]})",
        // requestID above u16
        R"({"requestID":65536,"appName":"","path":[],"entries":[]})",
        // null appName
        R"({"requestID":1,"appName":null,"path":[],"entries":[]})",
        // problem of the wrong type
        R"({"requestID":1,"appName":"","path":[],"entries":[],"problem":false})",
        // entries missing
        R"({"requestID":1,"appName":"","path":[]})",
    };
    for (const char* text : refused) EXPECT_FALSE(Json::decode<MenuReply>(text)) << text;
    EXPECT_TRUE(Json::decode<MenuReply>(R"({"requestID":1,"appName":"","path":[],"entries":[],"future":[1]})"));
}

}  // namespace
}  // namespace ostrel
