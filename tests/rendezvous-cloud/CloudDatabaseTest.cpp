#include "Ostrel/Rendezvous/CloudRendezvous.hpp"
#include "Platform/Store/CloudDatabase.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Rendezvous/RendezvousAgent.hpp"
#include "tests/support/FakeRendezvousServer.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PostgresEnvironment.hpp"
#include "tests/support/RendezvousSamples.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

namespace {

using ostrel::CloudRendezvous;
using ostrel::DeviceRecord;
using ostrel::MeetAnswer;
using ostrel::MeetRequest;
using ostrel::OutsideEndpoint;
using ostrel::Uuid;
using platform::CloudErrorCode;
using tessary_test::PostgresEnvironment;

const auto* const environment = testing::AddGlobalTestEnvironment(new PostgresEnvironment);

constexpr double now = tessary_test::sampleNow;
using tessary_test::sampleDevice;

// Counts the zone saves of one place, to see them happen once.
class CountingDatabase final : public platform::CloudDatabase {
public:
    explicit CountingDatabase(std::shared_ptr<platform::CloudDatabase> inner) : inner_(std::move(inner)) {}
    int zoneSaves = 0;
    void saveZone(const std::string& zone) override {
        ++zoneSaves;
        inner_->saveZone(zone);
    }
    void saveRecords(const std::string& zone, const std::vector<platform::CloudRecord>& records) override {
        inner_->saveRecords(zone, records);
    }
    void deleteRecords(const std::string& zone, const std::vector<std::string>& names) override {
        inner_->deleteRecords(zone, names);
    }
    platform::CloudRecord fetchRecord(const std::string& zone, const std::string& name) override {
        return inner_->fetchRecord(zone, name);
    }
    platform::CloudChangePage changes(const std::string& zone, std::optional<platform::CloudToken> since,
                                      std::size_t limit) override {
        return inner_->changes(zone, since, limit);
    }

private:
    std::shared_ptr<platform::CloudDatabase> inner_;
};

struct PostgresPlace : testing::Test {
    std::string connection;
    std::shared_ptr<CountingDatabase> database;
    std::shared_ptr<CloudRendezvous> place;

    void SetUp() override {
        TESSARY_NEED_POSTGRES();
        connection = PostgresEnvironment::freshDatabase();
        place = open(3);
    }

    // Another device's place on the same database, with its own connection.
    std::shared_ptr<CloudRendezvous> open(std::size_t pageSize, const std::string& text = {}) {
        database = std::make_shared<CountingDatabase>(
            platform::makePostgresCloudDatabase(text.empty() ? connection : text, pageSize));
        auto counted = database;
        return std::make_shared<CloudRendezvous>([counted] { return counted; });
    }

    static std::vector<std::string> names(CloudRendezvous& from) {
        std::vector<std::string> out;
        for (const auto& found : from.devices()) out.push_back(found.record.name);
        std::sort(out.begin(), out.end());
        return out;
    }

    static CloudErrorCode codeOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const platform::CloudError& error) {
            return error.code();
        }
        ADD_FAILURE() << "the call succeeded";
        return CloudErrorCode::internalError;
    }
};

TEST_F(PostgresPlace, ZoneSavedOnceAndPublishingReplacesWhateverChangedIt) {
    const auto counted = database;
    // Outside text goes in as parameters, never as statement text.
    const std::string awkward = "Phone'); DROP TABLE records; --\"";
    place->publish(sampleDevice(3, false, "First"));
    const auto other = open(3);
    other->publish(sampleDevice(3, false, awkward));
    EXPECT_EQ(names(*place), std::vector<std::string>{awkward});
    place->publish(sampleDevice(3, false, "Second"));
    EXPECT_EQ(names(*other), std::vector<std::string>{"Second"});
    EXPECT_FALSE(place->inbox(ostrel::Bytes(32, 9)));
    EXPECT_FALSE(place->answer(Uuid::random()));
    EXPECT_EQ(counted->zoneSaves, 1);
    EXPECT_EQ(database->zoneSaves, 1);
}

TEST_F(PostgresPlace, DevicesOverSeveralPagesAndNothingElse) {
    for (std::uint8_t i = 1; i <= 8; ++i) place->publish(sampleDevice(i, i % 2 == 0, "D" + std::to_string(i)));
    const MeetRequest request = tessary_test::sampleRequest(ostrel::Bytes(32, 1), ostrel::Bytes(32, 2));
    place->post(request);
    place->post(MeetAnswer{request.id, OutsideEndpoint("203.0.113.5", 7810), std::nullopt, now});
    DeviceRecord portless = sampleDevice(20, false, "Portless");
    portless.port = 0;
    place->publish(portless);
    EXPECT_EQ(names(*place), (std::vector<std::string>{"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8"}));
    EXPECT_EQ(place->inbox(request.hostKey)->record, request);
    EXPECT_TRUE(place->answer(request.id)->host);
    place->remove(request);
    EXPECT_FALSE(place->inbox(request.hostKey));
}

