// The real host keeps a display and its desktop ready for the next session of
// the same shape, also after it was started again: no list shows it before a
// session is given it, and it goes when the host is stopped.

#include "tests/e2e-display/DisplaySessionFixture.hpp"
#include "tests/support/WaitUntil.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;
using tessary_test::DisplaySessionEndToEnd;

// The numbers of the displays that hold a place in the registry, online or not.
std::set<std::uint32_t> claimed(const std::filesystem::path& registry) {
    std::set<std::uint32_t> ids;
    for (const auto& item : std::filesystem::directory_iterator(registry)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with("display-") && name.ends_with(".lock")) ids.insert(static_cast<std::uint32_t>(std::stoul(name.substr(8))));
    }
    return ids;
}

bool anyFileOfDisplays(const std::filesystem::path& registry) {
    for (const auto& item : std::filesystem::directory_iterator(registry)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with("display-") || name.starts_with("auth-")) return true;
    }
    return false;
}

// The real host with a display made ahead for the next client.
class WarmDisplayEndToEnd : public DisplaySessionEndToEnd {
protected:
    // One display is made ahead and no one sees it; the next client of its
    // size, on `port`, is given exactly that one and has its first picture.
    void theNextClientGetsTheDisplayMadeAhead(const std::string& port) {
        std::set<std::uint32_t> ahead;
        ASSERT_TRUE(tessary_test::waitUntil([&] { return (ahead = claimed(registry_)).size() == 1; }, 30s))
            << host_->output();
        EXPECT_TRUE(platform::DisplayRegistry::online().empty());

        auto next = client(port, {"--seconds", "2"});
        const auto shown = tessary_test::waitForDisplay(20);
        ASSERT_TRUE(shown) << host_->output();
        EXPECT_EQ(shown->id, *ahead.begin());
        ASSERT_EQ(next->wait(30), 0) << next->output();
        EXPECT_NE(next->output().find("first picture after "), std::string::npos) << next->output();
    }
};

TEST_F(WarmDisplayEndToEnd, TheNextSessionGetsTheDisplayMadeAheadUnseenAndTheHostsStopTakesIt) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::string port = tessary_test::freeUdpPort();
        const std::string link = startHost(port);
        auto first = client(port, {"--link", link, "--seconds", "2"});
        ASSERT_EQ(first->wait(30), 0) << first->output();
        ASSERT_TRUE(host_->waitForOutput("session stopped", 15)) << host_->output();

        // Made ahead: its helper holds a number, but no one sees the display
        // until the next client of that size is given it.
        theNextClientGetsTheDisplayMadeAhead(port);
        if (HasFatalFailure()) return;

        // Once that session has ended, another one is made ahead (it may
        // take the number just freed); the host's stop ends it with its files.
        ASSERT_TRUE(tessary_test::waitUntil(
            [&] { return platform::DisplayRegistry::online().empty() && claimed(registry_).size() == 1; }, 30s))
            << host_->output();
        host_->sendSignal(signal);
        EXPECT_EQ(host_->wait(15), 0) << host_->output();
        EXPECT_TRUE(tessary_test::waitUntil([&] { return !anyFileOfDisplays(registry_); }, 10s));
        host_.reset();
        std::filesystem::remove_all(folder_ / "store");
        std::filesystem::remove_all(folder_ / "keys");
    }
}

TEST_F(WarmDisplayEndToEnd, AHostStartedAgainHasTheLastSessionsDisplayReadyForItsFirstClient) {
    const std::string port = tessary_test::freeUdpPort();
    const std::string link = startHost(port);
    auto first = client(port, {"--link", link, "--seconds", "2"});
    ASSERT_EQ(first->wait(30), 0) << first->output();
    ASSERT_TRUE(host_->waitForOutput("session stopped", 15)) << host_->output();
    host_->sendSignal(SIGTERM);
    ASSERT_EQ(host_->wait(15), 0) << host_->output();
    ASSERT_TRUE(tessary_test::waitUntil([&] { return !anyFileOfDisplays(registry_); }, 10s));

    // Started again in the same home, it makes that display ahead, unseen.
    const std::string again = tessary_test::freeUdpPort();
    host_.reset();
    host_.emplace(std::vector<std::string>{"--store-dir", (folder_ / "store").string(), "--port", again}, home(),
                  std::map<std::string, std::string>{{"TESSARY_DISPLAY_REGISTRY", registry_.string()}});
    ASSERT_TRUE(host_->waitForOutput("is made ahead for the first client", 20)) << host_->output();
    theNextClientGetsTheDisplayMadeAhead(again);
    if (HasFatalFailure()) return;

    host_->sendSignal(SIGINT);
    EXPECT_EQ(host_->wait(15), 0) << host_->output();
    EXPECT_TRUE(tessary_test::waitUntil([&] { return !anyFileOfDisplays(registry_); }, 10s));
}

}  // namespace
