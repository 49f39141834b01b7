/*
 * Checks how the host's store keeps its identity key, the pending pairing offer and the list of
 * paired devices. The key lives in a file when a folder is named, and in the Keychain when the app
 * runs from its bundle without one. Several tests build a new store on the same folder and
 * Keychain, which acts as the next launch. Throughout, damaged data is reported and never quietly
 * replaced by a new key or an empty list. Times come from a manual clock, so expiry can be met to
 * the second.
 */
#include "Platform/Codec/Crypto.hpp"
#include "Platform/Store/Keychain.hpp"
#include "Vorlane/Server/Log.hpp"
#include "tests/support/LogCapture.hpp"
#include "Vorlane/Store/HostStore.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane {
namespace {

namespace crypto = platform::crypto;
using tessary_test::modeOf;
using tessary_test::readText;
using tessary_test::writeText;

// Turns the fixed-size key into the byte string that files and the Keychain hold, so the two can
// be compared directly.
platform::Bytes bytesOf(const crypto::Key32& key) { return platform::Bytes(key.begin(), key.end()); }

void writeBytes(const std::filesystem::path& file, const platform::Bytes& bytes) {
    writeText(file, std::string(bytes.begin(), bytes.end()));
}

platform::Bytes readBytes(const std::filesystem::path& file) {
    const std::string text = readText(file);
    return platform::Bytes(text.begin(), text.end());
}

using tessary_test::LogCapture;

// The folder, clock and Keychain belong to the fixture and outlive the stores. What one store
// writes is therefore there for the next one that a test makes.
class HostStoreTest : public ::testing::Test {
protected:
    tessary_test::ScratchFolder scratch;
    // This moment is 2027-01-15T08:00:00Z, from which the dates in the expected file texts are
    // derived.
    platform::ManualClock clock{1'800'000'000.0};
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();

    // Lies inside the scratch folder but is not created here, so tests can see whether the store
    // makes it.
    std::filesystem::path folder() const { return scratch / "Host"; }
    std::filesystem::path file(const char* name) const { return folder() / name; }

    HostStore keyFileStore() {
        HostStoreSetup setup;
        setup.clock = &clock;
        return HostStore(folder(), setup);
    }

    // The app's store: no folder given, run from the bundle.
    HostStore keychainStore() {
        // `keychain` is read at each call, so a test that replaces the member gets stores on the
        // new one.
        HostStoreSetup setup;
        setup.clock = &clock;
        setup.runsFromAppBundle = true;
        setup.keychain = keychain;
        setup.defaultFolder = folder();
        return HostStore(std::nullopt, setup);
    }

    std::optional<platform::Bytes> keychainItem() const {
        return keychain->item(HostStore::keychainService, HostStore::keychainAccount);
    }

    // Returns the reason carried by the exception. The fixed text for a call that did not throw
    // makes a comparison fail with a readable message, while exceptions of other types pass
    // through to the test framework.
    template <typename F>
    std::string keyUnavailableReason(F&& call) {
        try {
            call();
        } catch (const HostStore::KeyUnavailable& error) {
            return error.reason();
        }
        return "(no KeyUnavailable thrown)";
    }
};

TEST_F(HostStoreTest, AFolderItMakesIsPrivateAndAnExistingOneKeepsItsMode) {
    // The local variable hides the function of the same name, hence the `::` in the calls. The
    // mask applies to the whole process, so it is put back straight after the store is made.
    const mode_t umask = ::umask(077);
    // Constructing the store is enough to create the folder. No key is asked for.
    keyFileStore();
    ::umask(umask);
    EXPECT_EQ(modeOf(folder()), 0700);
    // Folders the user made stay as the user set them, read-only ones too.
    for (int mode : {0755, 0500, 0700}) {
        SCOPED_TRACE(mode);
        std::filesystem::permissions(folder(), std::filesystem::perms(mode));
        HostStore store = keyFileStore();
        // A list that does not exist yet means that no device is paired. The lookup needs no write
        // access, so it also works in the 0500 folder.
        EXPECT_FALSE(store.isTrusted(platform::Bytes(32, 1)));
        EXPECT_EQ(modeOf(folder()), mode);
    }
    std::filesystem::permissions(folder(), std::filesystem::perms(0700));

    writeText(scratch / "plain-file", "x");
    HostStoreSetup setup;
    // A plain file cannot serve as the folder, and the constructor says so at once instead of
    // failing at the first write.
    EXPECT_THROW(HostStore(scratch / "plain-file", setup), std::system_error);
}

TEST_F(HostStoreTest, AFolderOthersCanWriteIntoIsRefusedAndLeftAsItIs) {
    std::filesystem::create_directory(folder());
    auto refusal = [&]() -> std::string {
        try {
            keyFileStore();
        } catch (const HostStore::SharedFolder& error) {
            return error.what();
        }
        return "(not refused)";
    };
    // Write permission for the group or for others is enough for a refusal: 0730 opens the folder
    // to the group only, 0702 to others only. The sticky bit in 01777 does not help, since others
    // could still add files.
    for (int mode : {01777, 0777, 0770, 0730, 0702}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(folder().c_str(), static_cast<mode_t>(mode)), 0);
        EXPECT_EQ(refusal(), "other users can write into the folder " + folder().string() +
                                 ", so it cannot keep the host's key and its paired devices. Make it yours alone "
                                 "(chmod 700 and chown to this user), or name a private folder with --store-dir.");
        EXPECT_EQ(modeOf(folder()), mode);
        // The refusal comes from the constructor, before any key could be written.
        EXPECT_FALSE(std::filesystem::exists(file(HostStore::keyFile)));
    }
    // A private folder that belongs to someone else is theirs to fill.
    ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
    // Giving a folder to another user takes root, so this part runs only then. The mode 0700 would
    // pass, which leaves the owner as the only ground for refusing.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
        EXPECT_NE(refusal(), "(not refused)");
    }
}

