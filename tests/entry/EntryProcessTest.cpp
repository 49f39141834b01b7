/*
 * Runs the built host program as a separate process and judges it from outside, by its exit
 * status, its printed text, and the files and modes it leaves behind. Runs expected to end by
 * themselves go through runHost, which hands back status and output together. Long-lived servers
 * are held in a HostProcess: a test waits for a known line, sends a signal, then waits for the
 * exit. Files are often planted in the store before a run and read again after it, so the order of
 * writes and runs within a test matters. Expected messages are mostly compared word for word, so
 * changing the host's wording means changing it here too.
 */
#include "Platform/Codec/Crypto.hpp"
#include "Vorlane/Store/HostStore.hpp"
#include "Vorlane/Store/TrustedDevice.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane {
namespace {

using tessary_test::HostProcess;
using tessary_test::readText;
using tessary_test::runHost;
using tessary_test::writeText;

// GoogleTest builds a new fixture object for each test, so no store contents pass from one test to
// another. Within a test, successive runs share the same store.
class EntryProcess : public ::testing::Test {
protected:
    tessary_test::ScratchFolder home;
    // Only forms the path. Tests that plant files must create the folder first, and others rely on
    // it being absent at the start.
    std::filesystem::path store() const { return home / "store"; }
    // Takes its words by value and appends the option at the end, so {"--devices"} becomes
    // {"--devices", "--store-dir", "<home>/store"} and the caller's list is unchanged.
    std::vector<std::string> withStore(std::vector<std::string> words) const {
        words.push_back("--store-dir");
        words.push_back(store().string());
        return words;
    }
};

// The output without the time stamps of log lines.
std::string untimed(const std::string& output) {
    // The captured line start is put back through $1, so "\n[08:00:00.123] stopping\n" becomes
    // "\nstopping\n". Dropping it would join lines and break the searches that begin with a
    // newline.
    return std::regex_replace(output, std::regex(R"((^|\n)\[\d\d:\d\d:\d\d\.\d\d\d\] )"), "$1");
}

TEST_F(EntryProcess, StopSignalsEndTheTerminalServerWithStatusZero) {
    // A host ends with its signal, so each signal needs a process of its own. Both use the same
    // store, so the second pass also starts on what the first one left there.
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        HostProcess host(withStore({"--port", tessary_test::freeUdpPort()}), home.path());
        // Signalling too early would meet the default action, which kills the process instead of
        // letting it exit with status 0.
        ASSERT_TRUE(host.waitForOutput("paired device(s)", 20)) << host.output();
        // The signals are routed before this line is written.
        host.sendSignal(signal);
        EXPECT_EQ(host.wait(20), 0) << host.output();
        const std::string output = untimed(host.output());
        // The two access answers depend on the machine, so either word is accepted while the rest
        // of the line is fixed.
        EXPECT_TRUE(std::regex_search(output, std::regex("(^|\n)Tessary Host, protocol v2\\. Screen Recording access: "
                                                         "(yes|NO), Accessibility access \\(needed for control\\): "
                                                         "(yes|NO)\n")))
            << output;
        // The key differs for each new store, so only its form is checked: six two-digit hex
        // groups joined by colons. The count of 0 holds because nothing in this test pairs a
        // device.
        EXPECT_TRUE(std::regex_search(output, std::regex("\nhost key ([0-9a-f]{2}:){5}[0-9a-f]{2}, 0 paired "
                                                         "device\\(s\\)\\. Pair a new one with: ")))
            << output;
        // The program and the store folder are named as they were given, so the
        // text can be run as it is and pairs into this host's store.
        EXPECT_NE(output.find("Pair a new one with: " + tessary_test::hostExecutable().string() + " --store-dir " +
                              store().string() + " --pair\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("\nstopping\n"), std::string::npos) << output;
    }
}

TEST_F(EntryProcess, IgnoredArgumentsAreToldBeforeAnythingElse) {
    // Written out instead of using withStore, because the last word must be a --store-dir with no
    // value. The first --store-dir and the first --port are the ones that count; the later ones
    // are each reported for a different reason.
    HostProcess host({"--store-dir", store().string(), "--pari", "--port", tessary_test::freeUdpPort(), "--port", "abc",
                      "--store-dir"},
                     home.path());
    ASSERT_TRUE(host.waitForOutput("paired device(s)", 20)) << host.output();
    host.sendSignal(SIGTERM);
    EXPECT_EQ(host.wait(20), 0) << host.output();
    // rfind with position 0 can match only at the very start, so a result of 0 means that no other
    // text came before these lines and that they appear in this order.
    EXPECT_EQ(untimed(host.output()).rfind("ignored the unknown option --pari\n"
                                           "ignored the repeated --port abc: only the first --port counts\n"
                                           "ignored --store-dir: no value after it\n"
                                           "Tessary Host, protocol v2. ",
                                           0),
              0u)
        << host.output();
}

TEST_F(EntryProcess, SecondHostOnTheSamePortFailsToListen) {
    const std::string port = tessary_test::freeUdpPort();
    HostProcess first(withStore({"--port", port}), home.path());
    ASSERT_TRUE(first.waitForOutput("paired device(s)", 20)) << first.output();
    // Must come before the wait for the listening line, which such a build would never print. On a
    // build with a server this costs up to one second.
    if (first.waitForOutput("no host server in this build", 1)) GTEST_SKIP() << "this build has no host server yet";
    // The paired-devices line does not prove that the port is taken. Waiting for this one ensures
    // that the second host is the one that finds it in use.
    ASSERT_TRUE(first.waitForOutput("listening on UDP " + port, 20)) << first.output();

    std::string output;
    // The second run names the same store as well as the same port, and is expected to get as far
    // as the port before it fails. Status 1 sets this apart from a normal stop.
    EXPECT_EQ(runHost(withStore({"--port", port}), home.path(), &output), 1) << output;
    EXPECT_NE(untimed(output).find("\ncould not listen on UDP " + port + ": "), std::string::npos) << output;
    first.sendSignal(SIGINT);
    EXPECT_EQ(first.wait(20), 0);
}

TEST_F(EntryProcess, DevicesListsTheFileAsItIs) {
    std::string output;
    // No store exists yet, and a missing list counts as an empty one with status 0, unlike the
    // damaged list at the end of this test.
    EXPECT_EQ(runHost(withStore({"--devices"}), home.path(), &output), 0);
    EXPECT_EQ(output, "No paired devices.\n");

    std::filesystem::create_directories(store());
    const platform::Bytes key(32, 0);
    // The second entry's key cannot be decoded, yet it must still be listed, with "?" for its key,
    // rather than hide the entry or spoil the whole list. The times are seconds since 1970:
    // 1,800,000,000 is 08:00 UTC on 15 January 2027, and 86,400 more is the same hour a day later.
    writeText(store() / HostStore::devicesFile,
              trustedDeviceList::encode({{"Anna's iPad", platform::crypto::base64Encode(key), 1'800'000'000.0},
                                         {"Broken", "not base64!", 1'800'086'400.0}}));
    // The printed date depends on locale and time zone, so both are pinned to make the expected
    // text the same on every machine.
    const std::map<std::string, std::string> locale{{"LC_ALL", "C"}, {"TZ", "UTC"}};
    EXPECT_EQ(runHost(withStore({"--devices"}), home.path(), &output, 20, locale), 0);
    EXPECT_EQ(output,
              "Paired devices:\n"
              "  Anna's iPad  (key 66:68:7a:ad:f8:62, added 01/15/27 08:00)\n"
              "  Broken  (key ?, added 01/16/27 08:00)\n");

    // A name runs no terminal codes and cannot forge a second device line.
    writeText(store() / HostStore::devicesFile,
              trustedDeviceList::encode({{"Pad\x1b]0;owned\x07\n  Fake  (key 00:00:00:00:00:00, added never)",
                                          platform::crypto::base64Encode(key), 1'800'000'000.0}}));
    EXPECT_EQ(runHost(withStore({"--devices"}), home.path(), &output, 20, locale), 0);
    EXPECT_EQ(output,
              "Paired devices:\n"
              "  Pad\\u{1b}]0;owned\\u{7}\\n  Fake  (key 00:00:00:00:00:00, added never)  (key 66:68:7a:ad:f8:62, "
              "added 01/15/27 08:00)\n");

    writeText(store() / HostStore::devicesFile, "damaged");
    EXPECT_EQ(runHost(withStore({"--devices"}), home.path(), &output), 1);
    EXPECT_EQ(output, "The list of paired devices " + (store() / HostStore::devicesFile).string() +
                          " is damaged, so no paired device can connect. Repair it, or start a new list with "
                          "--forget-devices (the old one is kept beside it).\n");
}

TEST_F(EntryProcess, ADamagedDeviceListIsToldAtStartAndPairingIsNotOffered) {
    std::filesystem::create_directories(store());
    writeText(store() / HostStore::devicesFile, "[{\"name\": ");
    const std::string problem = "The list of paired devices " + (store() / HostStore::devicesFile).string() +
                                " is damaged, so no paired device can connect. Repair it, or start a new list with "
                                "--forget-devices (the old one is kept beside it).";
    {
        // The block ends this host before the commands below work on the same store.
        HostProcess host(withStore({"--port", tessary_test::freeUdpPort()}), home.path());
        ASSERT_TRUE(host.waitForOutput(problem, 20)) << host.output();
        // A full stop follows the key where a readable list would give the number of devices, so a
        // damaged list is not reported as 0 devices.
        EXPECT_TRUE(std::regex_search(untimed(host.output()),
                                      std::regex("\nhost key ([0-9a-f]{2}:){5}[0-9a-f]{2}\\. The list of paired")))
            << host.output();
        EXPECT_EQ(host.output().find("paired device(s)"), std::string::npos) << host.output();
        host.sendSignal(SIGTERM);
        EXPECT_EQ(host.wait(20), 0);
    }
    std::string output;
    EXPECT_EQ(runHost(withStore({"--pair", "--no-window"}), home.path(), &output), 1);
    EXPECT_EQ(output, problem + "\n");
    // The refusal must come before an offer is written, since no device could be added to a list
    // that cannot be read.
    EXPECT_FALSE(std::filesystem::exists(store() / HostStore::pairingFile));

    // Forgetting every device over it starts a new list and keeps the old one.
    EXPECT_EQ(runHost(withStore({"--forget-devices"}), home.path(), &output), 0);
    const auto kept = store() / "trusted-devices.json.damaged";
    EXPECT_EQ(output, "The old list of paired devices could not be read; it is kept as " + kept.string() +
                          ".\nAll paired devices were removed. Restart the host to drop a session in progress.\n");
    // The kept copy must hold the exact planted bytes, so that it can still be repaired by hand,
    // while a valid empty list takes its place.
    EXPECT_EQ(readText(kept), "[{\"name\": ");
    EXPECT_EQ(readText(store() / HostStore::devicesFile), "[]\n");
}

TEST_F(EntryProcess, StoreFoldersAreOpenedAsTheyAre) {
    std::string output;
    EXPECT_EQ(runHost({"--devices", "--store-dir", ""}, home.path(), &output), 1);
    // Only the beginning is compared, because the message goes on to name a default folder that
    // depends on the run.
    EXPECT_EQ(output.rfind("Could not open the host's key store: the name of the store folder is empty. Name a "
                           "folder after --store-dir, or leave the option out to use ",
                           0),
              0u)
        << output;

    // A shared folder keeps its sticky bit and is refused, even for a look.
    const auto shared = home / "shared";
    std::filesystem::create_directory(shared);
    // Set by a separate call because the mode given when a folder is created is cut down by the
    // umask. 01777 is write access for everyone plus the sticky bit.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    for (const char* command : {"--devices", "--pair"}) {
        std::vector<std::string> words{command, "--store-dir", shared.string()};
        // The string_view makes this compare the text; comparing two char pointers would compare
        // addresses.
        if (std::string_view(command) == "--pair") words.push_back("--no-window");
        EXPECT_EQ(runHost(words, home.path(), &output), 1);
        EXPECT_EQ(output, "Could not open the host's key store: other users can write into the folder " +
                              shared.string() +
                              ", so it cannot keep the host's key and its paired devices. Make it yours alone (chmod "
                              "700 and chown to this user), or name a private folder with --store-dir.\n");
        // The host must refuse the folder and not tighten its mode by itself, which could lock out
        // others who share it.
        EXPECT_EQ(tessary_test::modeOf(shared), 01777);
    }

    // A look at a store that is missing makes nothing.
    EXPECT_EQ(runHost(withStore({"--devices"}), home.path(), &output), 0);
    EXPECT_EQ(output, "No paired devices.\n");
    // Nothing earlier in this test uses store(), so if the folder existed now, the --devices run
    // would have made it.
    EXPECT_FALSE(std::filesystem::exists(store()));
}

TEST_F(EntryProcess, ReadOnlyStoreServesTheCommandsThatOnlyLook) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a read-only mount of its own";
    std::filesystem::create_directories(store());
    writeText(store() / HostStore::devicesFile,
              trustedDeviceList::encode({{"Anna's iPad", platform::crypto::base64Encode(platform::Bytes(32, 0)),
                                          1'800'000'000.0}}));
    // Root is not held back by permission bits, so this mode alone would not stop a write. The
    // read-only mount does that, and the mode is there to be checked for change afterwards.
    ASSERT_EQ(::chmod(store().c_str(), 0500), 0);
    // A mount namespace of its own, so the read-only mount ends with the command.
    const std::string command = "mount --bind '" + store().string() + "' '" + store().string() +
                                "' && mount -o remount,bind,ro '" + store().string() + "' && exec '" +
                                tessary_test::hostExecutable().string() + "' --devices --store-dir '" +
                                store().string() + "'";
    // The last argument replaces the program to start, so these words are for unshare and not for
    // the host. Private propagation keeps the mounts from spreading out of the new namespace.
    HostProcess look({"--mount", "--propagation", "private", "sh", "-c", command}, home.path(),
                     {{"LC_ALL", "C"}, {"TZ", "UTC"}}, "/usr/bin/unshare");
    const int status = look.wait(20);
    const std::string output = look.output();
    // Checked before the status, since even root may be refused a new namespace, for example in a
    // container, and that says nothing about the host.
    if (output.find("unshare failed") != std::string::npos) GTEST_SKIP() << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "Paired devices:\n  Anna's iPad  (key 66:68:7a:ad:f8:62, added 01/15/27 08:00)\n");
    EXPECT_EQ(tessary_test::modeOf(store()), 0500);
}

TEST_F(EntryProcess, StoreThatCannotOpenEndsWithStatusOneButHelpStillWorks) {
    // A plain file stands where the store folder should be, so the store can be neither opened nor
    // created there.
    writeText(home / "not-a-folder", "x");
    const std::vector<std::string> badStore{"--store-dir", (home / "not-a-folder").string()};
    for (const char* command : {"--devices", "--pair"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> words{command};
        words.insert(words.end(), badStore.begin(), badStore.end());
        std::string output;
        EXPECT_EQ(runHost(words, home.path(), &output), 1);
        EXPECT_EQ(output.rfind("Could not open the host's key store: ", 0), 0u) << output;
    }
    std::vector<std::string> help{"--help"};
    help.insert(help.end(), badStore.begin(), badStore.end());
    std::string output;
    // The same bad store is given, so status 0 shows that help does not depend on opening it.
    EXPECT_EQ(runHost(help, home.path(), &output), 0);
    EXPECT_EQ(output,
              "usage: Vorlane [--port N] [--pair] [--devices] [--forget-devices] [--selftest [--size WxH] [--fps N]] "
              "[--test-pattern] [--request-permission] [--request-accessibility]\n");
}

TEST_F(EntryProcess, DamagedKeyEndsWithStatusOneAndStays) {
    std::filesystem::create_directories(store());
    writeText(store() / HostStore::keyFile, "short");
    std::string output;
    EXPECT_EQ(runHost(withStore({"--port", tessary_test::freeUdpPort()}), home.path(), &output), 1);
    // The leading newline requires earlier output, as a server start prints other lines first. The
    // --pair run below prints the key problem alone and without this prefix, so there the whole
    // output is compared.
    EXPECT_NE(output.find("\nCould not open the host's key: The host's key file "), std::string::npos) << output;
    // The file must not be overwritten with a new key, because the message leaves it to the user
    // to move it away.
    EXPECT_EQ(readText(store() / HostStore::keyFile), "short");

    // "--pair" says the same, before any offer is opened.
    EXPECT_EQ(runHost(withStore({"--pair", "--no-window"}), home.path(), &output), 1);
    EXPECT_EQ(output, "The host's key file " + (store() / HostStore::keyFile).string() +
                          " cannot be used (it holds 5 bytes instead of 32). Move it away to let the host make a new "
                          "key.\n");
    EXPECT_FALSE(std::filesystem::exists(store() / HostStore::pairingFile));
}

TEST_F(EntryProcess, CancelAndForgetTouchOnlyTheirFiles) {
    std::filesystem::create_directories(store());
    writeText(store() / HostStore::pairingFile, "{}");
    writeText(store() / HostStore::pairingImageFile, "png");
    writeText(store() / HostStore::devicesFile, "[]");
    // The key has the full 32 bytes, so its length gives no reason to reject it, and any change to
    // it would show in the comparison below.
    writeText(store() / HostStore::keyFile, std::string(32, 'k'));

    std::string output;
    EXPECT_EQ(runHost(withStore({"--cancel-pairing"}), home.path(), &output), 0);
    EXPECT_EQ(output, "Any open pairing code is now void.\n");
    EXPECT_FALSE(std::filesystem::exists(store() / HostStore::pairingFile));
    EXPECT_FALSE(std::filesystem::exists(store() / HostStore::pairingImageFile));
    // Cancelling again, with no offer left, must still succeed.
    EXPECT_EQ(runHost(withStore({"--cancel-pairing"}), home.path(), &output), 0);

    writeText(store() / HostStore::devicesFile, trustedDeviceList::encode({{"A", "AAAA", 0}}));
    EXPECT_EQ(runHost(withStore({"--forget-devices"}), home.path(), &output), 0);
    // The whole output is compared, so a list that can be read must be replaced without the line
    // about a kept copy.
    EXPECT_EQ(output, "All paired devices were removed. Restart the host to drop a session in progress.\n");
    EXPECT_EQ(readText(store() / HostStore::devicesFile), "[]\n");
    EXPECT_EQ(readText(store() / HostStore::keyFile), std::string(32, 'k'));

    // Something that cannot be read in the list's place is kept too.
    std::filesystem::remove(store() / HostStore::devicesFile);
    // A folder with something inside it cannot be read as a list. Finding "inside" under the new
    // name shows that it was moved whole, not deleted or emptied.
    std::filesystem::create_directories(store() / HostStore::devicesFile / "inside");
    EXPECT_EQ(runHost(withStore({"--forget-devices"}), home.path(), &output), 0);
    EXPECT_TRUE(std::filesystem::exists(store() / "trusted-devices.json.damaged" / "inside")) << output;
    EXPECT_EQ(readText(store() / HostStore::devicesFile), "[]\n");
}

TEST_F(EntryProcess, BundledRunKeepsItsKeyInTheKeychainAndLogsToAFile) {
    const auto bundle = home / "Tessary Host.app" / "Contents" / "MacOS";
    std::filesystem::create_directories(bundle);
    // The same program is used as in the other tests; what makes this a bundled run is its place
    // inside the .app folder.
    std::filesystem::copy_file(tessary_test::hostExecutable(), bundle / "tessary-host");
    const auto storeFolder = home / "data" / "Merisk" / "Host";

    // The second launch shows what one launch cannot: that the key is reused and that the log is
    // not appended to.
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        HostProcess host({"--port", tessary_test::freeUdpPort()}, home.path(), {}, bundle / "tessary-host");
        // The newline right after the count matters: a bundled run ends the line here, while a run
        // from the terminal goes on with the pairing command.
        ASSERT_TRUE(host.waitForOutput("paired device(s)\n", 20)) << host.output();
        host.sendSignal(SIGTERM);
        EXPECT_EQ(host.wait(20), 0) << host.output();

        EXPECT_EQ(tessary_test::modeOf(storeFolder), 0700);
        // The private key must not be on disk in the store. Only the 32-byte public key is there,
        // beside the Keychain entry.
        EXPECT_FALSE(std::filesystem::exists(storeFolder / HostStore::keyFile));
        ASSERT_EQ(readText(storeFolder / HostStore::publicKeyFile).size(), 32u);
        const auto keychain = home / "data" / "Merisk" / "Keychain";
        ASSERT_TRUE(std::filesystem::is_directory(keychain));
        // Still one entry after the second launch, so the stored key was found again and no other
        // was added.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(keychain), {}), 1);

        // The log file starts afresh at each launch and holds what standard output shows.
        const std::string logged = readText(home / "state" / "Merisk" / "host.log");
        // Read after the host has ended, so both texts are complete. A log that was appended to
        // would also hold the first launch's lines and fail here on the second pass.
        EXPECT_EQ(logged, host.output());
        EXPECT_NE(logged.find("\n[", 0), std::string::npos);
        EXPECT_NE(untimed(logged).find("\nthere is no display to show the menu-bar app on; running the terminal server\n"),
                  std::string::npos);
    }

    // A run outside the bundle against the app's folder must not make a second key.
    std::string output;
    // Depends on the launches above having filled the default folder. With no --store-dir, this
    // run opens that same folder from an executable outside the bundle.
    EXPECT_EQ(runHost({"--port", tessary_test::freeUdpPort()}, home.path(), &output), 1);
    EXPECT_NE(output.find("Could not open the host's key: This Mac's key is kept in the Keychain of Tessary Host.app."),
              std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(storeFolder / HostStore::keyFile));
}

TEST_F(EntryProcess, DefaultStoreIsAPrivateFolderInTheUsersDataFolder) {
    std::string output;
    EXPECT_EQ(runHost({"--cancel-pairing"}, home.path(), &output), 0);
    // Unlike --devices, which leaves a missing store missing, --cancel-pairing creates the folder,
    // and it must be open to its owner alone.
    EXPECT_EQ(tessary_test::modeOf(home / "data" / "Merisk" / "Host"), 0700);
}

}  // namespace
}  // namespace vorlane
