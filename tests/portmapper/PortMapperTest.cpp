/*
 * Drives a PortMapper through opening, renewing and closing a router port over NAT-PMP, against a
 * scripted fake router and a virtual clock. A test sets the wish in the defaults or through the
 * host options, calls apply and runs the dispatcher until idle; then it compares the requests the
 * router received, the mapped endpoint and the log. Renewals and retries come when a test advances
 * the clock, and one test holds the exchanges back to choose their order. The gateway is set
 * through the environment and static options, which outlive a test, so the fixture resets them
 * before and after each one.
 */
#include "Platform/Store/Defaults.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Reach/PortMapper.hpp"
#include "Vorlane/main/HostOptions.hpp"
#include "tests/reach2/FakeRouter.hpp"
#include "tests/support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using reach2_test::FakeRouter;
using Script = FakeRouter::Script;

// 7810 is 0x1E82, the byte pair that shows up in the requests on the wire.
constexpr std::uint16_t hostPort = 7810;

template <typename Edit>
Script scripted(Edit edit) {
    Script script;
    edit(script);
    return script;
}
// Values are passed in parentheses because the preprocessor splits arguments at commas within
// braces: the four numbers of an address would otherwise count as several arguments.
#define SCRIPT(field, value) scripted([](Script& s) { s.field = value; })

class PortMapperTest : public ::testing::Test {
protected:
    // The mapper is a member and so is built before this runs. The tests count on the gateway
    // being looked up at an exchange and not when the mapper is made.
    void SetUp() override {
        // Copied into a string at once, since the pointer from getenv may not survive the setenv
        // below.
        if (const char* before = std::getenv("TESSARY_GATEWAY")) savedGateway_ = before;
        ::setenv("TESSARY_GATEWAY", router.address().c_str(), 1);
        HostOptions().reset();
    }
    void TearDown() override {
        HostOptions().reset();
        // An empty optional means the variable was not set at all, which differs from set but
        // empty, so it is removed again.
        if (savedGateway_) ::setenv("TESSARY_GATEWAY", savedGateway_->c_str(), 1);
        else ::unsetenv("TESSARY_GATEWAY");
    }

    // Within the fixture this name hides vorlane::HostOptions, hence the full names inside. Those
    // options are static and would carry over into the next test.
    struct HostOptions {
        void reset() {
            vorlane::HostOptions::forceRouterPort = false;
            vorlane::HostOptions::natpmpGateway.reset();
        }
    };

    // The default has to be set before apply, which acts on the wish as it stands then.
    void want(bool on) {
        defaults.set("openRouterPort", on);
        mapper->apply();
    }
    // Runs the exchanges (they block on the router for real) and settles them.
    void drive() { dispatcher.runUntilIdle(); }

    FakeRouter router;
    platform::VirtualDispatcher dispatcher;
    platform::MemoryDefaults defaults;
    // Built from the dispatcher and the defaults, so it is declared after both and destroyed
    // before them.
    std::shared_ptr<vorlane::PortMapper> mapper = vorlane::PortMapper::make(hostPort, dispatcher, &defaults);
    tessary_test::LogCapture log;
    std::optional<std::string> savedGateway_;
};