TEST_F(HostStoreTest, ANameThatIsEmptyIsRefusedInPlainWords) {
    HostStoreSetup setup;
    try {
        HostStore store(std::filesystem::path(""), setup);
        ADD_FAILURE() << "an empty name was taken";
    } catch (const std::invalid_argument& error) {
        // `rfind` with position 0 can match only at the start, so this is a prefix check. The rest
        // of the message is left open and is printed if the check fails.
        EXPECT_EQ(std::string(error.what()).rfind("the name of the store folder is empty. Name a folder after "
                                                  "--store-dir, or leave the option out to use ",
                                                  0),
                  0u)
            << error.what();
    }
}

// In read-only mode a missing folder is not an error: it reads as an empty device list without a
// problem, and the look leaves nothing behind.
TEST_F(HostStoreTest, ALookingStoreNeverMakesItsFolder) {
    HostStoreSetup setup;
    setup.readOnly = true;
    HostStore store(folder(), setup);
    EXPECT_TRUE(store.pairedDevices().devices.empty());
    EXPECT_FALSE(store.pairedDevices().problem);
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(HostStoreTest, KeyFileModeMakesOneKeyAndKeepsIt) {
    HostStore store = keyFileStore();
    EXPECT_FALSE(store.usesKeychain());
    // Asking for the public key does not create one. There is nothing to return until `identity`
    // has made the key.
    EXPECT_FALSE(store.publicKey());
    const crypto::Key32 key = store.identity();
    EXPECT_EQ(readBytes(file(HostStore::keyFile)), bytesOf(key));
    EXPECT_EQ(modeOf(file(HostStore::keyFile)), 0600);
    // With a key file the public key is worked out from the private one when asked for. The
    // separate public key file stays reserved for folders whose key is in the Keychain.
    EXPECT_FALSE(std::filesystem::exists(file(HostStore::publicKeyFile)));
    // A second store on the same folder must read the key back. A new key here would change the
    // host's identity at every launch.
    EXPECT_EQ(keyFileStore().identity(), key);
    EXPECT_EQ(store.publicKey(), bytesOf(crypto::x25519PublicKey(key)));
}

TEST_F(HostStoreTest, KeyFileModeRefusesAFolderWhoseKeyIsInTheKeychain) {
    HostStore store = keyFileStore();
    const platform::Bytes pub(32, 7);
    // A public key file without a key file marks a folder whose private key is in the Keychain.
    // Making a key here would give the same folder a second identity, so `identity` refuses.
    writeBytes(file(HostStore::publicKeyFile), pub);
    EXPECT_EQ(keyUnavailableReason([&] { store.identity(); }),
              "This Mac's key is kept in the Keychain of Tessary Host.app. For a separate host (checks), add "
              "--store-dir <folder>.");
    EXPECT_FALSE(std::filesystem::exists(file(HostStore::keyFile)));
    // The public key can still be shown, since it is taken from its own file and needs no access
    // to the private one.
    EXPECT_EQ(store.publicKey(), pub);
}

TEST_F(HostStoreTest, DamagedKeyFileIsAnErrorAndIsNeverReplaced) {
    // A key is 32 bytes long, so these are an empty file and the lengths one below and one above.
    // None of them is padded, cut or treated as a missing key.
    for (std::size_t length : {0u, 31u, 33u}) {
        SCOPED_TRACE(length);
        HostStore store = keyFileStore();
        const platform::Bytes damaged(length, 0x5a);
        writeBytes(file(HostStore::keyFile), damaged);
        const std::string reason = keyUnavailableReason([&] { store.identity(); });
        EXPECT_NE(reason.find("cannot be used"), std::string::npos) << reason;
        // The damaged bytes stay as they were, so whatever is left of the key can still be looked
        // at or replaced by hand.
        EXPECT_EQ(readBytes(file(HostStore::keyFile)), damaged);
        EXPECT_FALSE(store.publicKey());
    }
}

TEST_F(HostStoreTest, KeychainFirstLaunchAddsReadsBackAndWritesOnlyThePublicKey) {
    LogCapture log;
    HostStore store = keychainStore();
    ASSERT_TRUE(store.usesKeychain());
    const crypto::Key32 key = store.identity();
    // The private key goes to the Keychain only. The folder gets just the public half, which lets
    // it be shown without asking the Keychain.
    EXPECT_EQ(keychainItem(), bytesOf(key));
    EXPECT_EQ(keychain->label(HostStore::keychainService, HostStore::keychainAccount), "Tessary Host key");
    EXPECT_EQ(readBytes(file(HostStore::publicKeyFile)), bytesOf(crypto::x25519PublicKey(key)));
    EXPECT_EQ(modeOf(file(HostStore::publicKeyFile)), 0600);
    EXPECT_FALSE(std::filesystem::exists(file(HostStore::keyFile)));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(keychainStore().identity(), key);
    // Two launches made one add, so the second one read the existing item.
    EXPECT_EQ(keychain->addCount(), 1);
}

TEST_F(HostStoreTest, KeychainTakesOverAKeyFileInTwoLaunches) {
    // Starts from a host that was run with a key file, whose identity has to survive the move.
    const crypto::Key32 key = keyFileStore().identity();
    LogCapture log;

    // The first launch copies the key to the Keychain and only renames the file. Until the next
    // launch has read the key from the Keychain, the renamed copy remains as a fallback.
    EXPECT_EQ(keychainStore().identity(), key);
    EXPECT_EQ(keychainItem(), bytesOf(key));
    EXPECT_FALSE(std::filesystem::exists(file(HostStore::keyFile)));
    EXPECT_EQ(readBytes(file(HostStore::movedKeyFile)), bytesOf(key));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"key: moved to the Keychain; the old file goes at the next launch"});

    // This launch gets the key from the Keychain, which proves that it was kept, and only then
    // deletes the copy.
    EXPECT_EQ(keychainStore().identity(), key);
    EXPECT_FALSE(std::filesystem::exists(file(HostStore::movedKeyFile)));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "key: moved to the Keychain; the old file goes at the next launch",
                               "key: the old key file is deleted; the key is in the Keychain only"}));
}

