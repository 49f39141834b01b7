/*
 * Tests the pairing window in two layers. The model tests pass times, device lists and the offer's
 * presence straight to refresh() and check the returned effect and the text. The controller tests
 * run a real HostStore in a scratch folder with a fake UI and virtual time, and a second store on
 * the same folder plays another process. Store and controller must share the dispatcher's time, or
 * the countdown and the offer's expiry would drift apart.
 */
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/App/PairingWindowController.hpp"
#include "Vorlane/App/PairingWindowModel.hpp"
#include "tests/support/FakeAppUi.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(PairingWindowModel, CountsDownAndEndsTheOfferAtExpiry) {
    EXPECT_EQ(PairingWindowModel::countdown(300), "Expires in 5:00");
    EXPECT_EQ(PairingWindowModel::countdown(61), "Expires in 1:01");
    EXPECT_EQ(PairingWindowModel::countdown(9), "Expires in 0:09");

    // The offer starts at 1000 and lasts 300 seconds, so it ends at 1300.
    PairingWindowModel model("Studio", {}, "tessary://pair?x", 1000);
    EXPECT_EQ(model.heading(), "Pair a device with Studio");
    EXPECT_EQ(model.refresh(1000, {}, true), PairingWindowModel::Effect::none);
    EXPECT_EQ(model.statusText(), "Expires in 5:00");
    EXPECT_EQ(model.refresh(1000.2, {}, true), PairingWindowModel::Effect::none);
    EXPECT_EQ(model.statusText(), "Expires in 5:00");  // rounded up
    // 60.5 seconds are left, which round up to 61 and show as 1:01.
    EXPECT_EQ(model.refresh(1239.5, {}, true), PairingWindowModel::Effect::none);
    EXPECT_EQ(model.statusText(), "Expires in 1:01");
    // The end itself already counts as expired: at exactly 1300 the effect is endOffer, not a last
    // "0:00".
    EXPECT_EQ(model.refresh(1300, {}, true), PairingWindowModel::Effect::endOffer);
    EXPECT_EQ(model.statusText(), PairingWindowModel::expiredText);
    EXPECT_FALSE(model.statusIsOrdinary());
    EXPECT_TRUE(model.finished());
    // Nothing moves after the end; copying and closing do nothing more.
    EXPECT_EQ(model.refresh(1301, {{"Late", "K", 1}}, true), PairingWindowModel::Effect::none);
    EXPECT_FALSE(model.copy());
    EXPECT_EQ(model.copyTitle(), "Copy Pairing Text");
    EXPECT_EQ(model.closed(), PairingWindowModel::Effect::none);
}

TEST(PairingWindowModel, AnOfferGoneEarlyShowsTheExpiry) {
    PairingWindowModel model("Studio", {}, "link", 1000);
    // The last argument says whether the offer still exists. With 290 seconds left on the
    // countdown, false alone is enough to end it.
    EXPECT_EQ(model.refresh(1010, {}, false), PairingWindowModel::Effect::endOffer);
    EXPECT_EQ(model.statusText(), PairingWindowModel::expiredText);
}

// A device counts as new when its key is not in the known list, or when a known key carries a
// different date. KEY1 going from 100 to 400 is therefore found, while a list that merely got
// shorter yields nothing.
TEST(PairingWindowModel, NewDeviceIsTheFirstUnknownKeyOrAKeyPairedAgain) {
    const std::vector<TrustedDevice> known = {{"Phone", "KEY1", 100}, {"iPad", "KEY2", 200}};
    struct Case {
        const char* what;
        std::vector<TrustedDevice> now;
        const char* named;  // nullptr: none
    };
    const Case cases[] = {
        {"unchanged", known, nullptr},
        {"one removed", {known[0]}, nullptr},
        {"two new at once: the first in file order", {known[0], {"Mac", "KEY3", 300}, {"Pad", "KEY4", 301}}, "Mac"},
        // The same key paired again gets a new date: it is this window's pairing.
        {"a known key paired again", {known[1], {"Phone again", "KEY1", 400}}, "Phone again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TrustedDevice* found = PairingWindowModel::newDevice(known, c.now);
        if (!c.named) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        // Must be an ASSERT, because the next line reads through the pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->name, c.named);
    }
    PairingWindowModel model("Studio", known, "link", 1000);
    EXPECT_EQ(model.refresh(1001, {{"Tablet", "KEY9", 1001}}, true), PairingWindowModel::Effect::closeSoon);
    EXPECT_EQ(model.statusText(), "Paired with Tablet.");
    EXPECT_TRUE(model.statusIsOrdinary());
    // After a successful pairing there is no offer left to withdraw, so closing asks for nothing.
    EXPECT_EQ(model.closed(), PairingWindowModel::Effect::none);
}

class PairingWindowControllerTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not the order used here. The folder and
    // dispatcher must stay declared above the store, because its constructor arguments use both.
    PairingWindowControllerTest() : store(folder.path(), storeSetup()) {}
    HostStoreSetup storeSetup() {
        HostStoreSetup setup;
        setup.clock = &dispatcher.manualClock();
        return setup;
    }
    // Begins an offer in the store and shows a window for it. The close handler is set before
    // show(), so a close cannot be missed, and the secret passed along ties the window to this one
    // offer.
    std::shared_ptr<PairingWindowController> open() {
        secret = store.beginPairing(PairingWindowModel::offerSeconds);
        auto controller = PairingWindowController::make(ui, dispatcher.main(), store, "Studio", {}, "tessary://pair?s",
                                                        secret);
        controller->onClose = [this] { ++closes; };
        controller->show();
        return controller;
    }
    bool offerOnDisk() { return std::filesystem::exists(folder / HostStore::pairingFile); }

    tessary_test::ScratchFolder folder;
    platform::VirtualDispatcher dispatcher;
    HostStore store;
    tessary_test::FakeAppUi ui;
    platform::Bytes secret;
    int closes = 0;
};