TEST_F(PortMapperTest, SettleTable) {
    struct Case {
        const char* name;
        Script script;
        bool gatewayOption;
        std::optional<ostrel::OutsideEndpoint> mapped;
        std::string line;
    };
    // A private or carrier NAT address of the router counts as no mapping, except when the gateway
    // was given through the option: then the same private address is accepted.
    const Case cases[] = {
        {"same port", {}, false, ostrel::OutsideEndpoint{"203.0.113.5", hostPort},
         "router port: the router keeps a port open for this Mac (the same number)"},
        {"another port", SCRIPT(externalPort, (40000)), false, ostrel::OutsideEndpoint{"203.0.113.5", 40000},
         "router port: the router keeps a port open for this Mac (another number)"},
        {"answers on the third try", SCRIPT(silentFor, (2)), false, ostrel::OutsideEndpoint{"203.0.113.5", hostPort},
         "router port: the router keeps a port open for this Mac (the same number)"},
        {"private outside address", SCRIPT(outside, (std::array<std::uint8_t, 4>{10, 0, 0, 2})), false, std::nullopt,
         "router port: the router opened a port but its own address is not of the internet (another router in "
         "front of it): of no use"},
        {"carrier NAT outside address", SCRIPT(outside, (std::array<std::uint8_t, 4>{100, 64, 1, 1})), false, std::nullopt,
         "router port: the router opened a port but its own address is not of the internet (another router in "
         "front of it): of no use"},
        {"private address through the option", SCRIPT(outside, (std::array<std::uint8_t, 4>{10, 0, 0, 2})), true,
         ostrel::OutsideEndpoint{"10.0.0.2", hostPort},
         "router port: the router keeps a port open for this Mac (the same number)"},
        {"refusal", SCRIPT(resultCode, (2)), false, std::nullopt, "router port: the router refused to open a port (code 2)"},
        {"silent", SCRIPT(silent, (true)), false, std::nullopt,
         "router port: the router does not answer requests to open a port (NAT-PMP)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        router.setScript(c.script);
        if (c.gatewayOption) vorlane::HostOptions::natpmpGateway = router.address();
        else vorlane::HostOptions::natpmpGateway.reset();
        // A new mapper for each case, so that no mapping or earlier wish carries over from the
        // case before.
        auto fresh = vorlane::PortMapper::make(hostPort, dispatcher, &defaults);
        defaults.set("openRouterPort", true);
        fresh->apply();
        drive();
        EXPECT_EQ(fresh->mapped(), c.mapped);
        // taken() also empties the log, so each case must add exactly one line.
        EXPECT_EQ(log.taken(), std::vector<std::string>{c.line});
        // True after a refusal or silence too: without a mapping, a later try is still due.
        EXPECT_TRUE(fresh->isRenewing());
    }
    // Three tries of the mapping request for the case that answered on the third.
    EXPECT_GE(router.mappingRequests().size(), 3u);
}

TEST_F(PortMapperTest, RequestsOnTheWire) {
    want(true);
    drive();
    ASSERT_EQ(router.requests().size(), 2u);
    // Version 0, operation 1 (map UDP), two reserved bytes, the inner port, the suggested outer
    // port, then the lifetime in four bytes: 0x0E10 is 3600 seconds.
    EXPECT_EQ(router.requests()[0], (std::vector<std::uint8_t>{0, 1, 0, 0, 0x1E, 0x82, 0x1E, 0x82, 0, 0, 0x0E, 0x10}));
    // Operation 0 asks for the router's outside address. It follows the mapping request, and
    // mapped needs both answers.
    EXPECT_EQ(router.requests()[1], (std::vector<std::uint8_t>{0, 0}));

    // A close suggests external port 0 with lifetime 0.
    want(false);
    drive();
    ASSERT_EQ(router.requests().size(), 3u);
    EXPECT_EQ(router.requests()[2], (std::vector<std::uint8_t>{0, 1, 0, 0, 0x1E, 0x82, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(mapper->mapped(), std::nullopt);
    EXPECT_EQ(log.taken().back(), "router port: the router closed the port");
}

TEST_F(PortMapperTest, WishChanges) {
    // Never wanted: nothing sent, nothing logged.
    mapper->apply();
    drive();
    EXPECT_TRUE(router.requests().empty());
    EXPECT_TRUE(log.taken().empty());

    // Off with nothing held sends nothing.
    want(false);
    drive();
    EXPECT_TRUE(router.requests().empty());

    // On twice: one exchange.
    want(true);
    want(true);
    drive();
    EXPECT_EQ(router.mappingRequests().size(), 1u);
    EXPECT_EQ(log.taken().size(), 1u);

    // Forced, turning the default off closes nothing.
    vorlane::HostOptions::forceRouterPort = true;
    want(false);
    drive();
    // A close is a mapping request with lifetime 0 and would have raised this count to 2.
    EXPECT_EQ(router.mappingRequests().size(), 1u);
    EXPECT_TRUE(mapper->mapped());
}

TEST_F(PortMapperTest, OffWhileOpeningEndsWithoutAMapping) {
    // The opening's answer arrives after the wish went away: it must not
    // leave a mapping behind, on the router or in `mapped`.
    want(true);
    want(false);
    drive();
    EXPECT_EQ(mapper->mapped(), std::nullopt);
    const auto mappings = router.mappingRequests();
    ASSERT_EQ(mappings.size(), 2u);
    // Byte 11 is the low byte of the lifetime; an opening for 3600 seconds has 0x10 there.
    EXPECT_EQ(mappings.back()[11], 0);  // lifetime 0: closed
    EXPECT_FALSE(mapper->isRenewing());

    // Off, then on again before anything answered: only the last exchange counts.
    want(true);
    drive();
    // The port is open by now. Both wishes change before anything runs, so a close and a new
    // opening are under way together.
    want(false);
    want(true);
    drive();
    EXPECT_EQ(mapper->mapped(), (ostrel::OutsideEndpoint{"203.0.113.5", hostPort}));
    EXPECT_TRUE(mapper->isRenewing());
}

// Holds the exchanges until the test runs them, in the order it chooses.
class HeldExchanges final : public platform::Executor {
public:
    explicit HeldExchanges(const platform::Clock& clock) : clock_(clock) {}
    void post(platform::Task task) override { tasks.push_back(std::move(task)); }
    // Drops the delay: a held task runs when the test calls it, whatever the clock says.
    std::shared_ptr<platform::Scheduled> postAfter(double, platform::Task task) override {
        post(std::move(task));
        return std::make_shared<platform::Scheduled>();
    }
    bool isCurrent() const override { return false; }
    const platform::Clock& clock() const override { return clock_; }
    std::vector<platform::Task> tasks;

private:
    const platform::Clock& clock_;
};

TEST_F(PortMapperTest, AnAnswerOfASupersededExchangeIsDropped) {
    HeldExchanges held(dispatcher.clock());
    auto ordered = vorlane::PortMapper::make(hostPort, dispatcher, &defaults, &held);
    defaults.set("openRouterPort", true);
    ordered->apply();
    // Runs the first opening but leaves it in the list, so the close becomes tasks[1] and the new
    // opening tasks[2].
    held.tasks.front()();
    drive();
    ASSERT_TRUE(ordered->mapped());
    // Takes away the line of the first opening, so that the last check sees the second one alone.
    log.taken();

    // Off, then on again; the close's answer comes in after the new opening's.
    defaults.set("openRouterPort", false);
    ordered->apply();
    defaults.set("openRouterPort", true);
    ordered->apply();
    ASSERT_EQ(held.tasks.size(), 3u);
    held.tasks[2]();
    // The close finishes last. If its answer counted, mapped would be empty and a line about the
    // closed port would follow.
    held.tasks[1]();
    drive();
    EXPECT_EQ(ordered->mapped(), (ostrel::OutsideEndpoint{"203.0.113.5", hostPort}));
    EXPECT_EQ(log.taken(), std::vector<std::string>{
                               "router port: the router keeps a port open for this Mac (the same number)"});
}

TEST_F(PortMapperTest, RenewsAtHalfTheGrantedLifetime) {
    router.setScript(SCRIPT(grantedLifetime, (120)));
    int changes = 0;
    mapper->onChange = [&] { ++changes; };
    want(true);
    drive();
    EXPECT_EQ(router.mappingRequests().size(), 1u);
    // Half of the granted 120 seconds is 60, so nothing may go out at 59.5, and the next half
    // second brings the renewal.
    dispatcher.advance(59.5);
    EXPECT_EQ(router.mappingRequests().size(), 1u);
    dispatcher.advance(0.5);
    drive();
    EXPECT_EQ(router.mappingRequests().size(), 2u);
    // A renewal with the same answer logs again but changes nothing.
    EXPECT_EQ(log.taken().size(), 2u);
    EXPECT_EQ(changes, 1);
}

TEST_F(PortMapperTest, WithoutAMappingTriesAgainLater) {
    router.setScript(SCRIPT(silent, (true)));
    want(true);
    drive();
    // The unanswered tries are several requests, so the count is remembered and not assumed.
    const auto first = router.requests().size();
    dispatcher.advance(vorlane::PortMapper::retryWithoutMapping - 1);
    EXPECT_EQ(router.requests().size(), first);
    // The router answers from here on, before the retry falls due one second later.
    router.setScript({});
    dispatcher.advance(1);
    drive();
    EXPECT_EQ(mapper->mapped(), (ostrel::OutsideEndpoint{"203.0.113.5", hostPort}));
}

TEST_F(PortMapperTest, MapsAgainWhenTheRouterRestarted) {
    // The epoch falls between the mapping and the address reply: the router
    // restarted and lost the mapping it had just granted.
    router.setScript(SCRIPT(epochs, (std::vector<std::uint32_t>{5000, 3, 4, 5})));
    want(true);
    drive();
    EXPECT_EQ(router.mappingRequests().size(), 2u);
    EXPECT_EQ(mapper->mapped(), (ostrel::OutsideEndpoint{"203.0.113.5", hostPort}));
}

TEST_F(PortMapperTest, NoGateway) {
    ::setenv("TESSARY_GATEWAY", "none", 1);
    want(true);
    drive();
    EXPECT_EQ(log.taken(), std::vector<std::string>{"router port: no router found"});
    EXPECT_EQ(mapper->mapped(), std::nullopt);
    EXPECT_TRUE(mapper->isRenewing());
}

}  // namespace
