#include "Ostrel/Clipboard/ClipboardOffer.hpp"
#include "Ostrel/Messages/AppList.hpp"
#include "Ostrel/Messages/PointerShape.hpp"
#include "Ostrel/Messages/WindowList.hpp"
#include "Ostrel/Reach/MacWays.hpp"
#include "Ostrel/Reach/PathKind.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using Reader = std::function<bool(const Json::Value&)>;

template <typename T>
Reader reader() {
    return [](const Json::Value& v) { return T::fromJson(v).has_value(); };
}

// The same object written with its keys in reverse order and loose white space.
std::string reversedText(const Json::Value& object) {
    std::vector<std::string> parts;
    for (auto it = object.begin(); it != object.end(); ++it) parts.push_back("\"" + it.key() + "\" :\n " + it.value().dump());
    std::string out = "{ ";
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += (it == parts.rbegin() ? "" : " ,\t") + *it;
    return out + " }";
}

struct StrictCase {
    const char* record;
    Reader read;
    const char* valid;
    std::vector<const char*> required;
    std::vector<const char*> optional;
    std::vector<std::pair<const char*, Json::Value>> outOfRange;
};

TEST(RecordJson, EveryRecordReadsStrictly) {
    const StrictCase cases[] = {
        {"AppList", reader<AppList>(), R"({"requestID":3,"apps":[{"id":"a","name":"A","isRunning":true}],"problem":"p"})",
         {"requestID", "apps"}, {"problem"}, {{"requestID", 65536}, {"requestID", -1}}},
        {"AppList.Entry", reader<AppList::Entry>(), R"({"id":"a","name":"A","isRunning":false})",
         {"id", "name", "isRunning"}, {}, {}},
        {"WindowList", reader<WindowList>(), R"({"requestID":3,"windows":[],"problem":"p"})",
         {"requestID", "windows"}, {"problem"}, {{"requestID", 70000}}},
        {"WindowList.Entry", reader<WindowList::Entry>(), R"({"id":4294967295,"app":"A","title":"T","width":65535,"height":1})",
         {"id", "app", "title", "width", "height"}, {},
         {{"id", 4294967296ull}, {"id", -1}, {"width", 65536}, {"height", -2}, {"width", 1.5}}},
        {"ClipboardOffer", reader<ClipboardOffer>(), R"({"id":7,"kind":"files","bytes":12,"names":["a","b"]})",
         {"id", "kind", "bytes", "names"}, {},
         {{"id", 65536}, {"bytes", 18446744073709551615ull}, {"bytes", 2.5}, {"kind", "folder"}, {"names", {1}}}},
        {"MacWays", reader<MacWays>(),
         R"({"localAddresses":["10.0.0.2"],"outside":{"address":"1.2.3.4","port":1},"outside6":{"address":"2001:db8::1","port":2},"outsideIsOpen":false})",
         {"localAddresses"}, {"outside", "outside6", "outsideIsOpen"},
         {{"outside", {{"address", "1.2.3.4"}, {"port", 65536}}}, {"outside6", {{"port", 2}}}, {"localAddresses", {5}}}},
        {"OutsideEndpoint", reader<OutsideEndpoint>(), R"({"address":"1.2.3.4","port":7810})", {"address", "port"}, {},
         {{"port", 65536}, {"port", -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        const auto valid = *Json::parse(std::string_view(c.valid));
        EXPECT_TRUE(c.read(valid));
        EXPECT_TRUE(c.read(*Json::parse(reversedText(valid))));
        auto extra = valid;
        extra["someFutureKey"] = {{"nested", true}};
        EXPECT_TRUE(c.read(extra)) << "unknown keys are ignored";
        EXPECT_FALSE(c.read(Json::Value::array()));
        for (const char* key : c.required) {
            auto missing = valid;
            missing.erase(key);
            EXPECT_FALSE(c.read(missing)) << "missing " << key;
            auto null = valid;
            null[key] = nullptr;
            EXPECT_FALSE(c.read(null)) << "null " << key;
            auto wrong = valid;
            wrong[key] = valid[key].is_array() ? Json::Value("x") : Json::Value::array();
            EXPECT_FALSE(c.read(wrong)) << "wrong type " << key;
        }
        for (const char* key : c.optional) {
            auto missing = valid;
            missing.erase(key);
            EXPECT_TRUE(c.read(missing)) << "missing optional " << key;
            auto null = valid;
            null[key] = nullptr;
            EXPECT_TRUE(c.read(null)) << "null optional " << key;
            auto wrong = valid;
            wrong[key] = Json::Value::array({1});
            EXPECT_FALSE(c.read(wrong)) << "wrong type " << key;
        }
        for (const auto& [key, value] : c.outOfRange) {
            auto bad = valid;
            bad[key] = value;
            EXPECT_FALSE(c.read(bad)) << key << " = " << value.dump();
        }
    }
}

TEST(RecordJson, AbsentOptionalsAreLeftOutAndRoundTrip) {
    EXPECT_EQ(Json::dump(MacWays{}.toJson()), R"({"localAddresses":[]})");
    EXPECT_EQ(Json::dump(AppList{1, {}, std::nullopt}.toJson()), R"({"apps":[],"requestID":1})");
    EXPECT_EQ(Json::dump(WindowList{1, {}, std::nullopt}.toJson()), R"({"requestID":1,"windows":[]})");
    EXPECT_EQ(WindowList::fromJson(*Json::parse(std::string_view(R"({"requestID":1,"windows":[],"problem":null})")))->problem,
              std::nullopt);

    const MacWays ways{{"a.local"}, std::nullopt, OutsideEndpoint{"2001:db8::9", 9}, true};
    EXPECT_EQ(MacWays::fromJson(ways.toJson()), ways);
    const ClipboardOffer offer{65535, ClipboardOffer::Kind::files, 100'000'000, {"r\xC3\xA9sum\xC3\xA9.pdf"}};
    EXPECT_EQ(ClipboardOffer::fromJson(offer.toJson()), offer);
    EXPECT_EQ(offer.toJson()["kind"], "files");
    const WindowList windows{2, {{1, "A", "T", 3, 4}}, "p"};
    EXPECT_EQ(WindowList::fromJson(windows.toJson()), windows);
}

TEST(RecordValidity, ListsKeepTheirCountAndTextLimits) {
    const AppList::Entry app{"com.a", "A", true};
    EXPECT_TRUE((AppList{1, std::vector(400, app), std::nullopt}.isValid()));
    EXPECT_FALSE((AppList{1, std::vector(401, app), std::nullopt}.isValid()));
    EXPECT_FALSE((AppList{1, {{"", "A", true}}, std::nullopt}.isValid()));
    EXPECT_TRUE((AppList{1, {{"a", "", true}}, std::nullopt}.isValid()));
    EXPECT_FALSE((AppList{1, {{std::string(121, 'i'), "", true}}, std::nullopt}.isValid()));
    EXPECT_FALSE((AppList{1, {{"a", std::string(121, 'n'), true}}, std::nullopt}.isValid()));
    EXPECT_TRUE((AppList{1, {}, std::string(300, 'p')}.isValid()));
    EXPECT_FALSE((AppList{1, {}, std::string(301, 'p')}.isValid()));

    std::string wide;
    for (int i = 0; i < 120; ++i) wide += "e\xCC\x81";  // one character of two scalars
    const WindowList::Entry window{1, "", "", 0, 0};
    EXPECT_TRUE((WindowList{1, std::vector(40, window), std::nullopt}.isValid()));
    EXPECT_FALSE((WindowList{1, std::vector(41, window), std::nullopt}.isValid()));
    EXPECT_FALSE((WindowList{1, {}, std::string(301, 'p')}.isValid()));
    EXPECT_TRUE((WindowList{1, {{1, wide, wide, 0, 0}}, std::nullopt}.isValid()));
    EXPECT_FALSE((WindowList{1, {{1, wide + "x", "", 0, 0}}, std::nullopt}.isValid()));
}

TEST(RecordValidity, PointerShapeLimits) {
    struct Case {
        float width, height, hotX, hotY;
        std::size_t png;
        bool valid;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {256, 256, 256, 256, 1, true},   {256.1f, 16, 0, 0, 1, false}, {16, 256.1f, 0, 0, 1, false},
        {1, 1, 0, 0, 1, true},           {0.9f, 1, 0, 0, 1, false},    {16, 16, -0.1f, 0, 1, false},
        {16, 16, 0, -0.1f, 1, false},    {16, 16, 16.1f, 0, 1, false}, {16, 16, 0, 16.1f, 1, false},
        {16, 16, 0, 0, 0, false},        {16, 16, 0, 0, 200'000, true}, {16, 16, 0, 0, 200'001, false},
        {nan, 16, 0, 0, 1, false},       {16, 16, nan, 0, 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((PointerShape{c.width, c.height, c.hotX, c.hotY, Bytes(c.png, 1)}.isValid()), c.valid)
            << c.width << "x" << c.height << " at " << c.hotX << "," << c.hotY << " png " << c.png;
    }
}

TEST(RecordValidity, LocalAddressesThatMayBePublished) {
    const std::pair<std::string, bool> cases[] = {
        {"192.168.1.20", true}, {"10.0.0.5", true}, {"100.64.0.7", true}, {"172.16.0.1", true},
        {"169.254.1.1", false}, {"127.0.0.1", false}, {"8.8.4.4", false}, {"0.0.0.0", false},
        {"Office-Mac.local", true}, {"OFFICE9.local", true}, {"Office Mac.local", false}, {"Office_Mac.local", false},
        {"office.mac.local", false}, {"Caf\xC3\xA9.local", false}, {".local", false}, {"Mac.LOCAL", false},
        {std::string(58, 'm') + ".local", true}, {std::string(59, 'm') + ".local", false}, {"fd00::1", false},
        {"", false}, {"mac.local.", false},
    };
    for (const auto& [address, acceptable] : cases) EXPECT_EQ(MacWays::isAcceptable(address), acceptable) << address;
}

TEST(RecordValidity, WaysCheckAddressesAndOutsideEndpoints) {
    const auto with = [](std::vector<std::string> local, std::optional<OutsideEndpoint> outside,
                         std::optional<OutsideEndpoint> outside6) {
        return MacWays{std::move(local), std::move(outside), std::move(outside6), std::nullopt};
    };
    EXPECT_TRUE(MacWays{}.isValid());
    EXPECT_TRUE(with(std::vector<std::string>(8, "10.0.0.1"), std::nullopt, std::nullopt).isValid());
    EXPECT_FALSE(with(std::vector<std::string>(9, "10.0.0.1"), std::nullopt, std::nullopt).isValid());
    EXPECT_FALSE(with({"10.0.0.1", "8.8.8.8"}, std::nullopt, std::nullopt).isValid());
    EXPECT_TRUE(with({}, OutsideEndpoint{"1.2.3.4", 1}, OutsideEndpoint{"2001:db8::1", 1}).isValid());
    EXPECT_TRUE(with({}, OutsideEndpoint{"2001:db8::1", 1}, std::nullopt).isValid());  // outside may hold IPv6
    EXPECT_FALSE(with({}, std::nullopt, OutsideEndpoint{"1.2.3.4", 1}).isValid());
    EXPECT_FALSE(with({}, std::nullopt, OutsideEndpoint{"fd00::1", 1}).isValid());

    const auto privateOutside = with({}, OutsideEndpoint{"10.1.2.3", 7}, std::nullopt);
    const auto noPort = with({}, OutsideEndpoint{"10.1.2.3", 0}, std::nullopt);
    const auto privateV6 = with({}, std::nullopt, OutsideEndpoint{"fd00::1", 1});
    EXPECT_FALSE(privateOutside.isValid());
    MacWays::checking = true;
    EXPECT_TRUE(privateOutside.isValid());
    EXPECT_TRUE(privateV6.isValid());
    EXPECT_FALSE(noPort.isValid());
    MacWays::checking = false;
    EXPECT_FALSE(noPort.isValid());
}

TEST(RecordValidity, AddressesToTryMergeGivenAndTold) {
    EXPECT_EQ(addressesToTry(" Mac.local ", {"mac.local", "10.0.0.2", "", "10.0.0.3", "10.0.0.4", "10.0.0.5"}),
              (std::vector<std::string>{"Mac.local", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
    EXPECT_EQ(addressesToTry("", {"10.0.0.9", "\t", "\t10.0.0.9"}), (std::vector<std::string>{"10.0.0.9"}));
    EXPECT_EQ(addressesToTry("\xC3\x89" "cole.local", {"\xC3\xA9" "cole.local", "a\n"}),
              (std::vector<std::string>{"\xC3\x89" "cole.local", "a\n"}));  // line breaks are not trimmed
}

TEST(RecordValidity, PathKindWords) {
    EXPECT_EQ(words(PathKind::localNetwork), "Local network");
    EXPECT_EQ(words(PathKind::vpn), "Through a VPN");
    EXPECT_EQ(words(PathKind::direct), "Direct over the internet");
    EXPECT_EQ(words(PathKind::relay), "Through your iPhone");
}

}  // namespace
}  // namespace ostrel
