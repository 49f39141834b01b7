/*
 * Drives the agent on virtual time and checks when it publishes this host, pairs devices, and
 * meets or refuses requests. `start()` posts the agent's start and runs the dispatcher until idle,
 * so the first pass is complete when it returns; after that `advance()` moves the clock and lets
 * due ticks run. A hook on the in-memory cloud database records its calls with their times, and a
 * hook that moves the clock plays a slow call. Meetings stop at the fake server, whose completions
 * the tests call by hand, and many of the checks read the captured log.
 */
#include "Ostrel/Rendezvous/CloudRendezvous.hpp"
#include "Ostrel/Rendezvous/FolderRendezvous.hpp"
#include "Platform/Store/CloudDatabase.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Rendezvous/RendezvousAgent.hpp"
#include "tests/support/FakeRendezvousServer.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/RendezvousSamples.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using ostrel::DeviceRecord;
using ostrel::MeetRequest;
using ostrel::OutsideEndpoint;
using platform::CloudErrorCode;
using platform::MemoryCloudDatabase;
using vorlane::RendezvousAgent;
using Operation = MemoryCloudDatabase::Operation;

const auto key = [](std::uint8_t fill) { return tessary_test::sampleKey(fill); };

// The agent on virtual time, with a real store and either place.
struct Agent : testing::Test {
    tessary_test::ScratchFolder scratch;
    platform::VirtualDispatcher dispatcher;
    vorlane::HostStore store{scratch / "store"};
    platform::crypto::Key32 identity = platform::crypto::x25519GenerateKey();
    // Worked out from `identity`, so it must stay declared after it.
    ostrel::Bytes hostKey = [this] {
        const auto pub = platform::crypto::x25519PublicKey(identity);
        return ostrel::Bytes(pub.begin(), pub.end());
    }();
    std::shared_ptr<tessary_test::FakeRendezvousServer> server = std::make_shared<tessary_test::FakeRendezvousServer>();
    std::shared_ptr<MemoryCloudDatabase> database = std::make_shared<MemoryCloudDatabase>();
    std::shared_ptr<ostrel::CloudRendezvous> cloud =
        std::make_shared<ostrel::CloudRendezvous>([this] { return database; });
    tessary_test::LogCapture log;
    // `Setup` takes plain pointers to the store and the dispatcher, which are declared earlier and
    // so outlive this reference.
    std::shared_ptr<RendezvousAgent> agent;
    double startedAt = 0;
    // What the database was asked, with the seconds since the start.
    std::vector<std::pair<double, Operation>> calls;

    // The hook is set before the agent exists, so the calls of its first pass are recorded too. A
    // test may call this again once the former agent is dropped; `calls` and the log then keep
    // what they held.
    void start(std::shared_ptr<ostrel::RendezvousPlace> place) {
        database->onCall(
            [this](Operation operation) { calls.emplace_back(dispatcher.clock().uptimeNow() - startedAt, operation); });
        RendezvousAgent::Setup setup;
        setup.place = std::move(place);
        setup.store = &store;
        setup.identity = identity;
        setup.hostName = "Studio";
        setup.server = server;
        setup.dispatcher = &dispatcher;
        agent = RendezvousAgent::make(std::move(setup));
        startedAt = dispatcher.clock().uptimeNow();
        dispatcher.main().post([this] { agent->start(); });
        dispatcher.runUntilIdle();
    }

    // Uptimes (since the start) of the calls of one kind.
    std::vector<double> times(Operation operation) const {
        std::vector<double> out;
        for (const auto& [at, called] : calls)
            if (called == operation) out.push_back(at);
        return out;
    }

    std::vector<std::string> linesWith(const std::string& part) const {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.find(part) != std::string::npos) out.push_back(line);
        return out;
    }

    // `age` is in seconds back from the virtual wall clock at the time of the call; a negative one
    // dates the request ahead.
    MeetRequest request(ostrel::Bytes client, double age) {
        return tessary_test::sampleRequest(std::move(client), hostKey, dispatcher.clock().wallNow() - age);
    }
};

