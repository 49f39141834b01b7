/*
 * Drives the host and the scripted client as separate processes over loopback UDP and judges them
 * by exit status and printed text. The fixture starts a host, reads the port it was given from its
 * output, and passes that port to each client run. A separate pairing process works on the host's
 * store and prints the link that the first client run uses; later runs depend on the key folder
 * that run leaves behind. The tests without the fixture start no host and check how the client
 * handles its command line.
 */
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <thread>

namespace tessary_test {
namespace {

std::filesystem::path clientExecutable() { return hostExecutable().parent_path() / "tessary-test-client"; }

// The real host on a port of the system's choosing, with a store of its own,
// driven by the scripted client over real UDP.
class EndToEnd : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, so the number has to be read back from the
        // host's output below.
        host = std::make_unique<HostProcess>(std::vector<std::string>{"--store-dir", store(), "--port", "0"}, home.path());
        ASSERT_TRUE(host->waitForOutput("listening on UDP ", 20)) << host->output();
        ASSERT_TRUE(host->waitForOutput("\n", 5));
        std::smatch found;
        // A named copy is needed: the match holds iterators into the string it searched, so that
        // string must outlive `found`.
        const std::string output = host->output();
        ASSERT_TRUE(std::regex_search(output, found, std::regex("listening on UDP ([0-9]+)")));
        port = found[1];
    }
    void TearDown() override {
        // Stopping the host is a check too: after SIGTERM it must exit with status 0 within 10
        // seconds.
        host->sendSignal(SIGTERM);
        EXPECT_EQ(host->wait(10), 0) << host->output();
    }

    // The host and the pairing process must be given the same folder, since the store is what they
    // share.
    std::string store() const { return (home.path() / "store").string(); }

    // Runs the client to its end: its exit status and output.
    std::pair<int, std::string> runClient(const std::filesystem::path& keys, std::vector<std::string> extra) {
        std::vector<std::string> arguments{"--host", GetParam(), "--port", port, "--keys", keys.string(), "--seconds",
                                           "1.5"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        HostProcess client(arguments, home.path(), {}, clientExecutable());
        const int status = client.wait(30);
        return {status, client.output()};
    }

    // Declared before `host` so that it is destroyed after it: the process object goes first, then
    // the folder holding its store.
    ScratchFolder home;
    std::unique_ptr<HostProcess> host;
    std::string port;
};

TEST_P(EndToEnd, PairsReconnectsAndRefusesAForgedKey) {
    HostProcess pairing({"--store-dir", store(), "--pair", "--no-window"}, home.path());
    ASSERT_TRUE(pairing.waitForOutput("Waiting for the device", 20)) << pairing.output();
    std::smatch found;
    const std::string pairingText = pairing.output();
    // The link runs up to the first white space, so the rest of the output stays out of it.
    ASSERT_TRUE(std::regex_search(pairingText, found, std::regex("(tessary://pair\\?[^\\s]+)")));
    const std::string link = found[1];

    // First run: pairs with the link's secret, pings and gets pongs.
    const auto keys = home.path() / "keys";
    auto [status, output] = runClient(keys, {"--link", link, "--type", "hi", "--point", "0.5,0.5"});
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("admitted by"), std::string::npos) << output;
    EXPECT_NE(output.find(", paired"), std::string::npos) << output;
    EXPECT_NE(output.find("pong after"), std::string::npos) << output;
    // Every datagram the host sent was an envelope of at most 1200 bytes.
    EXPECT_NE(output.find(" bad=0 "), std::string::npos) << output;
    // Without this, `bad=0` would also hold for a client that received nothing.
    EXPECT_EQ(output.find("datagrams=0 "), std::string::npos) << output;
    EXPECT_TRUE(pairing.waitForOutput("Paired with \"Scripted client\"", 10)) << pairing.output();
    // The pairing process ends by itself with status 0 once the device is paired; no signal is
    // sent.
    EXPECT_EQ(pairing.wait(10), 0);