TEST_F(HostStoreTest, KeychainDeletesOnlyAKeyFileHoldingItsOwnKey) {
    const crypto::Key32 inKeychain = keychainStore().identity();
    // A key file with the same key is a needless copy. It goes in a single launch, without the
    // renaming step, since the Keychain already held the key.
    writeBytes(file(HostStore::keyFile), bytesOf(inKeychain));
    EXPECT_EQ(keychainStore().identity(), inKeychain);
    EXPECT_FALSE(std::filesystem::exists(file(HostStore::keyFile)));

    // A different key may be the only copy of another identity, so the file is left alone, while
    // the Keychain's key still wins.
    const platform::Bytes other(32, 9);
    writeBytes(file(HostStore::keyFile), other);
    EXPECT_EQ(keychainStore().identity(), inKeychain);
    EXPECT_EQ(readBytes(file(HostStore::keyFile)), other);
}

TEST_F(HostStoreTest, KeychainThatDoesNotAnswerFallsBackToTheKeyFiles) {
    keychain->failReads(platform::keychainInteractionNotAllowed);
    // There is no key file yet to fall back on, so the call has to fail. Making a new key would
    // hide the one the Keychain may still hold.
    EXPECT_EQ(keyUnavailableReason([&] { keychainStore().identity(); }),
              "The Keychain did not give Tessary Host its key (code -25308). Unlock the Mac's login keychain and "
              "open Tessary Host again.");

    const platform::Bytes moved(32, 3);
    writeBytes(file(HostStore::movedKeyFile), moved);
    {
        LogCapture log;
        // The renamed file left over from an unfinished move is enough to keep the host's
        // identity.
        EXPECT_EQ(bytesOf(keychainStore().identity()), moved);
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "key: the Keychain did not answer (code -25308); using the key file"});
    }
    const platform::Bytes current(32, 4);
    writeBytes(file(HostStore::keyFile), current);
    // With both files present, the current key file comes before the renamed one.
    EXPECT_EQ(bytesOf(keychainStore().identity()), current);
    EXPECT_EQ(readBytes(file(HostStore::keyFile)), current);
    // A failed read is not taken for a missing item, so the file's key was not added to the
    // Keychain during any of these launches.
    EXPECT_EQ(keychain->addCount(), 0);
}

