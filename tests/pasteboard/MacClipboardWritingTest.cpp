// Writing what the peer sent onto the in-memory boards: texts and their marks,
// pictures, files and trees in new folders, what apply(payload) says, and the
// counters that keep our writes from being offered back.

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include "Ostrel/Clipboard/ClipboardPayload.hpp"
#include "Platform/Desktop/PasteboardImages.hpp"
#include "Platform/Desktop/PasteboardFiles.hpp"
#include "Vorlane/Clipboard/MacClipboard.hpp"
#include "tests/support/ClipboardLooks.hpp"
#include "tests/support/Pictures.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <algorithm>
#include <fstream>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// gets this process's environment.
extern char** environ;

namespace {

using ostrel::ClipboardPayload;
using platform::Bytes;
using platform::MemoryPasteboard;
using vorlane::MacClipboard;
namespace type = platform::pasteboard_type;
namespace fs = std::filesystem;
using Entry = ClipboardPayload::Entry;

using tessary_test::bytesOf;

// The optional is opened without a check, so the payloads built in these tests have to be ones
// that encode.
Bytes encoded(ClipboardPayload payload) { return *payload.encode(); }

using tessary_test::pngOf;

// A board that gives no type list reads as one without types.
std::vector<std::string> types(MemoryPasteboard& board) { return board.types().value_or(std::vector<std::string>{}); }

// The order of the members matters: clipboard_ is built from board_, shared_ and looks_, and
// shared_ from folder_, so each has to be declared before what uses it. The path shared_ is only
// named here, and no folder is made for it.
class Writing : public ::testing::Test {
protected:
    // The prefix keeps these boards apart from those of other fixtures that use the bare test
    // name.
    std::shared_ptr<MemoryPasteboard> board_ = MemoryPasteboard::named(
        std::string("writing ") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    tessary_test::ScratchFolder folder_;
    fs::path shared_ = folder_ / "shared";
    tessary_test::ClipboardLooks looks_;
    MacClipboard clipboard_{board_, shared_, looks_.measuring()};
};

TEST_F(Writing, TextsAndTheirMarks) {
    // An unchanged count means that the board was not even cleared, so an empty text from the peer
    // leaves the user's last copy in place.
    const auto count = board_->changeCount();
    clipboard_.apply(ostrel::ClipboardText{"", false});
    EXPECT_EQ(board_->changeCount(), count) << "empty text changes nothing";

    clipboard_.apply(ostrel::ClipboardText{"hunter2", true});
    EXPECT_EQ(board_->string(), "hunter2");
    EXPECT_EQ(board_->data(type::concealed), bytesOf("secret"));
    EXPECT_FALSE(looks_.look(clipboard_)) << "our own write is not new";
    // currentContent() reads the board whether or not its content counts as seen, so it shows the
    // mark of a write that the look above passed over.
    const auto read = clipboard_.currentContent();
    ASSERT_TRUE(read.text);
    EXPECT_TRUE(read.text->isConcealed);

    clipboard_.apply(ostrel::ClipboardText{"plain", false});
    // The mark belonged to the earlier item. Had it stayed, the plain text would be read back as
    // concealed.
    EXPECT_FALSE(board_->data(type::concealed));
}

TEST_F(Writing, WhatApplyPayloadSays) {
    const Bytes png = pngOf(4, 4);
    tessary_test::writeText(folder_ / "unused", "");
    // The words follow what results and not the number of entries sent: two files with the same
    // name are one file, and a tree is counted by its top-level names, so "top" with "top/x" is
    // one item while "top" and "loose" are two. A payload that cannot be read, or an image that is
    // no picture, gives nothing.
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<std::string> said;
    } cases[] = {
        {"image", encoded({ClipboardPayload::Image{png, std::nullopt}}), "an image"},
        {"one file", encoded({ClipboardPayload::Files{{{"a.txt", bytesOf("A")}}}}), "a file"},
        {"same name twice", encoded({ClipboardPayload::Files{{{"a.txt", bytesOf("A")}, {"a.txt", bytesOf("B")}}}}), "a file"},
        {"two files", encoded({ClipboardPayload::Files{{{"a.txt", bytesOf("A")}, {"b.txt", bytesOf("B")}}}}), "2 files"},
        {"one folder", encoded({ClipboardPayload::Tree{{Entry{{"top"}, Entry::Folder{}}, Entry{{"top", "x"}, Entry::File{bytesOf("x"), false}}}}}),
         "a folder or file with its contents"},
        {"two items", encoded({ClipboardPayload::Tree{{Entry{{"top"}, Entry::Folder{}}, Entry{{"loose"}, Entry::File{{}, false}}}}}),
         "2 items with their contents"},
        {"not a payload", bytesOf("\x09garbage"), std::nullopt},
        {"not a picture", encoded({ClipboardPayload::Image{bytesOf("no picture"), std::nullopt}}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(clipboard_.apply(c.payload), c.said) << c.name;
}

TEST_F(Writing, PicturesAreWrittenAsPngAndTiffAndNotOfferedBack) {
    const Bytes png = pngOf(5, 3);
    ASSERT_EQ(clipboard_.apply(encoded({ClipboardPayload::Image{png, std::string("caption")}})), "an image");
    ASSERT_EQ(board_->items().size(), 1u);
    std::vector<std::string> order;
    // The order of the representations is checked as well as their presence, with PNG first and
    // the caption's plain text last.
    for (const auto& representation : board_->items().front()) order.push_back(representation.type);
    EXPECT_EQ(order, (std::vector<std::string>{type::png, type::tiff, type::html, type::text}));
    EXPECT_EQ(board_->data(type::png), png) << "PNG bytes are put unchanged";
    const auto html = board_->data(type::html);
    ASSERT_TRUE(html);
    EXPECT_EQ(MacClipboard::onlyPicture(vorlane::RichText::parseHtml(*html)), png) << "rich text holds the picture, embedded";
    EXPECT_EQ(platform::pasteboard_image::decode(*board_->data(type::tiff))->width, 5);

    // Another app putting the same back: the signature written equals the one read.
    const auto item = board_->items().front();
    board_->clearContents();
    // Writing the item again is a change that the clipboard did not make, so its record of its own
    // writes cannot hide it. Only a signature equal to that of the picture written keeps it from
    // being offered.
    board_->writeItem(item);
    EXPECT_FALSE(looks_.look(clipboard_));

    // A picture in another format arrives as PNG.
    platform::pasteboard_image::Rgba pixels{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}};
    // The payload's bytes are TIFF, so they have to be converted here, while PNG bytes go onto the
    // board as they came.
    ASSERT_EQ(clipboard_.apply(encoded({ClipboardPayload::Image{*platform::pasteboard_image::encodeTiff(pixels), std::nullopt}})),
              "an image");
    EXPECT_TRUE(platform::pasteboard_image::isPng(*board_->data(type::png)));
}

TEST_F(Writing, FilesGoToANewFolderAndReplaceOnlyOurLast) {
    fs::create_directories(shared_);
    tessary_test::writeText(shared_ / "someone else's", "kept");

    // The ending is in capitals and the file still counts as a picture.
    ASSERT_EQ(clipboard_.apply(encoded({ClipboardPayload::Files{{{"PHOTO.PNG", pngOf(2, 2)}}}})), "a file");
    const auto first = *clipboard_.lastFilesFolder();
    EXPECT_EQ(first.parent_path(), platform::received_folders::ofThisProcess(shared_));
    // 36 characters is the length of a UUID in text form: 32 digits and 4 hyphens.
    EXPECT_EQ(first.filename().string().size(), 36u);
    // A single picture file: its URL with a PNG, a TIFF and rich text.
    EXPECT_EQ(types(*board_), (std::vector<std::string>{type::fileURLs, type::png, type::tiff, type::html}));
    EXPECT_EQ(board_->fileURLs(), (std::vector<fs::path>{first / "PHOTO.PNG"}));
    EXPECT_FALSE(looks_.look(clipboard_));
    // With the signature forgotten, the only thing left to hold the copy back is that its file
    // lies in the received folder.
    clipboard_.forgetWhatWasSent();
    EXPECT_FALSE(looks_.look(clipboard_)) << "received files copied again are not offered";

    ASSERT_EQ(clipboard_.apply(encoded({ClipboardPayload::Files{{{"notes.txt", bytesOf("n")}}}})), "a file");
    EXPECT_EQ(types(*board_), (std::vector<std::string>{type::fileURLs, type::copiedFiles})) << "a plain file URL";
    EXPECT_FALSE(fs::exists(first)) << "the previous payload's folder goes once the new one is written";
    EXPECT_EQ(tessary_test::readText(shared_ / "someone else's"), "kept") << "nothing else is removed";
}

// Every host process keeps only its last payload's folder; what ended hosts
// left goes at start and at each payload, a running neighbour's stays.
TEST_F(Writing, OnlyTheFoldersOfRunningHostsStay) {
    pid_t neighbour = -1;
    // The arguments are arrays because posix_spawnp takes pointers to non-const characters, which
    // string literals do not give. The child ends by itself after 60 seconds, should a failed
    // assertion leave the test before the kill.
    char sleepArg0[] = "sleep", sleepArg1[] = "60";
    char* sleepArgs[] = {sleepArg0, sleepArg1, nullptr};
    ASSERT_EQ(posix_spawnp(&neighbour, "sleep", nullptr, nullptr, sleepArgs, environ), 0);
    // ofProcess() gives the name that belongs to the process now running under this pid, so this
    // folder has a living owner.
    const auto live = platform::received_folders::ofProcess(shared_, neighbour) / "A1B2C3D4-0000-4000-8000-000000000001";
    const auto ended = shared_ / "2147483646-12345" / "A1B2C3D4-0000-4000-8000-000000000002";
    // The pid is a running one, but the number after it is not that process's. The pid alone must
    // therefore not keep a folder.
    const auto reused = shared_ / (std::to_string(neighbour) + "-1") / "A1B2C3D4-0000-4000-8000-000000000003";
    const auto older = shared_ / "A1B2C3D4-0000-4000-8000-000000000004";  // before folders had owners
    for (const auto& folder : {live, ended, reused, older}) {
        fs::create_directories(folder);
        tessary_test::writeText(folder / "file.txt", "left");
    }

    // The constructor does the clearing: no payload has been applied when the checks below run.
    MacClipboard starting(board_, shared_, looks_.measuring());
    EXPECT_TRUE(fs::exists(live / "file.txt")) << "a running host's payload stays";
    EXPECT_FALSE(fs::exists(ended.parent_path())) << "an ended host's payloads go";
    EXPECT_FALSE(fs::exists(reused.parent_path())) << "a pid now used by another process is an ended host's";
    EXPECT_FALSE(fs::exists(older));

    ASSERT_TRUE(clipboard_.apply(encoded({ClipboardPayload::Files{{{"one.txt", bytesOf("1")}}}})));
    const auto first = *clipboard_.lastFilesFolder();
    // Both clipboards belong to this process and so share its folder, where only the latest
    // payload stays, whichever of the two wrote it.
    ASSERT_TRUE(starting.apply(encoded({ClipboardPayload::Files{{{"two.txt", bytesOf("2")}}}})));
    EXPECT_FALSE(fs::exists(first)) << "another session's older payload in this process goes too";
    EXPECT_TRUE(fs::exists(*starting.lastFilesFolder() / "two.txt"));
    EXPECT_TRUE(fs::exists(live / "file.txt"));

    kill(neighbour, SIGKILL);
    // A killed child keeps its pid until it is waited for, so without this its folder could still
    // seem to have a running owner.
    waitpid(neighbour, nullptr, 0);
    ASSERT_TRUE(clipboard_.apply(encoded({ClipboardPayload::Files{{{"three.txt", bytesOf("3")}}}})));
    EXPECT_FALSE(fs::exists(live.parent_path())) << "once its host has ended";
}

TEST_F(Writing, TreesKeepModesAndLinks) {
    // The link comes before the file it points to, so making it must not depend on its target
    // being there.
    const ClipboardPayload tree{ClipboardPayload::Tree{{
        Entry{{"top"}, Entry::Folder{}},
        Entry{{"top", "link"}, Entry::Link{"run.sh"}},
        Entry{{"top", "run.sh"}, Entry::File{bytesOf("#!/bin/sh\n"), true}},
        Entry{{"top", "plain"}, Entry::File{bytesOf("p"), false}},
    }}};
    ASSERT_EQ(clipboard_.apply(encoded(tree)), "a folder or file with its contents");
    const auto top = *clipboard_.lastFilesFolder() / "top";
    EXPECT_EQ(tessary_test::modeOf(top / "run.sh"), 0755);
    // Fails only if all three execute bits are set, which is how run.sh has them.
    EXPECT_NE(tessary_test::modeOf(top / "plain") & 0111, 0111);
    // The target is kept as the relative text that was sent, so the link leads to the run.sh
    // beside it in the new folder.
    EXPECT_EQ(fs::read_symlink(top / "link"), "run.sh");
    EXPECT_EQ(board_->fileURLs(), (std::vector<fs::path>{top}));
}

TEST_F(Writing, ALocalCopyAfterTheOfferStaysVisible) {
    clipboard_.noteRemoteOffer();
    // This write goes to the board directly and not through the clipboard, so it stands for the
    // user's copy between the offer and the arrival of its payload.
    board_->clearContents();
    board_->writeItem({{type::text, bytesOf("copied meanwhile")}});
    EXPECT_TRUE(clipboard_.hasLocalChangeSinceOffer());
    ASSERT_EQ(clipboard_.apply(encoded({ClipboardPayload::Image{pngOf(1, 1), std::nullopt}})), "an image");
    EXPECT_TRUE(clipboard_.hasLocalChangeSinceOffer()) << "the write does not hide the local copy";

    MacClipboard fresh(board_, shared_, looks_.measuring());
    // The offer is noted after all the earlier writes, so only what follows counts, and that is
    // the clipboard's own write.
    fresh.noteRemoteOffer();
    fresh.apply(ostrel::ClipboardText{"no local change", false});
    EXPECT_FALSE(fresh.hasLocalChangeSinceOffer());
}

TEST(PictureFile, KindsAndLimits) {
    tessary_test::ScratchFolder folder;
    const Bytes png = pngOf(3, 3);
    std::ofstream(folder / "a.PNG", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<long>(png.size()));
    const auto found = MacClipboard::picture(folder / "a.PNG");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, png);
    EXPECT_FALSE(found->second.empty());
    tessary_test::writeText(folder / "a.txt", "text");
    EXPECT_FALSE(MacClipboard::picture(folder / "a.txt"));
    // Up to 30,000,000 bytes (here a picture with trailing bytes) a file is read as a picture.
    fs::copy_file(folder / "a.PNG", folder / "edge.png");
    // Growing the file adds zero bytes after the end of the PNG, where a decoder has already
    // stopped. The picture stays readable and only its size is put to the test: 30,000,000 bytes
    // pass and one more does not.
    fs::resize_file(folder / "edge.png", 30'000'000);
    EXPECT_TRUE(MacClipboard::picture(folder / "edge.png"));
    fs::copy_file(folder / "a.PNG", folder / "big.png");
    fs::resize_file(folder / "big.png", 30'000'001);
    EXPECT_FALSE(MacClipboard::picture(folder / "big.png"));
}

}  // namespace
