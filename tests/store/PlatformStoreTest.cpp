/*
 * Exercises the storage layer: whole-file reads and private writes, defaults kept in a file or in
 * memory, and keychains of both kinds. The file-backed tests change things through the interface
 * and then look at the disk itself, at modes, contents and entry counts. Each test makes its own
 * scratch folder or in-memory store, so they can run in whatever order.
 */
#include "Platform/Store/Defaults.hpp"
#include "Platform/Store/Keychain.hpp"
#include "Platform/Store/PrivateFile.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace platform {
namespace {

using tessary_test::modeOf;
using tessary_test::readText;
using tessary_test::writeText;

// A literal passed here becomes a temporary string that lives until the end of the full
// expression, so the bytes stay readable during the call that takes the view.
ByteView textBytes(const std::string& text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(PrivateFile, WrittenFilesAre0600WhateverTheUmask) {
    tessary_test::ScratchFolder scratch;
    // A mask of 0277 would cut a requested 0600 down to 0400, while 0 would leave a careless 0666
    // open to everyone. The later rounds also replace a file that is already there.
    for (mode_t mask : {mode_t(0), mode_t(0022), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the whole process, so the former one is put back before the checks.
        const mode_t old = ::umask(mask);
        writeFilePrivately(scratch / "state", textBytes("new"));
        ::umask(old);
        EXPECT_EQ(modeOf(scratch / "state"), 0600);
        EXPECT_EQ(readText(scratch / "state"), "new");
    }
    // Three writes under one name leave one entry, so nothing temporary stays beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
}

TEST(PrivateFile, AFailedReplaceLeavesTheOldContentAndNoTemporaryFile) {
    tessary_test::ScratchFolder scratch;
    // A plain file cannot take the place of a folder, which makes the write fail without relying
    // on permissions.
    std::filesystem::create_directory(scratch / "busy");
    writeText(scratch / "busy" / "inside", "old");
    EXPECT_THROW(writeFilePrivately(scratch / "busy", textBytes("new")), std::system_error);
    EXPECT_EQ(readText(scratch / "busy" / "inside"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
    // The writer doesn't create parent folders; a missing one is an error.
    EXPECT_THROW(writeFilePrivately(scratch / "missing" / "file", textBytes("x")), std::system_error);
}

TEST(PrivateFile, ReadTellsMissingFromUnreadable) {
    tessary_test::ScratchFolder scratch;
    EXPECT_TRUE(readWholeFile(scratch / "none").missing);
    // A folder exists but has no bytes to read, so it must come back as an error, not as missing.
    const FileRead folder = readWholeFile(scratch.path());
    EXPECT_FALSE(folder.missing);
    EXPECT_FALSE(folder.data);
    EXPECT_TRUE(folder.error);
}

TEST(FileDefaults, AbsentKeysStayAbsentAndEveryChangeWritesTheWholeFile) {
    tessary_test::ScratchFolder scratch;
    const auto file = scratch / "Merisk" / "defaults.json";
    FileDefaults defaults(file);
    EXPECT_FALSE(defaults.value("shareClipboard"));
    // Looking up a key must not create the file. The first set() creates it, its "Merisk" folder
    // included.
    EXPECT_FALSE(std::filesystem::exists(file));

    EXPECT_TRUE(defaults.set("shareClipboard", false));
    EXPECT_TRUE(defaults.set("secondDisplayOffset", 0.25));
    EXPECT_TRUE(defaults.set("soundOutputDuringSession", std::string("unchanged")));
    EXPECT_TRUE(defaults.set("count", std::int64_t{1}));
    EXPECT_EQ(modeOf(file), 0600);

    // Another copy of the program sees the same values.
    FileDefaults other(file);
    // A stored false must differ from an absent key, so this compares with false where the checks
    // for absence test for an empty result.
    EXPECT_EQ(other.boolValue("shareClipboard"), false);
    EXPECT_EQ(other.doubleValue("secondDisplayOffset"), 0.25);
    EXPECT_EQ(other.stringValue("soundOutputDuringSession"), "unchanged");
    // The integer 1 reads as true, but a string gives no bool at all.
    EXPECT_EQ(other.boolValue("count"), true);
    EXPECT_FALSE(other.boolValue("soundOutputDuringSession"));
    EXPECT_FALSE(other.value("announceOnNetwork"));

    EXPECT_TRUE(other.remove("shareClipboard"));
    // The first object set this key itself, yet it sees the removal made through the other one, so
    // lookups must follow the file.
    EXPECT_FALSE(defaults.value("shareClipboard"));
    EXPECT_EQ(readText(file).find("shareClipboard"), std::string::npos);
}

TEST(FileDefaults, AFileThatIsNoSettingsObjectIsReadAsEmptyAndNeverOverwritten) {
    tessary_test::ScratchFolder scratch;
    const auto file = scratch / "defaults.json";
    // An array that is never closed: neither complete JSON nor an object.
    writeText(file, "[1, 2");
    FileDefaults defaults(file);
    EXPECT_FALSE(defaults.value("muteSound"));
    // Changes are refused with false, which keeps the unreadable content on disk as it was.
    EXPECT_FALSE(defaults.set("muteSound", true));
    EXPECT_FALSE(defaults.remove("muteSound"));
    EXPECT_EQ(readText(file), "[1, 2");
}

TEST(MemoryDefaults, KeepsTypedValues) {
    MemoryDefaults defaults;
    EXPECT_FALSE(defaults.boolValue("keepAwakeAlways"));
    defaults.set("keepAwakeAlways", true);
    EXPECT_EQ(defaults.boolValue("keepAwakeAlways"), true);
    defaults.remove("keepAwakeAlways");
    EXPECT_FALSE(defaults.value("keepAwakeAlways"));
}

TEST(FileKeychain, ItemsArePrivateFilesAndAddNeverReplaces) {
    tessary_test::ScratchFolder scratch;
    FileKeychain keychain(scratch / "Keychain");
    EXPECT_EQ(keychain.read("service", "account").status, keychainItemNotFound);
    EXPECT_EQ(keychain.add("service", "account", "label", Bytes{1, 2, 3}), keychainSuccess);
    EXPECT_EQ(keychain.add("service", "account", "label", Bytes{9}), keychainDuplicateItem);
    // Shows that the refused second add left the first bytes in place.
    const KeychainRead read = keychain.read("service", "account");
    EXPECT_EQ(read.status, keychainSuccess);
    EXPECT_EQ(read.data, (Bytes{1, 2, 3}));
    EXPECT_EQ(keychain.read("service", "other").status, keychainItemNotFound);

    EXPECT_EQ(modeOf(scratch / "Keychain"), 0700);
    for (const auto& entry : std::filesystem::directory_iterator(scratch / "Keychain"))
        EXPECT_EQ(modeOf(entry.path()), 0600) << entry.path();
}

TEST(MemoryKeychain, InjectedFailuresAnswerWithTheirStatus) {
    MemoryKeychain keychain;
    keychain.failAdds(-25293);
    EXPECT_EQ(keychain.add("s", "a", "l", Bytes{1}), -25293);
    // An injected status stays in force until nullopt clears it. The same item can then be added,
    // so the failed add stored nothing.
    keychain.failAdds(std::nullopt);
    EXPECT_EQ(keychain.add("s", "a", "l", Bytes{1}), keychainSuccess);
    keychain.failReads(keychainInteractionNotAllowed);
    EXPECT_EQ(keychain.read("s", "a").status, keychainInteractionNotAllowed);
    EXPECT_FALSE(keychain.read("s", "a").data);
    // The item was hidden by the read failure, not lost.
    keychain.failReads(std::nullopt);
    EXPECT_EQ(keychain.read("s", "a").data, Bytes{1});
}

}  // namespace
}  // namespace platform
