// The GNOME desktop's clipboard through a remote-desktop session, against
// wl-copy, wl-paste and a GTK app on the test compositor: what an app copies
// is read whole and counted once, what was copied before is read but is no
// change, our copies are pasted by the apps under every type they carry, a
// concealed copy keeps its mark both ways, and an app that never answers is
// given up without stopping later copies.

#include "Platform/Desktop/Gnome/GnomeBus.hpp"
#include "Platform/Desktop/Gnome/GnomePasteboard.hpp"
#include "Platform/Desktop/Gnome/MutterSession.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Platform/Codec/Crypto.hpp"
#include "Vorlane/Clipboard/MacClipboard.hpp"
#include "tests/support/GnomeSession.hpp"
#include "tests/support/Pictures.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/support/WlClipboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessary_test {
namespace {

using namespace std::chrono_literals;
using platform::Bytes;
namespace type = platform::pasteboard_type;

bool lists(const std::optional<std::vector<std::string>>& types, const std::string& name) {
    return types && std::find(types->begin(), types->end(), name) != types->end();
}

// A Wayland app copies only while it has the keyboard.
bool hasKeyboard(GnomeTestWindow& app) {
    const auto& said = app.said();
    return std::find(said.begin(), said.end(), "FOCUSED") != said.end() || app.waitFor("FOCUSED", 10000ms);
}

class GnomePasteboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = GnomeSession::missingProgram()) GTEST_SKIP() << "no " << *missing;
        if (!haveWlClipboard()) GTEST_SKIP() << "no wl-clipboard";
        session_ = std::make_unique<GnomeSession>();
        ASSERT_EQ(session_->error(), "");
        session_->enter();
        std::string error;
        bus_ = platform::GnomeBus::connect(error);
        ASSERT_TRUE(bus_) << error;
        // Its keyboard is the seat's: the headless compositor has none of
        // its own, and Wayland apps copy only with one.
        remote_ = platform::MutterSession::start(bus_, false, 10000ms, error);
        ASSERT_TRUE(remote_) << error;
        board_ = platform::GnomePasteboard::of(remote_, 5000ms, error);
        ASSERT_TRUE(board_) << error;
    }
    void TearDown() override {
        board_.reset();
        remote_.reset();
        bus_.reset();
        session_.reset();
    }

    bool waitForChange(std::int64_t count) {
        return waitUntil([&] { return board_->changeCount() > count; }, 10000ms);
    }
    // Our copy reaches the desktop a moment after it was written.
    std::optional<Bytes> pasteOurs(const std::string& wanted) {
        std::optional<Bytes> pasted;
        waitUntil([&] { return lists(wlPasteTypes(*session_), wanted); }, 5000ms);
        pasted = wlPaste(*session_, wanted);
        return pasted;
    }

    ScratchFolder folder_;
    std::unique_ptr<GnomeSession> session_;
    std::shared_ptr<platform::GnomeBus> bus_;
    std::shared_ptr<platform::MutterSession> remote_;
    std::shared_ptr<platform::GnomePasteboard> board_;
};

TEST_F(GnomePasteboardTest, ReadsWhatAnAppCopiesAndCountsItOnce) {
    const auto types = board_->types();
    ASSERT_TRUE(types) << "nothing copied is an empty list, not no list";
    EXPECT_TRUE(types->empty());

    // A picture of some megabytes comes through the pipe in many pieces.
    const platform::pasteboard_image::Rgba noise{900, 900, platform::crypto::randomBytes(900 * 900 * 4)};
    const Bytes png = *platform::pasteboard_image::encodePng(noise);
    const std::vector<std::filesystem::path> files = {"/tmp/a b/report.pdf", "/tmp/ünïcode.txt"};
    const std::string uris = platform::fileURIList(files);
    struct Case {
        const char* copied;
        Bytes bytes;
        const char* read;  // our type
    };
    const Case cases[] = {{"text/plain;charset=utf-8", bytesOf("grüße from wl-copy"), type::text},
                          {"image/png", png, type::png},
                          {"text/uri-list", bytesOf(uris), type::fileURLs}};
    // Each copy ends on its own once the next one takes its place (ending it
    // here would hand the clipboard to the desktop's keeper of texts).
    std::vector<std::unique_ptr<WlCopy>> copies;
    for (const auto& c : cases) {
        const auto before = board_->changeCount();
        copies.push_back(std::make_unique<WlCopy>(*session_, c.bytes, c.copied));
        ASSERT_TRUE(copies.back()->started());
        ASSERT_TRUE(waitForChange(before)) << c.copied << ": no new owner";
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(board_->changeCount(), before + 1) << c.copied;
        EXPECT_TRUE(lists(board_->types(), c.read)) << c.copied;
        EXPECT_TRUE(board_->data(c.read) == c.bytes) << c.copied;
    }
    EXPECT_EQ(board_->fileURLs(), files);
}