TEST_F(Agent, PassesPublishEveryMinutePairEveryTenSecondsAndReadTheInboxEachTime) {
    start(cloud);
    EXPECT_EQ(log.lines().front(), "rendezvous: on (iCloud)");
    // The first pass publishes and pairs before it reads the inbox.
    ASSERT_GE(calls.size(), 4u);
    // The zone has to be there before a record is saved; then come publishing, the device list for
    // pairing, and the inbox read.
    EXPECT_EQ(calls[0].second, Operation::saveZone);
    EXPECT_EQ(calls[1].second, Operation::saveRecords);
    EXPECT_EQ(calls[2].second, Operation::changes);
    EXPECT_EQ(calls[3].second, Operation::fetchRecord);
    EXPECT_EQ(linesWith("this Mac is there"), std::vector<std::string>{"rendezvous: this Mac is there, as \"Studio\""});
    dispatcher.advance(121);
    // Ticks fall at 0, 2, ..., 120 seconds: 61 of them, and each one read the inbox.
    EXPECT_EQ(agent->ticks(), 61);
    EXPECT_EQ(times(Operation::saveRecords), (std::vector<double>{0, 60, 120}));
    EXPECT_EQ(times(Operation::changes).size(), 13u);  // 0, 10, ..., 120
    EXPECT_EQ(times(Operation::changes)[1], 10);
    EXPECT_EQ(times(Operation::fetchRecord).size(), 61u);
    EXPECT_EQ(linesWith("this Mac is there").size(), 1u);

    const auto records = database->records(ostrel::CloudRendezvous::zoneName);
    ASSERT_EQ(records.size(), 1u);
    const auto published =
        ostrel::Json::decode<DeviceRecord>(std::string(records.front().body->begin(), records.front().body->end()));
    ASSERT_TRUE(published);
    EXPECT_EQ(published->port, 47990);
    EXPECT_TRUE(published->isHost);
    EXPECT_EQ(published->publicKey, hostKey);
    // The last publication was at 120 seconds and the clock stands at 121, hence the 1; the time
    // is cut to whole seconds.
    EXPECT_DOUBLE_EQ(published->lastSeen, std::floor(dispatcher.clock().wallNow() - 1));
}

TEST_F(Agent, ASlowPassSkipsTicksAndPublicationGoesByTime) {
    start(cloud);
    // The inbox read of the pass at 58 seconds takes 3 seconds: the tick at 60
    // finds the agent busy and only counts.
    database->onCall([this](Operation operation) {
        // Taken before the clock moves, so a slow call is listed under the time it began.
        const double at = dispatcher.clock().uptimeNow() - startedAt;
        calls.emplace_back(at, operation);
        if (operation == Operation::fetchRecord && at == 58) {
            dispatcher.manualClock().advance(3);
        }
    });
    dispatcher.advance(57);
    // The ticks at 0 to 56 seconds have run, 29 in all; the next advance brings those at 58 and
    // 60.
    const auto ticksBefore = agent->ticks();
    dispatcher.advance(4);
    EXPECT_EQ(agent->ticks(), ticksBefore + 2);
    EXPECT_TRUE(agent->busy() || times(Operation::fetchRecord).back() == 58);
    // The next free tick is at 62 seconds, when more than a minute has gone by since the
    // publication at 0.
    dispatcher.advance(4);
    // Published at 62 seconds, not 60 ticks later.
    EXPECT_EQ(times(Operation::saveRecords), (std::vector<double>{0, 62}));
}

TEST_F(Agent, ACallThatDoesNotReturnEndsItsPass) {
    start(cloud);
    database->onCall([this](Operation operation) {
        calls.emplace_back(dispatcher.clock().uptimeNow() - startedAt, operation);
        // The first pass made four calls, so the fifth is the inbox read at 2 seconds. It returns
        // at 47, past the 30 seconds a call is given, and later reads are quick again.
        if (operation == Operation::fetchRecord && calls.size() == 5) dispatcher.manualClock().advance(45);
    });
    dispatcher.advance(2);
    dispatcher.advance(50);
    EXPECT_EQ(linesWith("did not answer").size(), 1u);
    EXPECT_EQ(linesWith("did not answer").front(),
              "rendezvous: the place did not answer within 30 seconds; this pass is given up");
    // A pass that is given up must free the agent, or the later ticks would find it busy and only
    // count.
    EXPECT_FALSE(agent->busy());
    // Later passes go on reading the inbox, once the slow call returned.
    const auto reads = times(Operation::fetchRecord).size();
    dispatcher.advance(10);
    EXPECT_EQ(times(Operation::fetchRecord).size(), reads + 5);
}

