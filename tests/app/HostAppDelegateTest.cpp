/*
 * Runs HostAppDelegate against a fake interface and a virtual dispatcher, so that menu choices,
 * retries and the end of sessions are checked without windows or real waiting. launch() fills the
 * setup from the fixture's members, which the tests then change or inspect. Work posted to the
 * dispatcher runs only in runUntilIdle() or advance(), so a test has to call one of them between
 * an action and the check of its posted effects. Results are read from the fake interface, the
 * store, the defaults, the logs and the delegate's server.
 */
#include "Ostrel/Pairing/PairingOffer.hpp"
#include "Platform/Desktop/Login.hpp"
#include "Vorlane/App/HostAppDelegate.hpp"
#include "tests/server/ServerFixture.hpp"
#include "tests/support/FakeAppUi.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

using tessary_test::FakeAppUi;
using tessary_test::FakeClient;

class HostAppDelegateTest : public tessary_test::ServerFixture {
protected:
    // Counts every server the delegate asks for, including those whose listener then fails, so the
    // count is the number of tries.
    std::shared_ptr<HostServer> makeAppServer() {
        HostServerSetup setup = serverSetup();
        ++serversMade;
        return HostServer::make(std::move(setup));
    }

    // Makes and launches a delegate, then runs the dispatcher until it is idle, so the outcome of
    // the first listener is known on return.
    std::shared_ptr<HostAppDelegate> launch(const std::function<void(HostAppSetup&)>& adjust = {}) {
        HostAppSetup setup;
        setup.store = &store;
        setup.identity = identity;
        setup.hostName = "Studio Mac";
        setup.port = port;
        setup.networkHostName = "studio.local";
        setup.dispatcher = &dispatcher;
        setup.defaults = &defaults;
        setup.agent = &agent;
        setup.mainApp = &mainApp;
        // Reads the field at each call, so a change after the launch is seen.
        setup.canCapture = [this] { return canCapture; };
        setup.canControl = [] { return true; };
        setup.makeServer = [this] { return makeAppServer(); };
        // Keeps the function the delegate hands over, so a test can ask later which server is
        // current. The returned handle only has to be non-null.
        setup.startRendezvous = [this](std::function<std::shared_ptr<HostServer>()> current) {
            ++rendezvousStarts;
            currentServer = std::move(current);
            return std::make_shared<int>(0);
        };
        // Comes last, so a test can replace anything set above.
        if (adjust) adjust(setup);
        auto delegate = HostAppDelegate::make(std::move(setup));
        delegate->launch(ui);
        dispatcher.runUntilIdle();
        return delegate;
    }

    // Trusts the client's key under `name` but sends nothing yet; admitTo() does that. It also
    // works after the launch, because the delegate runs on the same store.
    std::unique_ptr<FakeClient> connect(const std::string& name) {
        auto client = std::make_unique<FakeClient>(clientMachine, dispatcher.main(),
                                                   platform::Endpoint{*platform::IpAddress::parse("10.0.0.1"), port},
                                                   platform::crypto::x25519PublicKey(identity));
        store.trust(name, client->key.publicKey);
        return client;
    }
    // Sends the first message and returns the host's answer, or nothing if there was none. In
    // these tests display 0 gives the main session and display 2, used for keyboards, the control
    // session, so the two can exist side by side.
    std::optional<ostrel::ServerHello> admitTo(FakeClient& who, std::uint8_t display = 0) {
        who.sendInit(who.message1(hello(display)));
        dispatcher.runUntilIdle();
        return who.finish();
    }

    // The status is the second item of the menu; at() throws if the menu is shorter.
    std::string statusLine(const std::vector<MenuItem>& menu) { return menu.at(1).title; }
    // The real interface hands a pressed button to the app on MAIN.
    void pressOnMain(std::size_t button) {
        dispatcher.main().post([this, button] { ui.press(button); });
        dispatcher.runUntilIdle();
    }

    FakeAppUi ui;
    platform::SimulatedLoginItem agent;
    platform::SimulatedLoginItem mainApp;
    bool canCapture = true;
    int serversMade = 0;
    int rendezvousStarts = 0;
    std::function<std::shared_ptr<HostServer>()> currentServer;
};