TEST_F(PairingWindowControllerTest, ADevicePairedByAnotherProcessClosesTheWindowTwoSecondsLater) {
    // Trusted before the window opens, so it is already known and must not be announced as the new
    // device.
    store.trust("Old Phone", platform::Bytes(32, 1));
    auto controller = open();
    auto& window = *ui.pairingWindows.at(0);
    EXPECT_TRUE(window.shown);
    EXPECT_EQ(window.statusText, "Expires in 5:00");

    // Another copy of the program (the running server) writes the new device.
    HostStore other(folder.path(), storeSetup());
    dispatcher.advance(10);
    other.trust("New iPad", platform::Bytes(32, 2));
    dispatcher.advance(0.5);
    EXPECT_EQ(window.statusText, "Paired with New iPad.");
    EXPECT_FALSE(window.closed);
    // The new device was noticed at 10.5, so closing is due at 12.5. This step stops at 12.4 with
    // the window still open, and the next one reaches 12.6.
    dispatcher.advance(1.9);
    EXPECT_FALSE(window.closed);
    dispatcher.advance(0.2);
    EXPECT_TRUE(window.closed);
    EXPECT_EQ(closes, 1);
    // The offer was used by the server; closing removed nothing of its own.
}

TEST_F(PairingWindowControllerTest, ClosingEarlyWithdrawsOnlyThisWindowsOffer) {
    {
        auto controller = open();
        EXPECT_TRUE(offerOnDisk());
        controller->close();
        // Lets work queued by close() run before the disk and the close count are checked.
        dispatcher.runUntilIdle();
        EXPECT_FALSE(offerOnDisk());
        EXPECT_EQ(closes, 1);
    }
    // Another process offers pairing after this window did: this window's
    // offer is void, and closing it leaves the other one alone.
    auto controller = open();
    HostStore other(folder.path(), storeSetup());
    // Both stores use the same pairing file, so this offer takes the place of the window's own,
    // whose secret then no longer matches.
    const auto theirs = other.beginPairing(300);
    dispatcher.advance(0.5);
    // This is the second window opened in the test, hence back() and not at(0).
    EXPECT_EQ(ui.pairingWindows.back()->statusText, PairingWindowModel::expiredText);
    controller->close();
    dispatcher.runUntilIdle();
    ASSERT_TRUE(offerOnDisk());
    // The file's presence alone would not show whose offer it holds, so the other process's secret
    // is checked too.
    EXPECT_TRUE(other.holdsPairing(theirs));
}

TEST_F(PairingWindowControllerTest, ExpiryEndsTheOfferAndCopyingIsConcealedUntilThen) {
    auto controller = open();
    auto& window = *ui.pairingWindows.at(0);
    window.events.copy();
    ASSERT_EQ(ui.copies.size(), 1u);
    EXPECT_EQ(ui.copies[0].text, "tessary://pair?s");
    EXPECT_TRUE(ui.copies[0].concealed);
    EXPECT_EQ(window.copyTitle, "Copied");

    dispatcher.advance(299);
    EXPECT_EQ(window.statusText, "Expires in 0:01");
    // Brings the total to 300.5 seconds, just past the end of the offer.
    dispatcher.advance(1.5);
    EXPECT_EQ(window.statusText, PairingWindowModel::expiredText);
    EXPECT_FALSE(offerOnDisk());
    // Unlike a successful pairing, expiry leaves the window open so that the user can read why it
    // ended.
    EXPECT_FALSE(window.closed);
    window.events.copy();
    // Still one copy: after expiry the button no longer puts the pairing text on the clipboard.
    EXPECT_EQ(ui.copies.size(), 1u);
}

}  // namespace
}  // namespace vorlane
