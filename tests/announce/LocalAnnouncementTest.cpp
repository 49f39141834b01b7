// The host's service on the local network, announced through a real Avahi
// daemon of the test's own and read back with avahi-browse.

#include "Platform/Network/Announcer.hpp"
#include "tests/announce/PrivateAvahi.hpp"
#include "tests/support/FreePort.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <regex>

namespace {

using announce_test::Browsed;
using announce_test::PrivateAvahi;

// Announcing and browsing share this type; if the two differed, the browser would not find the
// service.
constexpr const char* serviceType = "_tessary._udp";

// DBUS_SYSTEM_BUS_ADDRESS for the span of a test.
class SystemBus {
public:
    explicit SystemBus(const std::string& address) { setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }
    // Removes the variable instead of restoring an earlier value, so two of these must not
    // overlap.
    ~SystemBus() { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

// Compares whole names, so "Anna's Mac" does not match "Anna's Mac #2" and a collision test can
// look for both.
bool has(const std::vector<Browsed>& seen, const std::string& name) {
    for (const auto& service : seen)
        if (service.name == name) return true;
    return false;
}

TEST(AvahiAnnouncer, WithoutADaemonOneLineSaysSo) {
    tessary_test::ScratchFolder folder;
    const SystemBus bus("unix:path=" + (folder / "no-bus-here").string());
    std::vector<std::string> notes;
    {
        // The inner scope destroys the announcer before the notes are compared, so a line it wrote
        // while ending would count too.
        platform::AvahiAnnouncer announcer([&](const std::string& line) { notes.push_back(line); });
        // Nothing is asked of Avahi before something is to be announced.
        announcer.withdraw();
        EXPECT_TRUE(notes.empty());
        const platform::ServiceAnnouncement service{serviceType, "Anna's Mac", 7810, {}};
        // Announced twice on purpose: the missing daemon may be reported just once.
        announcer.announce(service);
        announcer.announce(service);
        // The announcer remembers what it was asked to announce even though no daemon took it.
        EXPECT_EQ(announcer.current(), service);
    }
    EXPECT_EQ(notes, std::vector<std::string>{"announcement on the local network: no Avahi daemon runs, so nothing is "
                                              "announced (start avahi-daemon, then restart the host)"});
}

TEST(AvahiHostName, NothingWithoutADaemon) {
    tessary_test::ScratchFolder folder;
    const SystemBus bus("unix:path=" + (folder / "no-bus-here").string());
    EXPECT_FALSE(platform::avahiHostName());
}

class LocalAnnouncement : public ::testing::Test {
protected:
    // A skip or a failed assertion leaves early, and TearDown still runs then; resetting the empty
    // pointers does nothing. The bus variable is set last, once there is a running bus to point
    // to.
    void SetUp() override {
        if (const auto why = PrivateAvahi::unavailable()) GTEST_SKIP() << *why;
        avahi_ = std::make_unique<PrivateAvahi>();
        std::string problem;
        ASSERT_TRUE(avahi_->start(problem)) << problem;
        bus_ = std::make_unique<SystemBus>(avahi_->busAddress());
    }
    void TearDown() override {
        // The variable goes before the bus it names is ended.
        bus_.reset();
        avahi_.reset();
    }

    std::unique_ptr<PrivateAvahi> avahi_;
    std::unique_ptr<SystemBus> bus_;
};

TEST_F(LocalAnnouncement, AnnouncesWithdrawsAndTakesAFreeNameOnACollision) {
    std::vector<std::string> notes;
    auto announcer =
        std::make_unique<platform::AvahiAnnouncer>([&](const std::string& line) { notes.push_back(line); });
    platform::ServiceAnnouncement service{serviceType, "Anna's Mac", 47123, {{"id", "0123456789abcdef"}, {"host", "anna.local"}}};
    announcer->announce(service);
    // Publishing takes a while, so the browser is asked repeatedly until the name shows up or the
    // limit is reached.
    auto seen = avahi_->browseUntil(serviceType, 10, [](const auto& s) { return has(s, "Anna's Mac"); });
    ASSERT_EQ(seen.size(), 1u);
    // av0 is the one interface the private daemon's configuration allows.
    EXPECT_EQ(seen[0].interface, "av0");
    EXPECT_EQ(seen[0].type, serviceType);
    EXPECT_EQ(seen[0].port, "47123");
    EXPECT_EQ(seen[0].text, (std::vector<std::string>{"id=0123456789abcdef", "host=anna.local"}));
    EXPECT_EQ(announcer->current(), service);

    // A second host of the same name gets Avahi's next free one.
    auto second = std::make_unique<platform::AvahiAnnouncer>(nullptr);
    service.port = 47124;
    second->announce(service);
    seen = avahi_->browseUntil(serviceType, 10, [](const auto& s) { return has(s, "Anna's Mac #2"); });
    EXPECT_TRUE(has(seen, "Anna's Mac #2") && has(seen, "Anna's Mac")) << seen.size();

    // One announcer withdraws and lives on, the other is destroyed: either way its service must
    // vanish from the network.
    announcer->withdraw();
    second.reset();
    seen = avahi_->browseUntil(serviceType, 10, [](const auto& s) { return s.empty(); });
    EXPECT_TRUE(seen.empty()) << seen.front().name;
    EXPECT_FALSE(announcer->current());
    EXPECT_TRUE(notes.empty()) << notes.front();
}

TEST_F(LocalAnnouncement, ADaemonThatComesBackGetsTheAnnouncementAgain) {
    std::vector<std::string> notes;
    std::mutex noted;
    // The mutex guards notes between this callback and the comparison at the end. That final lock
    // is declared after the announcer, so it is released before the announcer's destructor runs
    // and a late note cannot block on it.
    platform::AvahiAnnouncer announcer([&](const std::string& line) {
        std::lock_guard lock(noted);
        notes.push_back(line);
    });
    announcer.announce({serviceType, "Anna's Mac", 47125, {{"id", "0123456789abcdef"}}});
    // The service has to be seen before the restart, or finding it later would not show that it
    // was announced a second time.
    ASSERT_TRUE(has(avahi_->browseUntil(serviceType, 10, [](const auto& s) { return !s.empty(); }), "Anna's Mac"));
    std::string problem;
    ASSERT_TRUE(avahi_->restartDaemon(problem)) << problem;
    // The old daemon has ended by now and the test calls announce no more, so what is found here
    // was handed to the new daemon by the announcer itself.
    const auto seen = avahi_->browseUntil(serviceType, 10, [](const auto& s) { return !s.empty(); });
    EXPECT_TRUE(has(seen, "Anna's Mac"));
    std::lock_guard lock(noted);
    EXPECT_EQ(notes, std::vector<std::string>{"announcement on the local network: no Avahi daemon runs now; the host "
                                              "is announced once one does"});
}

TEST_F(LocalAnnouncement, TheHostIsAnnouncedWhileItRuns) {
    tessary_test::ScratchFolder home;
    std::filesystem::create_directories(home / "config" / "Merisk");
    // Turns the announcement on, written before the host starts so that it finds the setting in
    // its home folder.
    tessary_test::writeText(home / "config" / "Merisk" / "defaults.json", "{\"announceOnNetwork\": true}\n");
    const std::string port = tessary_test::freeUdpPort();
    tessary_test::HostProcess host({"--store-dir", (home / "store").string(), "--port", port}, home.path(),
                                   {{"DBUS_SYSTEM_BUS_ADDRESS", avahi_->busAddress()}});
    ASSERT_TRUE(host.waitForOutput("listening on UDP " + port + "\n", 20)) << host.output();
    std::smatch said;
    // A match result points into the searched string, so the output is kept in a variable that
    // lives as long as said is used.
    const std::string output = host.output();
    ASSERT_TRUE(std::regex_search(output, said, std::regex("announcement on the local network: on, as \"([^\"]*)\"")))
        << output;

    const auto seen = avahi_->browseUntil(serviceType, 10, [&](const auto& s) { return !s.empty(); });
    ASSERT_EQ(seen.size(), 1u) << host.output();
    EXPECT_EQ(seen[0].port, port);
    ASSERT_EQ(seen[0].text.size(), 2u);
    // The id must be exactly 16 lowercase hexadecimal digits, since regex_match covers the whole
    // item.
    EXPECT_TRUE(std::regex_match(seen[0].text[0], std::regex("id=[0-9a-f]{16}"))) << seen[0].text[0];
    // The name the host printed between the quotes must be the one it put into the announcement.
    EXPECT_EQ(seen[0].text[1], "host=" + said[1].str());
    // The host is named as the daemon answers to it, which a phone resolves.
    EXPECT_EQ(said[1].str(), "tessary-test.local");

    // The announcement ends with the host.
    host.sendSignal(SIGTERM);
    // Exit code 0 shows that the host shut down by itself on SIGTERM. The Avahi daemon is still
    // running, so the empty list that follows means the service is gone, not the daemon.
    EXPECT_EQ(host.wait(20), 0) << host.output();
    EXPECT_TRUE(avahi_->browseUntil(serviceType, 10, [](const auto& s) { return s.empty(); }).empty());
}

TEST_F(LocalAnnouncement, ThePairingLinkCarriesAvahisHostName) {
    // Asked from the test process, which finds the private bus through bus_; the host process
    // below gets the address in its own environment.
    EXPECT_EQ(platform::avahiHostName(), std::optional<std::string>("tessary-test.local"));
    tessary_test::ScratchFolder home;
    tessary_test::HostProcess pairing({"--store-dir", (home / "store").string(), "--pair", "--no-window"}, home.path(),
                                      {{"DBUS_SYSTEM_BUS_ADDRESS", avahi_->busAddress()}});
    ASSERT_TRUE(pairing.waitForOutput("Waiting for the device", 20)) << pairing.output();
    // The ampersands on both sides make sure the host name is the complete value, with nothing
    // before or after it.
    EXPECT_NE(pairing.output().find("&a=tessary-test.local&"), std::string::npos) << pairing.output();
    pairing.sendSignal(SIGTERM);
    pairing.wait(20);
}

}  // namespace