TEST_F(HostAppDelegateTest, LaunchOpensTheSetupWindowOnlyWhenSomethingIsMissing) {
    {
        auto delegate = launch();
        ASSERT_TRUE(delegate->server());
        EXPECT_EQ(ui.setupWindows.size(), 1u);  // no device paired
        EXPECT_EQ(logs.count("setup: something is missing; the setup window opens"), 1);
        ASSERT_TRUE(ui.setupWindows[0]->content);
        // The third step is the pairing of a device, still open because the store has none.
        EXPECT_FALSE(ui.setupWindows[0]->content->steps[2].done);
    }
    store.trust("Phone", platform::Bytes(32, 7));
    // The fake is replaced only after the delegate that used it has gone with its block, which
    // gives the next launch empty records.
    ui = FakeAppUi{};
    {
        auto delegate = launch();
        EXPECT_TRUE(ui.setupWindows.empty());
        // The logs run on across launches: the one line is from the first, and the second added
        // none.
        EXPECT_EQ(logs.count("setup: something is missing"), 1);
    }
    // Without a tray the window is the app's face, and carries the menu.
    ui = FakeAppUi{};
    // A device is still trusted, so the missing tray is the only reason left for the window.
    ui.tray = false;
    auto delegate = launch();
    ASSERT_EQ(ui.setupWindows.size(), 1u);
    ASSERT_TRUE(ui.setupWindows[0]->events.menu);
    EXPECT_EQ(ui.setupWindows[0]->events.menu(), delegate->menu());
    // Without a tray nothing else would show the app, so closing the window quits it, once the
    // dispatcher has run.
    ui.setupWindows[0]->events.closed();
    dispatcher.runUntilIdle();
    EXPECT_EQ(ui.quits, 1);
}

TEST_F(HostAppDelegateTest, ATrayThatComesAfterTheLaunchTakesTheMenuAndTheWindowNoLongerQuits) {
    store.trust("Phone", platform::Bytes(32, 7));
    ui.tray = false;
    auto delegate = launch();
    ASSERT_EQ(ui.setupWindows.size(), 1u);
    // No menu is handed to the interface until there is a tray to hold it.
    EXPECT_FALSE(ui.menuBuilder);
    ASSERT_TRUE(ui.trayArrival) << "the app does not wait for a tray";

    ui.trayArrives();
    ASSERT_TRUE(ui.menuBuilder);
    EXPECT_EQ(ui.menuBuilder(), delegate->menu());
    EXPECT_EQ(logs.count("setup: a tray is there now; the menu is in it"), 1);
    // The status item holds the menu now: closing the window keeps the app.
    ui.setupWindows[0]->events.closed();
    dispatcher.runUntilIdle();
    // The same closing ended the app in the test before, where no tray had come.
    EXPECT_EQ(ui.quits, 0);
}

TEST_F(HostAppDelegateTest, AListenerThatFailsIsTriedAgainWhileTheMenuShowsWhy) {
    // Another host holds the port.
    auto other = hostMachine.makeListener(port);
    // The other listener has to be running before the launch, or the delegate would get the port.
    other->start(dispatcher.main());
    dispatcher.runUntilIdle();

    auto delegate = launch();
    EXPECT_FALSE(delegate->server());
    EXPECT_EQ(statusLine(ui.openMenu()), "Port 7810 is not available. Is another host running?");
    EXPECT_EQ(serversMade, 1);
    // Goes just past five seconds, which brings one more try. The port is still taken, so the
    // server count rises to 2 and the message stays.
    dispatcher.advance(5.1);
    EXPECT_EQ(serversMade, 2);
    EXPECT_EQ(statusLine(ui.openMenu()), "Port 7810 is not available. Is another host running?");

    other->cancel();
    other.reset();
    // Long enough for the next try, which finds the port free. The count ends at 3: one at launch,
    // one after the first wait and this one. A listener that works is not replaced.
    dispatcher.advance(10.1);
    EXPECT_EQ(serversMade, 3);
    ASSERT_TRUE(delegate->server());
    EXPECT_EQ(statusLine(ui.openMenu()), "Ready. No device connected.");
    EXPECT_EQ(delegate->server()->listenerState(), platform::ListenerState::ready);
    // The rendezvous agent was made once, with the first server, and finds the
    // server of the moment.
    EXPECT_EQ(rendezvousStarts, 1);
    ASSERT_TRUE(currentServer);
    EXPECT_EQ(currentServer(), delegate->server());
}