TEST_F(Agent, AnAgentDroppedWhileACallIsOutLeavesNothingBehind) {
    start(cloud);
    // The agent goes while its inbox read is out, and the read returns after
    // the call's deadline: neither the deadline nor the answer finds it, and
    // its ticks end with it.
    database->onCall([this](Operation operation) {
        calls.emplace_back(dispatcher.clock().uptimeNow() - startedAt, operation);
        // The check on `agent` makes this happen once. The reset comes from inside the agent's own
        // call, so what runs after the call cannot count on the agent being there.
        if (operation == Operation::fetchRecord && agent) {
            agent.reset();
            dispatcher.manualClock().advance(45);
        }
    });
    dispatcher.advance(2);
    ASSERT_FALSE(agent);
    const auto callsWhenDropped = calls.size();
    dispatcher.advance(60);
    EXPECT_TRUE(linesWith("did not answer").empty());
    EXPECT_EQ(calls.size(), callsWhenDropped);
    EXPECT_EQ(dispatcher.pendingCount(), 0u);
}

TEST_F(Agent, FailedPublicationsAreEachLoggedAndSuccessOnce) {
    // Each call of the place needs the zone first, so this one failure stops publishing, pairing
    // and reading alike.
    database->fail(Operation::saveZone, CloudErrorCode::networkUnavailable);
    start(cloud);
    dispatcher.advance(121);
    // Tried at 0, 60 and 120 seconds: a failure does not bring the next try forward. The pairing
    // reads in between fail as silently as those of the inbox.
    EXPECT_EQ(linesWith("could not reach it").size(), 3u);
    EXPECT_EQ(linesWith("could not reach it").front(),
              "rendezvous: could not reach it just now (the cloud database failed: network unavailable)");
    // Reading the inbox fails silently meanwhile.
    EXPECT_EQ(log.lines().size(), 4u);
    database->fail(Operation::saveZone, std::nullopt);
    dispatcher.advance(60);
    EXPECT_EQ(linesWith("this Mac is there").size(), 1u);
    database->fail(Operation::saveRecords, CloudErrorCode::quotaExceeded);
    dispatcher.advance(60);
    database->fail(Operation::saveRecords, std::nullopt);
    dispatcher.advance(60);
    EXPECT_EQ(linesWith("could not reach it").size(), 4u);
    // Success is told again after a failure: the publications at 180 and 300 seconds got through,
    // the one at 240 did not.
    EXPECT_EQ(linesWith("this Mac is there").size(), 2u);
}

TEST_F(Agent, PairsNewClientsOfTheAccountOnly) {
    auto folder = std::make_shared<ostrel::FolderRendezvous>(scratch / "place");
    ::chmod((scratch / "place").c_str(), 0755);
    for (const bool inTheCloud : {false, true}) {
        SCOPED_TRACE(inTheCloud ? "cloud" : "folder");
        std::shared_ptr<ostrel::RendezvousPlace> place =
            inTheCloud ? std::shared_ptr<ostrel::RendezvousPlace>(cloud) : folder;
        // Both rounds share one store, so the second uses other keys; those paired in the first
        // would be known already.
        const std::uint8_t base = inTheCloud ? 10 : 0;
        // Trusted beforehand, so this device must not be paired or logged again.
        store.trust("Known", key(base + 3));
        place->publish(DeviceRecord(key(base + 3), "Known", false, 0, {}, std::nullopt, 7811));
        // The line break in the name has to come out as `\n` in the log, so that one device stays
        // on one log line.
        place->publish(DeviceRecord(key(base + 4), "New\nphone", false, 0, {}, std::nullopt, 7811));
        place->publish(DeviceRecord(key(base + 5), "Other Mac", true, 0, {}, std::nullopt, 7810));
        (void)log.taken();
        start(place);
        const auto lines = log.taken();
        EXPECT_EQ(lines.front(), inTheCloud ? "rendezvous: on (iCloud)" : "rendezvous: on (a folder, for checks)");
        EXPECT_TRUE(store.isTrusted(key(base + 4)));
        EXPECT_FALSE(store.isTrusted(key(base + 5)));
        std::vector<std::string> paired;
        for (const auto& line : lines)
            if (line.find("is on the same account") != std::string::npos) paired.push_back(line);
        EXPECT_EQ(paired, std::vector<std::string>{"rendezvous: \"New\\nphone\" is on the same account: paired (key " +
                                                   vorlane::HostStore::fingerprint(key(base + 4)) + ")"});
        dispatcher.advance(20);
        // `lines()` still holds what `taken()` returned, so the count covers both rounds: 1 after
        // the folder, 2 after the cloud. The pairing reads at 10 and 20 seconds add none.
        EXPECT_EQ(linesWith("is on the same account").size(), inTheCloud ? 2u : 1u);
        agent.reset();
    }
}