TEST_F(HostStoreTest, KeychainItemOfTheWrongLengthCountsAsAFailedRead) {
    // The item exists but has 31 bytes instead of 32. It is reported as a read failure with a code
    // of its own and is not overwritten.
    keychain->put(HostStore::keychainService, HostStore::keychainAccount, platform::Bytes(31, 1));
    EXPECT_EQ(keyUnavailableReason([&] { keychainStore().identity(); }),
              "The Keychain did not give Tessary Host its key (code -26275). Unlock the Mac's login keychain and "
              "open Tessary Host again.");
}

// A new key counts as kept only once it has been read back unchanged. The second case reports code
// 0 because the add itself claims success and only the reading back shows the loss.
TEST_F(HostStoreTest, KeychainThatDoesNotKeepTheKey) {
    struct Case {
        const char* what;
        bool failAdd;
        const char* reason;
    };
    for (const Case& c : {Case{"add refused", true, "The Keychain did not keep this Mac's new key (code -25308)."},
                          Case{"read back differs", false, "The Keychain did not keep this Mac's new key (code 0)."}}) {
        SCOPED_TRACE(c.what);
        // The failure switches stay on once set, so each case needs a new Keychain.
        // `keychainStore` picks it up from the member.
        keychain = std::make_shared<platform::MemoryKeychain>();
        if (c.failAdd) keychain->failAdds(platform::keychainInteractionNotAllowed);
        else keychain->dropAdds(true);
        // The case before leaves a key file behind, which would serve as the key and keep the
        // expected exception from being thrown.
        std::filesystem::remove_all(folder());
        EXPECT_EQ(keyUnavailableReason([&] { keychainStore().identity(); }), c.reason);
        // Written too early, this file would mark the folder as one whose key is in the Keychain,
        // although it holds none.
        EXPECT_FALSE(std::filesystem::exists(file(HostStore::publicKeyFile)));

        // With a key file the file key serves and stays where it is for the next try.
        const platform::Bytes fileKey(32, 6);
        writeBytes(file(HostStore::keyFile), fileKey);
        LogCapture log;
        EXPECT_EQ(bytesOf(keychainStore().identity()), fileKey);
        EXPECT_EQ(readBytes(file(HostStore::keyFile)), fileKey);
        // The rename is held back until the Keychain has the key, so the next launch finds the
        // file under its usual name and can try again.
        EXPECT_FALSE(std::filesystem::exists(file(HostStore::movedKeyFile)));
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(HostStoreTest, KeychainNeverMakesANewKeyOverADamagedKeyFile) {
    // Makes the folder and nothing else. `identity` is not called, so no key exists yet and the
    // Keychain is empty.
    keychainStore();
    writeBytes(file(HostStore::keyFile), platform::Bytes(33, 1));
    const std::string reason = keyUnavailableReason([&] { keychainStore().identity(); });
    EXPECT_NE(reason.find("cannot be used"), std::string::npos) << reason;
    // The damaged file shows that the host already had an identity, so an empty Keychain is no
    // reason to make a new one.
    EXPECT_EQ(keychain->addCount(), 0);
    EXPECT_EQ(readBytes(file(HostStore::keyFile)), platform::Bytes(33, 1));
}

// An explicit folder takes precedence over running from the bundle, which keeps a separately
// started host away from the app's key.
TEST_F(HostStoreTest, AGivenFolderKeepsTheKeyInAFileEvenFromTheBundle) {
    HostStoreSetup setup;
    setup.runsFromAppBundle = true;
    setup.keychain = keychain;
    HostStore store(folder(), setup);
    EXPECT_FALSE(store.usesKeychain());
    store.identity();
    EXPECT_TRUE(std::filesystem::exists(file(HostStore::keyFile)));
    EXPECT_EQ(keychain->addCount(), 0);
}

TEST_F(HostStoreTest, PairingOfferLivesUntilItsExpiry) {
    HostStore store = keyFileStore();
    EXPECT_FALSE(store.pendingPairing());
    const platform::Bytes secret = store.beginPairing(300);
    // The offer's secret is 16 bytes. The file and the returned offer carry it as base64 text.
    ASSERT_EQ(secret.size(), 16u);
    EXPECT_EQ(modeOf(file(HostStore::pairingFile)), 0600);
    // The expiry is the clock's 08:00:00 plus 300 seconds. The file is compact JSON, and the
    // comparison is exact.
    EXPECT_EQ(readText(file(HostStore::pairingFile)),
              "{\"expiresAt\":\"2027-01-15T08:05:00Z\",\"secret\":\"" + crypto::base64Encode(secret) + "\"}");

    clock.advance(299);
    auto offer = store.pendingPairing();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->secret, crypto::base64Encode(secret));
    EXPECT_EQ(offer->expiresAt, 1'800'000'300.0);

    // The end is exclusive: at 299 seconds the offer is still valid, at 300 it is gone. The lookup
    // that finds it expired also deletes the file.
    clock.advance(1);  // now equals the expiry
    EXPECT_FALSE(store.pendingPairing());
    EXPECT_FALSE(std::filesystem::exists(file(HostStore::pairingFile)));
}

TEST_F(HostStoreTest, NewOfferReplacesTheOldAndEndingIsQuiet) {
    HostStore store = keyFileStore();
    const auto first = store.beginPairing(300);
    const auto second = store.beginPairing(60);
    EXPECT_NE(first, second);
    // One offer exists at a time, so the first secret stops working as soon as the second is made.
    EXPECT_EQ(store.pendingPairing()->secret, crypto::base64Encode(second));
    store.endPairing();
    EXPECT_FALSE(store.pendingPairing());
    // Ending when no offer is left does nothing and must not throw.
    store.endPairing();
}

TEST_F(HostStoreTest, DamagedOfferIsDeletedAtTheFirstLook) {
    // One byte short of the 16 that a secret has, though it is valid base64.
    const std::string fifteen = crypto::base64Encode(platform::Bytes(15, 1));
    // The texts are no JSON, an object without an expiry, a date with a fraction, a secret of 15
    // bytes and one that is not base64. The dates lie in 2030 while the clock stands in 2027, so
    // these offers are turned down as damaged and not as expired.
    for (const std::string& text : {std::string("not json"), std::string("{\"secret\":\"AAAA\"}"),
                                   "{\"expiresAt\":\"2030-01-01T00:00:00.5Z\",\"secret\":\"" + fifteen + "\"}",
                                   "{\"expiresAt\":\"2030-01-01T00:00:00Z\",\"secret\":\"" + fifteen + "\"}",
                                   std::string("{\"expiresAt\":\"2030-01-01T00:00:00Z\",\"secret\":\"!!\"}")}) {
        SCOPED_TRACE(text);
        HostStore store = keyFileStore();
        writeText(file(HostStore::pairingFile), text);
        EXPECT_FALSE(store.pendingPairing());
        EXPECT_FALSE(std::filesystem::exists(file(HostStore::pairingFile)));
    }
}

// Pairing a known key again removes its old entry and adds a new one at the end. Here a is paired
// at 0 s, b at 10 s and a again at 20 s, which leaves b followed by a, with a's new name and time.
TEST_F(HostStoreTest, TrustKeepsPairingOrderAndOneEntryPerKey) {
    HostStore store = keyFileStore();
    const platform::Bytes a(32, 0xa1), b(32, 0xb2);
    EXPECT_FALSE(store.isTrusted(a));
    store.trust("iPad", a);
    clock.advance(10);
    // An empty name is stored as "Device", so the list never shows a blank entry for it.
    store.trust("", b);
    clock.advance(10);
    store.trust("iPad again", a);

    EXPECT_EQ(modeOf(file(HostStore::devicesFile)), 0600);
    const auto devices = trustedDeviceList::decode(readText(file(HostStore::devicesFile)));
    ASSERT_TRUE(devices);
    EXPECT_EQ(*devices, (std::vector<TrustedDevice>{{"Device", crypto::base64Encode(b), 1'800'000'010.0},
                                                    {"iPad again", crypto::base64Encode(a), 1'800'000'020.0}}));
    EXPECT_TRUE(store.isTrusted(a));
    EXPECT_TRUE(store.isTrusted(b));
    EXPECT_FALSE(store.isTrusted(platform::Bytes(32, 0)));

    const std::string text = readText(file(HostStore::devicesFile));
    // The fields of an entry are written in alphabetical order, which keeps the file's text the
    // same for the same content.
    EXPECT_LT(text.find("\"addedAt\""), text.find("\"name\""));
    EXPECT_LT(text.find("\"name\""), text.find("\"publicKey\""));
    EXPECT_NE(text.find("\"addedAt\": \"2027-01-15T08:00:10Z\""), std::string::npos) << text;
}

TEST_F(HostStoreTest, RemovalMatchesTheKeyTextExactlyAndAlwaysWrites) {
    HostStore store = keyFileStore();
    // Removing from a list that does not exist still writes the file, as an empty array with a
    // final newline.
    store.removeTrustedDevice("nothing");
    EXPECT_EQ(readText(file(HostStore::devicesFile)), "[]\n");

    const platform::Bytes a(32, 0xa1), b(32, 0xb2);
    store.trust("A", a);
    store.trust("B", b);
    // The trailing space makes the text differ although it names the same key. Texts are compared
    // as they stand, without decoding, so nothing is removed.
    store.removeTrustedDevice(crypto::base64Encode(a) + " ");
    EXPECT_TRUE(store.isTrusted(a));
    store.removeTrustedDevice(crypto::base64Encode(a));
    EXPECT_FALSE(store.isTrusted(a));
    EXPECT_TRUE(store.isTrusted(b));

    // `save` replaces the whole list, so saving an empty one drops b as well.
    store.save({});
    EXPECT_FALSE(store.isTrusted(b));
}

TEST_F(HostStoreTest, DamagedDeviceListIsAnErrorAndIsLeftAsItIs) {
    const platform::Bytes key(32, 0xc3);
    const std::string problem = "The list of paired devices " + file(HostStore::devicesFile).string() +
                                " is damaged, so no paired device can connect. Repair it, or start a new list with "
                                "--forget-devices (the old one is kept beside it).";
    // Besides text that is no JSON, these are an object in place of the array, an entry with
    // fields missing and an entry with an unreadable date. One bad entry makes the whole list
    // damaged instead of being skipped.
    for (const std::string& text : {std::string("not json"), std::string("{}"), std::string("[{\"name\":\"x\"}]"),
                                   std::string("[{\"addedAt\":\"yesterday\",\"name\":\"x\",\"publicKey\":\"AA==\"}]")}) {
        SCOPED_TRACE(text);
        HostStore store = keyFileStore();
        writeText(file(HostStore::devicesFile), text);
        // Changes throw because writing would replace the damaged list and lose its entries for
        // good.
        EXPECT_THROW(store.trust("New", key), HostStore::DamagedFile);
        EXPECT_THROW(store.removeTrustedDevice(crypto::base64Encode(key)), HostStore::DamagedFile);
        // Lookups do not throw. They answer no, so a damaged list lets no device in.
        EXPECT_FALSE(store.isTrusted(key));
        EXPECT_EQ(store.pairedDevices().problem, problem);
        EXPECT_EQ(readText(file(HostStore::devicesFile)), text);
    }
    // A list that exists but cannot be read at all.
    HostStore store = keyFileStore();
    std::filesystem::remove(file(HostStore::devicesFile));
    // A folder under the list's name exists but cannot be read as a file, and that holds for root
    // too, unlike missing read permission. The message then gives the system's reason instead of
    // calling the list damaged.
    std::filesystem::create_directory(file(HostStore::devicesFile));
    EXPECT_THROW(store.trust("New", key), HostStore::DamagedFile);
    EXPECT_EQ(store.pairedDevices().problem,
              "The list of paired devices " + file(HostStore::devicesFile).string() +
                  " cannot be read (Is a directory), so no paired device can connect. Repair it, or start a new "
                  "list with --forget-devices (the old one is kept beside it).");
    EXPECT_TRUE(std::filesystem::is_directory(file(HostStore::devicesFile)));
}

TEST_F(HostStoreTest, ForgettingEveryDeviceKeepsADamagedListBesideTheNewOne) {
    HostStore store = keyFileStore();
    store.trust("A", platform::Bytes(32, 1));
    // A readable list is emptied without a copy, and the missing return value says so.
    EXPECT_EQ(store.forgetAllDevices(), std::nullopt);
    EXPECT_EQ(readText(file(HostStore::devicesFile)), "[]\n");

    // Two damaged lists in a row: the second does not replace the first copy.
    for (const char* text : {"damaged once", "damaged twice"}) {
        writeText(file(HostStore::devicesFile), text);
        // Returns the path of the copy that was kept, so the caller can tell the user where the
        // damaged list went.
        const auto kept = store.forgetAllDevices();
        ASSERT_TRUE(kept);
        EXPECT_EQ(readText(*kept), text);
        EXPECT_EQ(readText(file(HostStore::devicesFile)), "[]\n");
    }
    EXPECT_EQ(readText(folder() / "trusted-devices.json.damaged"), "damaged once");
    // The first copy takes the plain suffix. When that name is in use a number is added, starting
    // at 2.
    EXPECT_EQ(readText(folder() / "trusted-devices.json.damaged-2"), "damaged twice");
}

TEST(HostStoreFingerprint, SixDigestBytesAsHexPairs) {
    // Six bytes at two lowercase hex digits each, joined by five colons, make 17 characters. That
    // is short enough for a person to compare by eye.
    EXPECT_EQ(HostStore::fingerprint(platform::Bytes(32, 0)), "66:68:7a:ad:f8:62");
}

}  // namespace
}  // namespace vorlane