// Covers both ways a device can go, through the file and through the menu, each with a main
// session and a control session open.
TEST_F(HostAppDelegateTest, ForgettingDevicesEndsTheirSessionsWhoeverRemovesThem) {
    auto phone = connect("Phone");
    auto pad = connect("iPad");
    auto keyboard = connect("Keyboard");
    auto delegate = launch();
    ASSERT_TRUE(admitTo(*phone));
    ASSERT_TRUE(admitTo(*keyboard, 2));
    ASSERT_TRUE(delegate->server()->session());
    // The status names the device of the main session, not the keyboard that is connected too.
    EXPECT_EQ(statusLine(ui.openMenu()), "Phone is connected");

    // Another process ("--forget-devices", or a second copy's menu) takes
    // both out of the file: the running host ends their sessions within a second.
    HostStore other(folder.path() / "store", storeSetup());
    // The second store object works on the same folder, so the running host can learn of the
    // removal only from the file. A device is identified by its public key in base64.
    other.removeTrustedDevice(platform::crypto::base64Encode(phone->key.publicKey));
    other.removeTrustedDevice(platform::crypto::base64Encode(keyboard->key.publicKey));
    // Just over the second within which the host has to notice.
    dispatcher.advance(1.1);
    EXPECT_FALSE(delegate->server()->session());
    EXPECT_FALSE(delegate->server()->controlSession());
    // Two sessions have ended, but this line is logged once.
    EXPECT_EQ(logs.count("ending session: the device was forgotten"), 1);

    // From the menu: a confirmation first, then the sessions end at once,
    // keyboard use included.
    auto otherKeyboard = connect("Other keyboard");
    // These two are still trusted, as only the keys of the phone and the first keyboard were
    // removed.
    ASSERT_TRUE(admitTo(*pad));
    ASSERT_TRUE(admitTo(*otherKeyboard, 2));
    ASSERT_TRUE(delegate->server()->session());
    ASSERT_TRUE(delegate->server()->controlSession());
    ASSERT_TRUE(ui.choose("Forget All Devices\u2026"));
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].alert.message, "Forget all paired devices?");
    EXPECT_EQ(ui.alerts[0].alert.buttons, (std::vector<std::string>{"Forget All", "Cancel"}));
    // Buttons are pressed by their index in the list above: 1 is "Cancel", which leaves the
    // sessions alone, and 0 is "Forget All".
    ui.press(1);
    EXPECT_TRUE(delegate->server()->session());
    ASSERT_TRUE(ui.choose("Forget All Devices\u2026"));
    pressOnMain(0);
    EXPECT_FALSE(delegate->server()->session());
    EXPECT_FALSE(delegate->server()->controlSession());
    EXPECT_EQ(logs.count("ending session: devices were forgotten"), 1);
    EXPECT_TRUE(store.pairedDevices().devices.empty());
}

TEST_F(HostAppDelegateTest, ForgettingOneDeviceAsksAndLogs) {
    auto phone = connect("Phone");
    auto delegate = launch();
    ASSERT_TRUE(admitTo(*phone));
    ASSERT_TRUE(ui.choose("Forget This Device\u2026"));
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].alert.message, "Forget Phone?");
    EXPECT_TRUE(ui.alerts[0].alert.warning);
    pressOnMain(0);
    EXPECT_FALSE(delegate->server()->session());
    EXPECT_EQ(logs.count("forgot the paired device \"Phone\""), 1);
    // A stale item of a device already gone does nothing, without an alert.
    MenuItem stale;
    stale.action = MenuAction::forgetDevice;
    stale.representedObject = platform::crypto::base64Encode(phone->key.publicKey);
    delegate->choose(stale);
    // The empty list also shows that the alert answered above is gone.
    EXPECT_TRUE(ui.alerts.empty());
}

