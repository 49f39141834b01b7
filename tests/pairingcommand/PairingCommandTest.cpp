/*
 * Runs the pairing command against a real HostStore in a scratch folder, with the clock, the wait,
 * the image viewer and the printing replaced by hooks. Each wait moves the manual clock on by half
 * a second and then calls the test's script, which plays the host: it trusts a device, ends the
 * offer or returns a signal at a chosen look. The tests then compare the exit status, the number
 * of looks, the files left behind and the printed text. The last test starts the real program
 * instead and sends it real signals.
 */
#include "Ostrel/Pairing/PairingOffer.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Platform/Codec/Image.hpp"
#include "Vorlane/main/PairingCommand.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace vorlane {
namespace {

namespace crypto = platform::crypto;
using tessary_test::modeOf;
using tessary_test::readText;

class PairingCommandTest : public ::testing::Test {
protected:
    tessary_test::ScratchFolder scratch;
    // The store gets a pointer to this clock, so the clock is declared first and destroyed after
    // it. The command gets the same clock, so both agree on when an offer runs out.
    platform::ManualClock clock{1'800'000'000.0};
    std::optional<HostStore> store;
    PairingCommandEnvironment environment;
    std::string output;
    // Counts the waits of one run. Tests that call run() again set it back to 0, since scripts act
    // on the look number.
    int looks = 0;
    // What happens at each look; returns the signal that arrives meanwhile.
    std::function<int(int look)> script;
    std::vector<std::filesystem::path> opened;
    bool viewerStarts = true;
    // Written with '=' because a default member initialiser cannot use parentheses, and braces
    // would give two bytes, 32 and 0x42, in place of 32 bytes.
    const platform::Bytes hostKey = platform::Bytes(32, 0x42);

    void SetUp() override {
        HostStoreSetup setup;
        setup.clock = &clock;
        store.emplace(scratch / "Host", setup);
        environment.clock = &clock;
        environment.address = "anna-mac.local";
        // Time moves before the script acts, so look 5 happens 2.5 seconds into the run. A result
        // of 0 means that no signal came.
        environment.waitForSignal = [this](double seconds) {
            EXPECT_EQ(seconds, 0.5);
            clock.advance(seconds);
            ++looks;
            return script ? script(looks) : 0;
        };
        // Mode and content are taken at the moment of opening, because the command removes the
        // image before it returns. An image that does not decode leaves imageText empty.
        environment.openImage = [this](const std::filesystem::path& image) {
            opened.push_back(image);
            imageModeWhenOpened = modeOf(image);
            const std::string png = readText(image);
            const auto decoded = platform::image::decodePng(platform::Bytes(png.begin(), png.end()));
            imageText = decoded ? platform::image::readQrCode(*decoded) : std::nullopt;
            return ImageViewerStart{viewerStarts, viewerStarts ? "" : "no viewer in this test"};
        };
        environment.print = [this](std::string_view text) { output += text; };
    }

    int run() { return PairingCommand::run(*store, hostKey, "Anna's Mac", environment); }

    std::filesystem::path image() const { return store->directory() / HostStore::pairingImageFile; }

    // The link the command printed, read back as a client would.
    std::optional<ostrel::PairingOffer> printedOffer() const {
        const std::string marker = "(treat it like a password until it expires):\n\n";
        const auto start = output.find(marker);
        if (start == std::string::npos) return std::nullopt;
        const auto from = start + marker.size();
        // The link runs from the marker to the next newline.
        return ostrel::PairingOffer::fromString(output.substr(from, output.find('\n', from) - from));
    }

    // -1 equals no real file mode, so it shows that no image was opened.
    int imageModeWhenOpened = -1;
    std::optional<std::string> imageText;
};

// What counts as new is the key and not the name: at look 3 the known key comes back under another
// name and the wait goes on, while at look 5 an unknown key ends it.
TEST_F(PairingCommandTest, ANewDeviceEndsTheWaitAndARepairedOneDoesNot) {
    const platform::Bytes known(32, 1), fresh(32, 2);
    store->trust("Old iPad", known);
    std::optional<platform::Bytes> secretOnDisk;
    script = [&](int look) {
        // Read during the wait, while the offer is pending. The store keeps the secret as base64,
        // so it is decoded to compare with the bytes in the link.
        if (look == 1) secretOnDisk = crypto::base64Decode(store->pendingPairing()->secret);
        if (look == 3) store->trust("Old iPad again", known);
        if (look == 5) store->trust("Anna's iPhone", fresh);
        return 0;
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(looks, 5);

    ASSERT_EQ(opened, std::vector<std::filesystem::path>{image()});
    // Only the owner may read or write the image, since its code carries the pairing secret.
    EXPECT_EQ(imageModeWhenOpened, 0600);
    EXPECT_FALSE(std::filesystem::exists(image()));

    const auto offer = printedOffer();
    ASSERT_TRUE(offer) << output;
    EXPECT_EQ(offer->hostName, "Anna's Mac");
    EXPECT_EQ(offer->address, "anna-mac.local");
    EXPECT_EQ(offer->hostPublicKey, hostKey);
    EXPECT_EQ(offer->secret, secretOnDisk);
    ASSERT_TRUE(imageText);
    EXPECT_EQ(ostrel::PairingOffer::fromString(*imageText), offer);

    // The text in the code is used as the expected printed link, so the two must match to the
    // byte. The repaired device must not be mentioned.
    EXPECT_EQ(output, "\nPair a device with Anna's Mac\n"
                      "A pairing code has opened in a window. In Tessary on the device, tap Scan Pairing Code.\n"
                      "The code works once, for 5 minutes.\n\n"
                      "No camera? Paste this text into the app instead (treat it like a password until it expires):\n\n" +
                          *imageText +
                          "\n\n"
                          "Waiting for the device\u2026 (the host must be running; Ctrl-C cancels)\n"
                          "\nPaired with \"Anna's iPhone\". This code can no longer be used. You can close its window.\n");
}

TEST_F(PairingCommandTest, WithoutAWindowOnlyTheTextIsShown) {
    for (bool noWindow : {true, false}) {
        SCOPED_TRACE(noWindow);
        environment.noWindow = noWindow;
        viewerStarts = false;
        opened.clear();
        output.clear();
        looks = 0;
        // Both rounds share one store, so without this the second would start with the first
        // round's device already listed.
        std::filesystem::remove(store->directory() / HostStore::devicesFile);
        const platform::Bytes device(32, noWindow ? 7 : 8);
        script = [&](int look) {
            if (look == 1) {
                // A viewer that fails to start must not remove the image, as the user is told
                // where it lies. It goes when the command ends.
                EXPECT_EQ(std::filesystem::exists(image()), !noWindow);
            }
            // With no device list at the start, the first device counts as new.
            if (look == 2) store->trust("Pad", device);
            return 0;
        };
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(opened.size(), noWindow ? 0u : 1u);
        // Writing the parsed offer out again gives the expected link, so the printed one must be
        // in the writer's own form. An empty result means that none was found.
        const std::string link = printedOffer() ? printedOffer()->string().value_or("") : "";
        ASSERT_FALSE(link.empty()) << output;
        // A viewer that does not start leaves the user the file and the reason;
        // with --no-window no image is spoken of at all.
        const std::string imageLines =
            noWindow ? ""
                     : "The pairing code image could not be shown; use the text below.\n"
                       "The image is in " + image().string() + " (not shown: no viewer in this test).\n";
        EXPECT_EQ(output, "\nPair a device with Anna's Mac\n" + imageLines +
                              "The code works once, for 5 minutes.\n\n"
                              "No camera? Paste this text into the app instead (treat it like a password until it "
                              "expires):\n\n" +
                              link +
                              "\n\n"
                              "Waiting for the device\u2026 (the host must be running; Ctrl-C cancels)\n"
                              "\nPaired with \"Pad\". This code can no longer be used.\n");
        EXPECT_FALSE(std::filesystem::exists(image()));
    }
}

TEST_F(PairingCommandTest, AnOfferThatEndsEarlyOrRunsOutEndsWithStatusTwo) {
    struct Case {
        const char* what;
        int endAtLook;  // 0: never withdrawn
        // An offer withdrawn at look 3 ends the run at look 4. An unused one lasts 5 minutes, and
        // 300 seconds at 0.5 a look make 600.
        int looks;
    };
    // A withdrawn offer gets one more look for a device written just after it ended.
    for (const Case& c : {Case{"withdrawn", 3, 4}, Case{"expired", 0, 600}}) {
        SCOPED_TRACE(c.what);
        clock.setWall(1'800'000'000.0);  // a whole second, as the offer file keeps it
        looks = 0;
        output.clear();
        script = [&](int look) {
            // Looks count from 1, so an endAtLook of 0 never matches.
            if (look == c.endAtLook) store->endPairing();
            return 0;
        };
        EXPECT_EQ(run(), 2);
        EXPECT_EQ(looks, c.looks);
        EXPECT_FALSE(std::filesystem::exists(store->directory() / HostStore::pairingFile));
        EXPECT_FALSE(std::filesystem::exists(image()));
        const std::string end = "\nThe code expired without being used. Run this again to get a new one.\n";
        ASSERT_GE(output.size(), end.size());
        EXPECT_EQ(output.substr(output.size() - end.size()), end);
    }
}

TEST_F(PairingCommandTest, AStopSignalWithdrawsTheOffer) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        looks = 0;
        output.clear();
        script = [&](int look) { return look == 4 ? signal : 0; };
        // The shell's convention for a signal: SIGINT is 2 and gives 130, SIGTERM is 15 and gives
        // 143.
        EXPECT_EQ(run(), 128 + signal);
        // A signal ends the run at the look where it arrives, without the extra look a withdrawn
        // offer gets.
        EXPECT_EQ(looks, 4);
        EXPECT_FALSE(std::filesystem::exists(store->directory() / HostStore::pairingFile));
        EXPECT_FALSE(std::filesystem::exists(image()));
        EXPECT_EQ(output.find("expired"), std::string::npos);
    }
}

TEST_F(PairingCommandTest, ADeviceWrittenJustAfterTheOfferEndedIsAPairing) {
    // The host ends the offer first and writes the device a moment later; a
    // look that falls between the two must not end the command as expired.
    script = [&](int look) {
        if (look == 2) store->endPairing();
        // Look 3 is the one extra look after the end at look 2, so this is the last moment at
        // which the device still counts.
        if (look == 3) store->trust("Anna's iPhone", platform::Bytes(32, 7));
        return 0;
    };
    EXPECT_EQ(run(), 0);
    EXPECT_NE(output.find("Paired with \"Anna's iPhone\""), std::string::npos) << output;
}

TEST_F(PairingCommandTest, EndingWithdrawsOnlyItsOwnOffer) {
    // Another program (the app's pairing window) replaced the offer meanwhile:
    // neither a stop signal nor the end of the wait may take that one away.
    for (int signal : {SIGINT, 0}) {
        SCOPED_TRACE(signal);
        clock.setWall(1'800'000'000.0);
        looks = 0;
        platform::Bytes theirs;
        script = [&](int look) {
            // Replaces the command's own offer in the store. The secret returned here tells the
            // two apart afterwards.
            if (look == 2) theirs = store->beginPairing(300);
            return look == 4 ? signal : 0;
        };
        EXPECT_EQ(run(), signal ? 128 + signal : 2);
        EXPECT_TRUE(store->holdsPairing(theirs));
        // Clears the other offer, so that the next round starts without one.
        store->endPairing();
    }
}

TEST_F(PairingCommandTest, NoCodeMeansStatusOne) {
    environment.address = "";  // no link can carry an empty address
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(output, "Could not create a pairing code.\n");
    // The offer opened before is left to lapse.
    EXPECT_TRUE(store->pendingPairing());

    output.clear();
    environment.address = "anna-mac.local";
    std::filesystem::remove(store->directory() / HostStore::pairingFile);
    // A folder with something in it now stands where the offer file belongs, and a file can
    // neither be written nor renamed onto it. The offer itself fails this time, not the link.
    std::filesystem::create_directories(store->directory() / HostStore::pairingFile / "inside");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(output, "Could not create a pairing code.\n");
    // Neither run got as far as waiting.
    EXPECT_EQ(looks, 0);
}

TEST_F(PairingCommandTest, TheNewDevicesNameIsShownEscaped) {
    script = [&](int look) {
        // Printed raw, the quote would seem to end the name, the escape sequence would reach the
        // terminal, the newline would break the line and the last character would reverse the text
        // after it. The expected line shows each of them spelled out.
        if (look == 1) store->trust("Pad\". Unpair \x1b[8mhidden\n\xE2\x80\xAE", platform::Bytes(32, 9));
        return 0;
    };
    EXPECT_EQ(run(), 0);
    const std::string line =
        "\nPaired with \"Pad\\\". Unpair \\u{1b}[8mhidden\\n\\u{202e}\". This code can no longer be used. You can "
        "close its window.\n";
    ASSERT_GE(output.size(), line.size());
    EXPECT_EQ(output.substr(output.size() - line.size()), line);
}

TEST_F(PairingCommandTest, ADamagedDeviceListIsToldBeforeAnyOffer) {
    tessary_test::writeText(store->directory() / HostStore::devicesFile, "not a list");
    EXPECT_EQ(run(), 1);
    // The store's own description of the problem is all that is printed. Without a readable list
    // the command could not tell a new device from a known one.
    EXPECT_EQ(output, *store->pairedDevices().problem + "\n");
    EXPECT_FALSE(std::filesystem::exists(store->directory() / HostStore::pairingFile));
    EXPECT_EQ(looks, 0);
}

// The real command catches the signals between its looks.
TEST(PairingProcess, SignalsEndTheRealCommandWithTheirStatus) {
    tessary_test::ScratchFolder home;
    const auto storeFolder = home / "store";
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        tessary_test::HostProcess pairing({"--pair", "--no-window", "--store-dir", storeFolder.string()}, home.path());
        // This is the end of the last line printed before the wait, so by then the offer is on
        // disk and the signal meets a waiting command.
        ASSERT_TRUE(pairing.waitForOutput("Ctrl-C cancels)\n", 20)) << pairing.output();
        EXPECT_TRUE(std::filesystem::exists(storeFolder / HostStore::pairingFile));
        pairing.sendSignal(signal);
        EXPECT_EQ(pairing.wait(20), 128 + signal) << pairing.output();
        // A process killed by the signal's default action would leave the file, so its absence
        // shows that the signal was caught and the offer withdrawn.
        EXPECT_FALSE(std::filesystem::exists(storeFolder / HostStore::pairingFile));
        EXPECT_NE(pairing.output().find("tessary://pair?v=1&k="), std::string::npos);
    }
}

}  // namespace
}  // namespace vorlane
