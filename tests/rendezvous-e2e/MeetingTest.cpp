/*
 * Runs host and client processes against each other and checks, from their printed output, that a
 * client finds a host through a shared folder or a shared PostgreSQL database. The fixture starts
 * a local echo service first and hands its address to both sides; a test then starts its hosts,
 * waits until they are published, and runs the client to its end. Hosts are stopped by their
 * destructor, which also checks their exit status, so a host that ends badly fails the test that
 * started it.
 */
#include "Ostrel/Rendezvous/CloudRendezvous.hpp"
#include "tests/reach2/Coturn.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/PostgresEnvironment.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

namespace tessary_test {
namespace {

const auto* const environment = testing::AddGlobalTestEnvironment(new PostgresEnvironment);

std::filesystem::path clientExecutable() { return hostExecutable().parent_path() / "tessary-test-client"; }

// A host met from afar: its own store, a port of the system's choosing, an
// echo service on loopback telling it where it is seen, and a rendezvous
// place given by its arguments or its environment.
struct MetHost {
    std::filesystem::path store;
    std::unique_ptr<HostProcess> process;
    std::string port;

    // An empty `place` leaves the choice to `environment`, as the database test does; the folder
    // test passes `--rendezvous-folder` instead.
    MetHost(const ScratchFolder& home, const std::string& name, const std::string& echo, std::vector<std::string> place,
            const std::map<std::string, std::string>& environment) {
        store = home / name;
        std::vector<std::string> arguments{"--store-dir",    store.string(),   "--port", "0",
                                           "--test-pattern", "--echo-service", echo};
        arguments.insert(arguments.end(), place.begin(), place.end());
        process = std::make_unique<HostProcess>(arguments, home.path(), environment);
    }

    // Listening and published at the place.
    void waitReady() {
        ASSERT_TRUE(process->waitForOutput("rendezvous: this Mac is there", 20)) << process->output();
        std::smatch found;
        // The matches point into this string, so it must be a named copy that outlives the search.
        // The publication line has been seen by now, and the port is read without a further wait.
        const std::string output = process->output();
        ASSERT_TRUE(std::regex_search(output, found, std::regex("listening on UDP ([0-9]+)")));
        port = found[1];
    }

    // An orderly end on SIGTERM is part of each test. Hosts are locals of the test body, so they
    // stop while the fixture's folder and echo service are still there.
    ~MetHost() {
        process->sendSignal(SIGTERM);
        EXPECT_EQ(process->wait(10), 0) << process->output();
    }
};

class Meeting : public testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion here keeps the test body from running, so tests may rely on
        // `echo` being set.
        if (!reach2_test::Coturn::installed()) GTEST_SKIP() << "coturn is not installed";
        coturn = std::make_unique<reach2_test::Coturn>(1);
        ASSERT_TRUE(coturn->ok());
        echo = coturn->servicesText();
    }

    // The client meets the host through the place, streams for a second and
    // says goodbye: its status and output.
    std::pair<int, std::string> runClient(const std::filesystem::path& keys, std::vector<std::string> place,
                                          const std::map<std::string, std::string>& environment = {}) {
        std::vector<std::string> arguments{"--keys", keys.string(), "--seconds", "1", "--name", "Phone"};
        arguments.insert(arguments.end(), place.begin(), place.end());
        // A copy, since the echo address is added to the caller's variables and replaces one given
        // there.
        auto variables = environment;
        variables["TESSARY_ECHO_SERVICES"] = echo;
        HostProcess client(arguments, home.path(), variables, clientExecutable());
        const int status = client.wait(60);
        return {status, client.output()};
    }

    ScratchFolder home;
    std::unique_ptr<reach2_test::Coturn> coturn;
    std::string echo;
};

TEST_F(Meeting, AClientFindsTheHostThroughAFolderAndIsMet) {
    const auto place = home / "place";
    MetHost host(home, "host", echo, {"--rendezvous-folder", place.string()}, {{"TESSARY_CLOUD_DATABASE", ""}});
    host.waitReady();
    const auto [status, output] = runClient(home / "keys", {"--rendezvous-folder", place.string()});
    EXPECT_EQ(status, 0) << output << host.process->output();
    EXPECT_NE(output.find("met through the rendezvous place at 127.0.0.1:" + host.port), std::string::npos) << output;
    EXPECT_NE(output.find("admitted by"), std::string::npos) << output;
    EXPECT_TRUE(
        host.process->waitForOutput("rendezvous: a device of this account asks to be met over the internet", 5));
    // The log is taken after the request line was seen. A request is met only from a paired
    // device, so the pairing line is in it by then.
    const std::string log = host.process->output();
    EXPECT_NE(log.find("rendezvous: on (a folder, for checks)"), std::string::npos) << log;
    EXPECT_NE(log.find("rendezvous: \"Phone\" is on the same account: paired (key "), std::string::npos) << log;
    // What served is gone: no answer is left, and the answered request neither.
    int answers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(place))
        if (entry.path().filename().string().starts_with("answer-")) ++answers;
    EXPECT_EQ(answers, 0);
}

TEST_F(Meeting, TwoHostsAndAClientShareOneDatabase) {
    TESSARY_NEED_POSTGRES();
    const std::string database = PostgresEnvironment::freshDatabase();
    const std::map<std::string, std::string> cloud{{"TESSARY_CLOUD_DATABASE", database}};
    MetHost first(home, "first", echo, {}, cloud);
    MetHost second(home, "second", echo, {}, cloud);
    first.waitReady();
    second.waitReady();
    // The client asks for the second host, whose key it was given.
    const auto keys = home / "keys";
    std::filesystem::create_directories(keys);
    // The test opens the database as one more reader of the place. Both hosts are published by
    // now, so the record with the second host's port gives the key to hand to the client.
    ostrel::CloudRendezvous place([database] { return platform::makePostgresCloudDatabase(database); });
    for (const auto& [record, vouched] : place.devices())
        if (std::to_string(record.port) == second.port)
            writeText(keys / "host.pub", std::string(record.publicKey.begin(), record.publicKey.end()));
    ASSERT_TRUE(std::filesystem::exists(keys / "host.pub"));
    const auto [status, output] = runClient(keys, {"--rendezvous-database", database});
    EXPECT_EQ(status, 0) << output << second.process->output();
    EXPECT_NE(output.find("met through the rendezvous place at 127.0.0.1:" + second.port), std::string::npos) << output;
    EXPECT_TRUE(second.process->waitForOutput("asks to be met over the internet", 5)) << second.process->output();
    EXPECT_NE(second.process->output().find("rendezvous: on (iCloud)"), std::string::npos);
    EXPECT_TRUE(first.process->waitForOutput("rendezvous: \"Phone\" is on the same account", 10));
    // A request is filed under the key of the host it asks for, so the first host pairs the phone
    // from the shared device list but never sees the request.
    EXPECT_EQ(first.process->output().find("asks to be met"), std::string::npos) << first.process->output();
}

}  // namespace
}  // namespace tessary_test