TEST_F(Agent, DoesNotPairFromAFolderOthersCanWrite) {
    auto place = std::make_shared<ostrel::FolderRendezvous>(scratch / "place");
    ::chmod((scratch / "place").c_str(), 0777);
    place->publish(DeviceRecord(key(4), "Stranger", false, 0, {}, std::nullopt, 7811));
    place->publish(DeviceRecord(key(6), "Another", false, 0, {}, std::nullopt, 7811));
    start(place);
    dispatcher.advance(30);
    EXPECT_FALSE(store.isTrusted(key(4)));
    EXPECT_FALSE(store.isTrusted(key(6)));
    const auto aside = linesWith("left aside");
    // Pairing ran at 0, 10, 20 and 30 seconds, yet each device is named once.
    ASSERT_EQ(aside.size(), 2u);
    EXPECT_NE(std::find(aside.begin(), aside.end(),
                        "rendezvous: \"Stranger\" was left aside: its file or the folder can be changed by others "
                        "than this user"),
              aside.end());

    // A request from a paired device in such a folder is left aside too.
    store.trust("Phone", key(7));
    // The key was trusted directly, so the folder's permissions are the one reason left to refuse
    // its request.
    place->post(request(key(7), 0));
    dispatcher.advance(4);
    EXPECT_TRUE(server->meetings.empty());
    EXPECT_EQ(linesWith("a request was left aside").size(), 1u);
}

TEST_F(Agent, InboxRequestsAreMetOnlyWhenFreshForThisMacAndFromAPairedDevice) {
    auto place = std::make_shared<ostrel::FolderRendezvous>(scratch / "place");
    ::chmod((scratch / "place").c_str(), 0755);
    store.trust("Phone", key(7));
    start(place);
    struct Case {
        const char* what;
        // Called when the case's turn comes: a case takes six seconds, so a request dated up front
        // would be too old by then.
        std::function<MeetRequest()> make;
        bool met;
    };
    // The next pass reads the inbox two seconds after the request is left.
    auto agedAtRead = [&](double age) { return request(key(7), age - 2); };
    // Both bounds are shut out: a request counts as fresh when it is less than 60 seconds from the
    // clock in either direction. For 59 it is posted 57 seconds old, for -61 it is posted 63
    // seconds ahead.
    const Case cases[] = {
        {"59 seconds old", [&] { return agedAtRead(59); }, true},
        {"60 seconds old", [&] { return agedAtRead(60); }, false},
        {"61 seconds old", [&] { return agedAtRead(61); }, false},
        {"61 seconds ahead", [&] { return agedAtRead(-61); }, false},
        {"60 seconds ahead", [&] { return agedAtRead(-60); }, false},
        {"59 seconds ahead", [&] { return agedAtRead(-59); }, true},
        {"from an unpaired key", [&] { return request(key(8), 0); }, false},
        {"for another Mac's inbox",
         [&] {
             auto made = request(key(7), 0);
             made.hostKey = key(9);
             return made;
         },
         false},
    };
    for (const auto& c : cases) {
        server->meetings.clear();
        (void)log.taken();
        MeetRequest made = c.make();
        // Another Mac's request is put into this Mac's inbox file all the same.
        made.hostKey == hostKey ? place->post(made) : [&] {
            // The file name comes from `mine`, the content from `made`, so the agent can tell the
            // mismatch from the key inside the record alone.
            auto mine = made;
            mine.hostKey = hostKey;
            const std::string text = ostrel::Json::dump(made.toJson());
            tessary_test::writeText(scratch / "place" / (mine.recordName() + ".json"), text);
        }();
        dispatcher.advance(2);
        dispatcher.advance(4);  // read again: nothing more
        const auto lines = log.taken();
        ASSERT_EQ(server->meetings.size(), c.met ? 1u : 0u) << c.what;
        if (c.met) {
            EXPECT_EQ(lines,
                      std::vector<std::string>{"rendezvous: a device of this account asks to be met over the internet"})
                << c.what;
            EXPECT_EQ(server->meetings.front().client, made.client);
        } else {
            EXPECT_EQ(lines,
                      std::vector<std::string>{
                          "rendezvous: a request was left aside (old, or from a device that is not this account's)"})
                << c.what;
        }
    }
}