TEST_F(HostAppDelegateTest, SwitchesWriteTheirDefaults) {
    auto delegate = launch();
    struct Case {
        const char* title;
        const char* key;
        std::optional<bool> afterFirst;
        std::optional<bool> afterSecond;
    };
    // The first choice stores the opposite of what holds while nothing is stored, the second turns
    // it back. The first two switches are on when unset, so they go to false and then true; the
    // other three are off and go to true and then false.
    const Case cases[] = {
        {"Share Clipboard", "shareClipboard", false, true},
        {"Take a Client's Microphone Only While an App Records", "microphoneOnDemand", false, true},
        {"Announce This Mac on the Local Network", "announceOnNetwork", true, false},
        {"Ask the Router to Keep a Port Open (NAT-PMP)", "openRouterPort", true, false},
        {"Never Let This Mac Sleep by Itself", "keepAwakeAlways", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(ui.choose(c.title));
        EXPECT_EQ(defaults.boolValue(c.key), c.afterFirst);
        // The menu is opened anew, because the tick is set when the menu is built.
        EXPECT_EQ(FakeAppUi::find(ui.openMenu(), c.title)->ticked, *c.afterFirst);
        ASSERT_TRUE(ui.choose(c.title));
        EXPECT_EQ(defaults.boolValue(c.key), c.afterSecond);
    }
    // One choice among several, so it is stored as a string and not as a switch.
    ASSERT_TRUE(ui.choose("Leave Unchanged"));
    EXPECT_EQ(defaults.stringValue("soundOutputDuringSession"), "unchanged");
    EXPECT_TRUE(FakeAppUi::find(ui.openMenu(), "Leave Unchanged")->ticked);

    ASSERT_TRUE(ui.choose("Start at Login"));
    EXPECT_EQ(agent.status(), platform::LoginItemStatus::enabled);
    EXPECT_TRUE(FakeAppUi::find(ui.openMenu(), "Start at Login")->ticked);
    // The item is enabled by now, so the next choice tries to turn it off; the failure must reach
    // the user as an alert.
    agent.setFailure(std::make_error_code(std::errc::permission_denied));
    ASSERT_TRUE(ui.choose("Start at Login"));
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].alert.message, "Start at Login could not be changed.");
}

TEST_F(HostAppDelegateTest, TheMicrophoneInstallShowsOnlyAFailure) {
    // Holds the completion, so the test decides when and how the installation ends. The locals are
    // captured by reference and declared before the delegate, so they outlive it.
    std::function<void(std::optional<std::string>)> pending;
    bool installed = false;
    auto delegate = launch([&](HostAppSetup& setup) {
        setup.microphoneDriver = [&] { return HostAppSetup::MicrophoneDriverState{installed, false}; };
        setup.installMicrophone = [&](std::function<void(std::optional<std::string>)> completion) {
            pending = std::move(completion);
        };
    });
    ASSERT_TRUE(ui.choose("Install Tessary Microphone\u2026"));
    ASSERT_TRUE(pending);
    pending(std::nullopt);  // installed, or the user cancelled
    EXPECT_TRUE(ui.alerts.empty());
    // Choosing again hands over a new completion, which replaces the one already used.
    ASSERT_TRUE(ui.choose("Install Tessary Microphone\u2026"));
    pending(std::string("The Tessary Microphone could not be installed."));
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].alert.message, "The Tessary Microphone could not be installed.");
    EXPECT_EQ(ui.alerts[0].alert.informativeText, "Try again from the Tessary Host menu.");
    // The driver's state is asked for again when the menu opens, so the item changes its title and
    // is disabled without a new launch.
    installed = true;
    EXPECT_FALSE(FakeAppUi::find(ui.openMenu(), "Tessary Microphone: Installed")->enabled);
}

TEST_F(HostAppDelegateTest, PairNewDeviceTwiceReplacesTheOffer) {
    auto delegate = launch();
    ASSERT_TRUE(ui.choose("Pair New Device\u2026"));
    ASSERT_EQ(ui.pairingWindows.size(), 1u);
    const auto first = store.pendingPairing();
    ASSERT_TRUE(first);
    const std::string firstText = delegate->pairingWindow()->model().pairingText();
    // Reading the drawn code back proves that the picture and the text carry the same offer.
    EXPECT_EQ(platform::image::readQrCode(ui.pairingWindows[0]->code), firstText);
    const auto offer = ostrel::PairingOffer::fromString(firstText);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->hostName, "Studio Mac");
    EXPECT_EQ(offer->address, "studio.local");

    ASSERT_TRUE(ui.choose("Pair New Device\u2026"));
    dispatcher.runUntilIdle();
    ASSERT_EQ(ui.pairingWindows.size(), 2u);
    EXPECT_TRUE(ui.pairingWindows[0]->closed);
    // The first window has closed and the dispatcher has run by now, and that closing must not
    // have removed the new offer.
    const auto second = store.pendingPairing();
    ASSERT_TRUE(second);
    EXPECT_NE(second->secret, first->secret);
    ASSERT_TRUE(delegate->pairingWindow());
    EXPECT_NE(delegate->pairingWindow()->model().pairingText(), firstText);

    // Closing the window withdraws the offer: nothing is left pending in the store.
    ui.pairingWindows[1]->events.closed();
    dispatcher.runUntilIdle();
    EXPECT_FALSE(delegate->pairingWindow());
    EXPECT_FALSE(store.pendingPairing());
}

}  // namespace
}  // namespace vorlane