TEST_F(GnomePasteboardTest, WhatWasCopiedBeforeIsReadButIsNoChange) {
    WlCopy copy(*session_, bytesOf("copied before"), "text/plain;charset=utf-8");
    const auto before = board_->changeCount();
    ASSERT_TRUE(waitForChange(before));
    std::string error;
    auto second = platform::MutterSession::start(bus_, false, 10000ms, error);
    ASSERT_TRUE(second) << error;
    auto board = platform::GnomePasteboard::of(second, 5000ms, error);
    ASSERT_TRUE(board) << error;
    EXPECT_TRUE(waitUntil([&] { return board->string() == "copied before"; }, 5000ms));
    EXPECT_EQ(board->changeCount(), 0);
    // One board a session: the desktop enables a session's clipboard once.
    EXPECT_EQ(platform::GnomePasteboard::of(second, 5000ms, error), board);
}

TEST_F(GnomePasteboardTest, AppsPasteOurCopyUnderEveryTypeItCarries) {
    const platform::pasteboard_image::Rgba noise{700, 700, platform::crypto::randomBytes(700 * 700 * 4)};
    const Bytes png = *platform::pasteboard_image::encodePng(noise);
    const std::vector<std::filesystem::path> files = {"/tmp/one file.txt", "/tmp/two.txt"};
    struct Case {
        std::vector<platform::PasteboardRepresentation> item;  // empty: the files
        std::vector<std::pair<std::string, Bytes>> pasted;
    };
    const Case cases[] = {
        {{{type::text, bytesOf("from the host")}},
         {{"text/plain;charset=utf-8", bytesOf("from the host")}, {"UTF8_STRING", bytesOf("from the host")},
          {"text/plain", bytesOf("from the host")}}},
        {{{type::png, png}, {type::text, bytesOf("with a caption")}},
         {{"image/png", png}, {"text/plain;charset=utf-8", bytesOf("with a caption")}}},
        {{}, {{"text/uri-list", bytesOf(platform::fileURIList(files))}}},
    };
    for (const auto& c : cases) {
        const auto before = board_->changeCount();
        board_->clearContents();
        ASSERT_TRUE(c.item.empty() ? board_->writeFileURLs(files) : board_->writeItem(c.item));
        for (const auto& [wanted, bytes] : c.pasted) {
            const auto pasted = pasteOurs(wanted);
            ASSERT_TRUE(pasted) << wanted;
            EXPECT_TRUE(*pasted == bytes) << wanted << ": " << pasted->size() << " bytes";
        }
        // Ours, counted once: the desktop's word that we own it is no change.
        EXPECT_EQ(board_->changeCount(), before + 1);
    }
}

TEST_F(GnomePasteboardTest, AConcealedCopyKeepsItsMarkBothWays) {
    platform::VirtualDispatcher dispatcher;
    vorlane::MacClipboard clipboard(board_, folder_ / "received",
                                    vorlane::MacClipboard::Measuring{dispatcher.taskPool(), dispatcher.main()});
    // A password manager's copy: the text and the mark, in one copy.
    GnomeTestWindow app(*session_, "gnome_clipboard.py");
    ASSERT_EQ(app.error(), "");
    ASSERT_TRUE(hasKeyboard(app));
    writeText(folder_ / "password", "hunter2");
    writeText(folder_ / "mark", "secret");
    const auto before = board_->changeCount();
    const std::string password = (folder_ / "password").string();
    ASSERT_TRUE(app.command("offer text/plain;charset=utf-8 " + password + " UTF8_STRING " + password +
                            " x-kde-passwordManagerHint " + (folder_ / "mark").string()));
    ASSERT_TRUE(app.waitFor("OFFERED", 5000ms));
    ASSERT_TRUE(waitForChange(before));
    const auto copy = clipboard.newContent(true);
    ASSERT_TRUE(copy && copy->text);
    EXPECT_EQ(copy->text->text, "hunter2");
    EXPECT_TRUE(copy->text->isConcealed);

    // And ours reaches the apps marked.
    clipboard.apply(ostrel::ClipboardText{"s3cret from the client", true});
    EXPECT_EQ(pasteOurs(type::concealed), bytesOf("secret"));
    EXPECT_EQ(wlPaste(*session_, "text/plain;charset=utf-8"), bytesOf("s3cret from the client"));
    EXPECT_TRUE(app.waitFor("LOST", 5000ms));
    EXPECT_FALSE(clipboard.newContent(true).has_value()) << "our own write came back";
}

TEST_F(GnomePasteboardTest, AnAppThatNeverAnswersIsGivenUp) {
    GnomeTestWindow app(*session_, "gnome_clipboard.py");
    ASSERT_EQ(app.error(), "");
    ASSERT_TRUE(hasKeyboard(app));
    writeText(folder_ / "text", "never sent");
    ASSERT_TRUE(app.command("stall 30"));
    const auto before = board_->changeCount();
    // (GTK may be asked for the copy before it says it offered it, and stall there.)
    ASSERT_TRUE(app.command("offer text/plain;charset=utf-8 " + (folder_ / "text").string()));
    // Counted once the read was given up, without the text.
    ASSERT_TRUE(waitForChange(before));
    EXPECT_TRUE(lists(board_->types(), type::text));
    EXPECT_EQ(board_->string(), std::nullopt);

    const auto after = board_->changeCount();
    WlCopy copy(*session_, bytesOf("copied next"), "text/plain;charset=utf-8");
    ASSERT_TRUE(waitForChange(after));
    EXPECT_EQ(board_->string(), "copied next");
}

}  // namespace
}  // namespace tessary_test
