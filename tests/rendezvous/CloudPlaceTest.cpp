/*
 * Checks the cloud place against an in-memory database that can be told to fail, then the mapping
 * from database error states to cloud error codes. The place makes its zone before the first
 * operation and remembers that it did; a failed zone save leaves that unset, a missing zone clears
 * it, and the next call makes the zone again. Device, request and answer records share the zone
 * and are told apart by type. Database failures come out as thrown `CloudError`s, while a record
 * that does not decode reads as absent.
 */
#include "Ostrel/Rendezvous/CloudRendezvous.hpp"
#include "Platform/Store/CloudDatabase.hpp"
#include "tests/support/RendezvousSamples.hpp"

#include <gtest/gtest.h>

namespace {

using ostrel::CloudRendezvous;
using ostrel::DeviceRecord;
using ostrel::MeetAnswer;
using ostrel::MeetRequest;
using ostrel::OutsideEndpoint;
using ostrel::Uuid;
using platform::CloudErrorCode;
using platform::MemoryCloudDatabase;
using Operation = MemoryCloudDatabase::Operation;

constexpr double now = tessary_test::sampleNow;
using tessary_test::sampleDevice;

struct CloudPlace : testing::Test {
    std::shared_ptr<MemoryCloudDatabase> database = std::make_shared<MemoryCloudDatabase>(3);
    int opened = 0;
    CloudRendezvous place{[this] {
        ++opened;
        return database;
    }};

