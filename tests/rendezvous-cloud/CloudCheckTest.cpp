#include "Ostrel/Rendezvous/CloudRendezvous.hpp"
#include "Vorlane/Rendezvous/RendezvousStart.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/PostgresEnvironment.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

namespace {

using tessary_test::PostgresEnvironment;

constexpr double now = 1'800'000'000;

struct CloudCheck : testing::Test {
    tessary_test::ScratchFolder home;

    std::pair<int, std::string> check(const std::string& database, std::vector<std::string> arguments) {
        std::string output;
        const int status =
            tessary_test::runHost(arguments, home.path(), &output, 30, {{"TESSARY_CLOUD_DATABASE", database}});
        return {status, output};
    }
};

TEST_F(CloudCheck, WithoutADatabaseTheBuildIsWithoutIt) {
    const auto [status, output] = check("", {"--cloud-check"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output, "iCloud: this build is without it\n");
}

TEST_F(CloudCheck, ListsWhatTheDatabaseHoldsAndPreparesTheSchema) {
    TESSARY_NEED_POSTGRES();
    const std::string database = PostgresEnvironment::freshDatabase();
    {
        const auto [status, output] = check(database, {"--cloud-check", "schema"});
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "iCloud: the three kinds of record are known here\niCloud: reached, 0 device(s) there: []\n");
    }
    ostrel::CloudRendezvous place([database] { return platform::makePostgresCloudDatabase(database); });
    place.publish(ostrel::DeviceRecord(ostrel::Bytes(32, 1), "Studio", true, now, {}, std::nullopt, 7810));
    place.publish(ostrel::DeviceRecord(ostrel::Bytes(32, 2), "Phone \"x\"\n", false, now, {}, std::nullopt, 7811));
    const auto [status, output] = check(database, {"--cloud-check"});
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "iCloud: reached, 2 device(s) there: [\"Mac Studio\", \"device Phone \\\"x\\\"\\n\"]\n");
}

TEST_F(CloudCheck, FailuresEndWithStatusOne) {
    TESSARY_NEED_POSTGRES();
    auto* server = PostgresEnvironment::server();
    const std::string unreachable = "host=" + (home / "no-server").string() + " dbname=none connect_timeout=2";
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--cloud-check"}, {"--cloud-check", "schema"}}) {
        const auto [status, output] = check(unreachable, arguments);
        EXPECT_EQ(status, 1) << output;
        // A failed schema step ends the check before the devices are asked for.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_TRUE(output.starts_with("iCloud: the cloud database cannot be reached: ")) << output;
    }
    const auto [status, output] = check(server->connection("postgres", "nobody-at-all"), {"--cloud-check"});
    EXPECT_EQ(status, 1) << output;
    EXPECT_TRUE(output.starts_with("iCloud: ")) << output;
}

TEST(CloudCheckListTest, NamesAreQuotedAndEscaped) {
    EXPECT_EQ(vorlane::quotedForList("Mac Studio"), "\"Mac Studio\"");
    EXPECT_EQ(vorlane::quotedForList("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u{1}\"");
    EXPECT_EQ(vorlane::quotedForList("Café"), "\"Café\"");
}

}  // namespace