TEST_F(PostgresPlace, PreparingTheSchemaLeavesNoProbe) {
    place->publish(sampleDevice(3, false, "Phone"));
    place->prepareSchema();
    auto raw = platform::makePostgresCloudDatabase(connection);
    const auto page = raw->changes(CloudRendezvous::zoneName, std::nullopt, 0);
    ASSERT_EQ(page.changes.size(), 1u);
    EXPECT_EQ(page.changes.front().name, sampleDevice(3, false, "Phone").recordName());
    EXPECT_EQ(codeOf([&] { raw->fetchRecord(CloudRendezvous::zoneName, "schema-probe-TessaryDevice"); }),
              CloudErrorCode::unknownItem);
}

TEST_F(PostgresPlace, AStoppedDatabaseFailsAndIsReachedAgain) {
    place->publish(sampleDevice(3, false, "Phone"));
    auto* server = PostgresEnvironment::server();
    server->stop();
    for (auto call :
         std::vector<std::function<void()>>{[&] { place->publish(sampleDevice(3, false, "Phone")); },
                                            [&] { place->devices(); }, [&] { place->inbox(ostrel::Bytes(32, 1)); }}) {
        const auto code = codeOf(call);
        EXPECT_TRUE(code == CloudErrorCode::networkUnavailable || code == CloudErrorCode::networkFailure)
            << platform::cloudErrorName(code);
    }
    server->start();
    place->publish(sampleDevice(3, false, "Phone again"));
    EXPECT_EQ(names(*place), std::vector<std::string>{"Phone again"});
}

TEST_F(PostgresPlace, ARemovedZoneIsMadeAgain) {
    place->publish(sampleDevice(3, false, "Phone"));
    const std::string database =
        connection.substr(connection.find("dbname=") + 7, connection.find(" user") - connection.find("dbname=") - 7);
    ASSERT_EQ(PostgresEnvironment::server()->sql(database, "DROP SCHEMA \"Tessary\" CASCADE"), 0);
    EXPECT_EQ(codeOf([&] { place->devices(); }), CloudErrorCode::zoneNotFound);
    EXPECT_FALSE(place->zoneIsReady());
    place->publish(sampleDevice(3, false, "Phone"));
    EXPECT_EQ(names(*place), std::vector<std::string>{"Phone"});
}

TEST_F(PostgresPlace, OtherRolesSeeNothingAndUnknownOnesAreRefused) {
    place->publish(sampleDevice(3, false, "Phone"));
    auto* server = PostgresEnvironment::server();
    const std::string database =
        connection.substr(connection.find("dbname=") + 7, connection.find(" user") - connection.find("dbname=") - 7);
    ASSERT_EQ(server->sql(database, "CREATE ROLE intruder" + database + " LOGIN"), 0);
    const auto intruder = open(3, server->connection(database, "intruder" + database));
    EXPECT_EQ(codeOf([&] { intruder->devices(); }), CloudErrorCode::permissionFailure);
    const auto nobody = open(3, server->connection(database, "nobody-at-all"));
    EXPECT_EQ(codeOf([&] { nobody->devices(); }), CloudErrorCode::notAuthenticated);
}

// The agent against the real database: a stopped server gives a failure
// line each minute, and the agent is there again once the server is back.
TEST_F(PostgresPlace, TheAgentTriesAgainAfterTheDatabaseStopped) {
    tessary_test::ScratchFolder scratch;
    platform::VirtualDispatcher dispatcher;
    vorlane::HostStore store(scratch / "store");
    auto server = std::make_shared<tessary_test::FakeRendezvousServer>();
    tessary_test::LogCapture log;
    vorlane::RendezvousAgent::Setup setup;
    setup.place = place;
    setup.store = &store;
    setup.identity = platform::crypto::x25519GenerateKey();
    setup.hostName = "Studio";
    setup.server = server;
    setup.dispatcher = &dispatcher;
    const auto agent = vorlane::RendezvousAgent::make(std::move(setup));
    dispatcher.main().post([&] { agent->start(); });
    dispatcher.runUntilIdle();
    EXPECT_EQ(log.count("rendezvous: this Mac is there, as \"Studio\""), 1);
    PostgresEnvironment::server()->stop();
    dispatcher.advance(121);
    EXPECT_EQ(log.count("rendezvous: could not reach it just now ("), 2);
    PostgresEnvironment::server()->start();
    dispatcher.advance(60);
    EXPECT_EQ(log.count("rendezvous: this Mac is there, as \"Studio\""), 2);
    EXPECT_EQ(names(*place).size(), 1u);
}

}  // namespace