    // Sorted, so the tests do not depend on the order the database gives. Whatever comes from the
    // cloud place has to be vouched for, unlike files in a folder.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (const auto& found : place.devices()) {
            EXPECT_TRUE(found.vouched);
            out.push_back(found.record.name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(CloudPlace, ZoneIsSavedOnceAndMadeAgainWhenGone) {
    EXPECT_FALSE(place.inbox(ostrel::Bytes(32, 2)));
    place.publish(sampleDevice(2, true));
    place.devices();
    EXPECT_FALSE(place.answer(Uuid::random()));
    EXPECT_EQ(database->zoneSaves(), 1);
    EXPECT_EQ(opened, 1);

    // A failed zone save is tried again by the next call.
    CloudRendezvous fresh([this] { return database; });
    // Readiness is remembered by the place, not the database: this second place has to save the
    // zone although it exists.
    database->fail(Operation::saveZone, CloudErrorCode::networkFailure);
    EXPECT_THROW(fresh.devices(), platform::CloudError);
    EXPECT_FALSE(fresh.zoneIsReady());
    database->fail(Operation::saveZone, std::nullopt);
    fresh.devices();
    EXPECT_TRUE(fresh.zoneIsReady());

    // Another device removed the zone: the place notices and makes it again.
    database->removeZone(CloudRendezvous::zoneName);
    try {
        // The place still takes the zone for ready, so it skips making it and the save fails. The
        // error goes to the caller without a second try inside the call; it only resets the
        // readiness.
        place.publish(sampleDevice(2, true));
        FAIL() << "the save into a removed zone succeeded";
    } catch (const platform::CloudError& error) {
        EXPECT_EQ(error.code(), CloudErrorCode::zoneNotFound);
    }
    EXPECT_FALSE(place.zoneIsReady());
    place.publish(sampleDevice(2, true));
    EXPECT_EQ(listed(), std::vector<std::string>{"Device"});
}

TEST_F(CloudPlace, DevicesOverSeveralPagesSkipOthersAndFailures) {
    for (std::uint8_t i = 1; i <= 7; ++i) place.publish(sampleDevice(i, i == 1, "D" + std::to_string(i)));
    const MeetRequest request = tessary_test::sampleRequest(ostrel::Bytes(32, 2), ostrel::Bytes(32, 1));
    // Kept in the same zone, so the device list has to pass over them.
    place.post(request);
    place.post(MeetAnswer{request.id, std::nullopt, std::nullopt, now});
    // Port 0 is not valid. Publishing stores the record all the same, and reading leaves it out.
    DeviceRecord portless = sampleDevice(9, false, "Portless");
    portless.port = 0;
    place.publish(portless);
    // A leftover probe and a device record without a body.
    database->saveRecords(CloudRendezvous::zoneName,
                          {{CloudRendezvous::deviceType, "schema-probe-TessaryDevice", ostrel::Bytes{'{', '}'}},
                           {CloudRendezvous::deviceType, "device-bodiless", std::nullopt}});
    EXPECT_EQ(listed(), (std::vector<std::string>{"D1", "D2", "D3", "D4", "D5", "D6", "D7"}));

    database->failRecordInChanges(sampleDevice(4, false).recordName(), true);
    EXPECT_EQ(listed(), (std::vector<std::string>{"D1", "D2", "D3", "D5", "D6", "D7"}));

    // A failure on a later page drops the whole list.
    int calls = 0;
    // An exception from the hook makes the call fail. The counter moves on `changes` alone, so 2
    // is the second page of this list.
    database->onCall([&](Operation operation) {
        if (operation == Operation::changes && ++calls == 2)
            throw platform::CloudError(CloudErrorCode::networkFailure, "gone");
    });
    EXPECT_THROW(place.devices(), platform::CloudError);
}

TEST_F(CloudPlace, RecordsReplaceAndServedOnesGo) {
    place.publish(sampleDevice(3, false, "First"));
    place.publish(sampleDevice(3, false, "Second"));
    EXPECT_EQ(listed(), std::vector<std::string>{"Second"});
    EXPECT_EQ(database->records(CloudRendezvous::zoneName).size(), 1u);

    const MeetRequest first = tessary_test::sampleRequest(ostrel::Bytes(32, 3), ostrel::Bytes(32, 1));
    // Same host key, new identifier: both requests belong under the one inbox record of that host.
    MeetRequest second = first;
    second.id = Uuid::random();
    place.post(first);
    place.post(second);
    EXPECT_EQ(place.inbox(first.hostKey)->record, second);
    // Removal goes by the request, not just its record name: the inbox holds `second`, so removing
    // `first` must not touch it.
    place.remove(first);
    EXPECT_TRUE(place.inbox(first.hostKey));
    place.remove(second);
    EXPECT_FALSE(place.inbox(first.hostKey));

    const MeetAnswer answer{second.id, OutsideEndpoint("203.0.113.5", 7810), std::nullopt, now};
    place.post(answer);
    EXPECT_EQ(place.answer(second.id), answer);
    place.remove(answer);
    EXPECT_FALSE(place.answer(second.id));

    // A body that does not decode reads as none.
    database->saveRecords(CloudRendezvous::zoneName,
                          {{CloudRendezvous::meetType, first.recordName(), ostrel::Bytes{'[', ']'}}});
    // `[]` is good JSON but not an object; the reader gets no request and no exception.
    EXPECT_FALSE(place.inbox(first.hostKey));
}

TEST_F(CloudPlace, FailuresAreThrownWithTheirCodes) {
    place.devices();
    for (const auto code : {CloudErrorCode::networkUnavailable, CloudErrorCode::notAuthenticated,
                            CloudErrorCode::quotaExceeded, CloudErrorCode::permissionFailure}) {
        database->failAll(code);
        for (auto call : std::vector<std::function<void()>>{
                 [&] { place.publish(sampleDevice(3, false)); }, [&] { place.devices(); },
                 [&] { place.inbox(ostrel::Bytes(32, 1)); }, [&] { place.answer(Uuid::random()); },
                 [&] { place.prepareSchema(); }}) {
            try {
                call();
                ADD_FAILURE() << "no failure for " << platform::cloudErrorName(code);
            } catch (const platform::CloudError& error) {
                EXPECT_EQ(error.code(), code);
            }
        }
    }
    // None of the failures may leave the place unusable.
    database->failAll(std::nullopt);
    place.publish(sampleDevice(3, false));
}

TEST_F(CloudPlace, PreparingTheSchemaLeavesNoProbe) {
    place.publish(sampleDevice(3, false));
    place.prepareSchema();
    const auto records = database->records(CloudRendezvous::zoneName);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().name, sampleDevice(3, false).recordName());

    // A probe that fails to save: those saved stay until the next preparation.
    int saves = 0;
    // The second probe fails, so the first remains beside the device record: two records. Each
    // probe is saved by a call of its own.
    database->onCall([&](Operation operation) {
        if (operation == Operation::saveRecords && ++saves == 2)
            throw platform::CloudError(CloudErrorCode::quotaExceeded, "full");
    });
    EXPECT_THROW(place.prepareSchema(), platform::CloudError);
    EXPECT_EQ(database->records(CloudRendezvous::zoneName).size(), 2u);
    database->onCall(nullptr);
    place.prepareSchema();
    EXPECT_EQ(database->records(CloudRendezvous::zoneName).size(), 1u);
}

}  // namespace

namespace {

TEST(CloudErrorOfStateTest, FailuresOfTheDatabaseKeepTheirMeaning) {
    // The first two characters of a state do not decide alone: `42P01` means the zone is gone and
    // `42501` a lack of permission, `57014` counts as a network failure and `57P01` as an
    // unavailable service. The zone cases matter to the place, since it makes its zone again after
    // that code.
    const std::pair<const char*, CloudErrorCode> cases[] = {
        {"3F000", CloudErrorCode::zoneNotFound},       {"42P01", CloudErrorCode::zoneNotFound},
        {"42501", CloudErrorCode::permissionFailure},  {"53100", CloudErrorCode::quotaExceeded},
        {"54000", CloudErrorCode::quotaExceeded},      {"57014", CloudErrorCode::networkFailure},
        {"08006", CloudErrorCode::networkFailure},     {"28P01", CloudErrorCode::notAuthenticated},
        {"28000", CloudErrorCode::notAuthenticated},   {"53300", CloudErrorCode::serviceUnavailable},
        {"57P01", CloudErrorCode::serviceUnavailable}, {"40001", CloudErrorCode::serviceUnavailable},
        {"22021", CloudErrorCode::serverRejected},     {"XX000", CloudErrorCode::internalError},
        {"", CloudErrorCode::networkFailure},
    };
    for (const auto& [state, code] : cases)
        EXPECT_EQ(platform::cloudErrorOfState(state), code)
            << state << " gave " << platform::cloudErrorName(platform::cloudErrorOfState(state));
}

}  // namespace