    // Second run: the same key is a paired device now; no link needed.
    std::tie(status, output) = runClient(keys, {});
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("admitted by"), std::string::npos) << output;
    // Admission without this text shows that the stored pairing was used and no new one was made.
    EXPECT_EQ(output.find(", paired"), std::string::npos) << output;
    EXPECT_NE(output.find("pong after"), std::string::npos) << output;

    // A key the host never paired with gets no answer at all.
    const auto forged = home.path() / "forged";
    std::filesystem::create_directories(forged);
    // Only the host's public key is copied, so this client knows the host but lacks the key paired
    // in the first run.
    std::filesystem::copy_file(keys / "host.pub", forged / "host.pub");
    std::tie(status, output) = runClient(forged, {});
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("no answer from the host at " + GetParam() + ":" + port +
                          ". A host stays silent when it refuses, so the likely causes are, in order: this device is "
                          "not paired with this host"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("admitted by"), std::string::npos) << output;
    // The refusal is silent only towards the client; the host's own output gives the reason.
    EXPECT_TRUE(host->waitForOutput("device is not paired", 5)) << host->output();
    EXPECT_NE(host->output().find("ending session: client said bye"), std::string::npos) << host->output();
}

TEST(ScriptedClient, HelpListsEveryOptionAndEndsWithZero) {
    ScratchFolder home;
    for (const char* help : {"--help", "-h"}) {
        HostProcess client({help}, home.path(), {}, clientExecutable());
        EXPECT_EQ(client.wait(10), 0) << client.output();
        for (const char* option : {"--host", "--port", "--keys", "--link", "--name", "--size", "--fps", "--seconds",
                                   "--video-out", "--drop", "--point", "--click", "--type", "--after-app",
                                   "--save", "--version", "--display",
                                   "--offer-direct", "--clipboard-every", "--help"})
            EXPECT_NE(client.output().find("\n  " + std::string(option) + " "), std::string::npos) << option;
        EXPECT_NE(client.output().find("X and Y are fractions of the display from 0 to 1"), std::string::npos);
    }
    // A bad line still ends with status 1 and the usage on standard error.
    HostProcess bad({"--host"}, home.path(), {}, clientExecutable());
    EXPECT_EQ(bad.wait(10), 1);
    EXPECT_NE(bad.output().find("missing value after --host"), std::string::npos) << bad.output();
}

TEST(ScriptedClient, TheSaveFolderIsMadeAndLinesItCannotUseAreRefused) {
    ScratchFolder home;
    const std::vector<std::string> base{"--host", "127.0.0.1", "--port", "9", "--keys", (home / "keys").string()};
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), base.begin(), base.end());
        return extra;
    };
    // An ordinary file, so no folder can be made beneath it: the first case below needs
    // `a-file/pictures` to fail.
    writeText(home / "a-file", "x");
    struct Case {
        std::vector<std::string> extra;
        std::string said;
    };
    const std::vector<Case> refused = {
        {{"--save", (home / "a-file" / "pictures").string()}, "bad value for --save: "},
        {{"--click", "0.5"}, "bad value for --click: 0.5"},
        {{"--after-app", "--type", "hi"}, "--after-app goes with --choose-app"},
        {{"--clipboard-every", "0"}, "bad value for --clipboard-every: 0"},
    };
    for (const auto& c : refused) {
        HostProcess client(with(c.extra), home.path(), {}, clientExecutable());
        EXPECT_EQ(client.wait(10), 1) << client.output();
        EXPECT_NE(client.output().find(c.said), std::string::npos) << client.output();
    }
    // A missing save folder is made before anything is received into it.
    const auto pictures = home / "new" / "pictures";
    HostProcess client(with({"--save", pictures.string()}), home.path(), {}, clientExecutable());
    // Polls for up to 50 x 100 ms, about 5 seconds, and stops as soon as the folder exists.
    for (int i = 0; i < 50 && !std::filesystem::is_directory(pictures); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(std::filesystem::is_directory(pictures));
    // This client was given no `--seconds`, so the test ends it; its exit status is not checked.
    client.sendSignal(SIGTERM);
    client.wait(10);
}

// Test names may hold only letters, digits and underscores, so the addresses are mapped: `::1`
// gives a name ending in `/IPv6`.
INSTANTIATE_TEST_SUITE_P(Loopback, EndToEnd, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return info.param == "::1" ? std::string("IPv6") : std::string("IPv4"); });

}  // namespace
}  // namespace tessary_test