TEST_F(Agent, AnswersArePostedAndAnsweredRequestsRemoved) {
    store.trust("Phone", key(7));
    start(cloud);
    const MeetRequest asked = request(key(7), 0);
    cloud->post(asked);
    dispatcher.advance(2);
    ASSERT_EQ(server->meetings.size(), 1u);
    // The request stays in the inbox while its meeting is open and goes once the answer is posted.
    EXPECT_TRUE(cloud->inbox(hostKey));
    server->meetings.front().completion(OutsideEndpoint("203.0.113.5", 47990), std::nullopt);
    dispatcher.runUntilIdle();
    const auto answer = cloud->answer(asked.id);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->host, OutsideEndpoint("203.0.113.5", 47990));
    EXPECT_FALSE(answer->host6);
    EXPECT_FALSE(cloud->inbox(hostKey));

    // A meeting the server refused still gets its answer, with no endpoint.
    const MeetRequest again = request(key(7), 0);
    cloud->post(again);
    dispatcher.advance(2);
    ASSERT_EQ(server->meetings.size(), 2u);
    server->meetings.back().completion(std::nullopt, std::nullopt);
    dispatcher.runUntilIdle();
    ASSERT_TRUE(cloud->answer(again.id));
    EXPECT_FALSE(cloud->answer(again.id)->host || cloud->answer(again.id)->host6);
}

TEST(AgentOwnRecordTest, NameCutAndOnlyUsableEndpoints) {
    const ostrel::Bytes publicKey(32, 1);
    ostrel::MacWays ways;
    ways.localAddresses = {"192.168.1.20", "8.8.8.8", "studio.local", "fe80::1"};
    ways.outside = OutsideEndpoint("127.0.0.1", 47990);
    ways.outside6 = OutsideEndpoint("2001:4860::1", 47990);
    ways.outsideIsOpen = true;
    const auto record = RendezvousAgent::ownRecord(publicKey, std::string(70, 'M') + "\n", ways, 47990, 100);
    EXPECT_TRUE(record.isValid());
    EXPECT_EQ(record.name, std::string(64, 'M'));
    EXPECT_EQ(record.localAddresses, (std::vector<std::string>{"192.168.1.20", "studio.local"}));
    EXPECT_FALSE(record.outside);
    EXPECT_EQ(record.outside6, ways.outside6);
    EXPECT_EQ(RendezvousAgent::ownRecord(publicKey, "", ways, 47990, 100).name, "Mac");
    // Port 0 makes a record invalid, which the next test relies on.
    EXPECT_FALSE(RendezvousAgent::ownRecord(publicKey, "Studio", ways, 0, 100).isValid());
}

TEST_F(Agent, AnInvalidOwnRecordIsNotPublished) {
    server->portNow = 0;
    start(cloud);
    EXPECT_TRUE(database->records(ostrel::CloudRendezvous::zoneName).empty());
    EXPECT_EQ(linesWith("not valid"),
              std::vector<std::string>{"rendezvous: this Mac's record is not valid; it is not published"});
}

}  // namespace
