// The X11 pasteboard against xclip on a private Xvfb: what xclip copies is read
// (TARGETS, conversions, INCR for large data), what we write is pasted by
// xclip, and the change count counts new owners, ours once.

#include <gtest/gtest.h>

#include "Platform/Codec/Crypto.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/XClip.hpp"
#include "tests/support/XvfbServer.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
// Xlib (for the cookie file) after every header its macros would clash with.
#include "Platform/Display/DisplayX11.hpp"

namespace {

using platform::Bytes;
using platform::X11Pasteboard;
using tessary_test::bytesOf;
using tessary_test::XClipCopy;
using tessary_test::xclipPaste;
namespace type = platform::pasteboard_type;

bool haveXclip() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

class X11PasteboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveXclip()) GTEST_SKIP() << "xclip is not installed";
        // A cookie of its own: a client meant for another test's server that
        // reuses this display number later is refused here.
        ASSERT_TRUE(platform::x11::writeAuthority(cookie_.string()));
        server_ = std::make_unique<tessary_test::XvfbServer>(320, 240, cookie_.string());
        ASSERT_FALSE(server_->display().empty()) << server_->error();
        access_ = {server_->display(), cookie_.string()};
        board_ = X11Pasteboard::open(server_->display(), "CLIPBOARD", cookie_.string());
        ASSERT_TRUE(board_);
    }
    void TearDown() override {
        board_.reset();
        server_.reset();
    }

    // Waits until the change count passes `count`.
    bool waitForChange(std::int64_t count, double seconds = 5) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (board_->changeCount() > count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Our writes take the selection on the board's thread, a moment later.
    std::optional<Bytes> pasteOnceOurs(const std::string& target, const std::string& selection = "clipboard") {
        return tessary_test::xclipPasteOnceOwned(access_, target, selection);
    }

    tessary_test::ScratchFolder folder_;
    std::filesystem::path cookie_ = folder_ / "cookie";
    std::unique_ptr<tessary_test::XvfbServer> server_;
    tessary_test::XDisplayAccess access_;
    std::unique_ptr<X11Pasteboard> board_;
};

TEST_F(X11PasteboardTest, ReadsWhatAnotherClientCopies) {
    const auto types = board_->types();
    ASSERT_TRUE(types) << "nothing copied is an empty list, not no list";
    EXPECT_TRUE(types->empty());

    const auto before = board_->changeCount();
    XClipCopy copy(access_, bytesOf("grüße from xclip"));
    ASSERT_TRUE(waitForChange(before)) << "no owner notice";
    EXPECT_EQ(board_->changeCount(), before + 1);
    const auto listed = board_->types();
    ASSERT_TRUE(listed);
    EXPECT_NE(std::find(listed->begin(), listed->end(), type::text), listed->end());
    EXPECT_EQ(board_->string(), "grüße from xclip");
    EXPECT_EQ(std::find(listed->begin(), listed->end(), type::png), listed->end());
}

// xclip with -t answers every target but TARGETS with what it holds, a text
// request included: a picture is no text.
TEST_F(X11PasteboardTest, AnOwnerAnsweringEveryTargetWithItsPictureGivesNoText) {
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 0xFF, 0xFE};
    const auto before = board_->changeCount();
    XClipCopy copy(access_, png, "image/png");
    ASSERT_TRUE(waitForChange(before));
    EXPECT_EQ(board_->types(), (std::vector<std::string>{"TARGETS", type::png}));
    EXPECT_EQ(board_->string(), std::nullopt);
    EXPECT_EQ(board_->data(type::png), png);
    EXPECT_EQ(board_->data(type::tiff), std::nullopt);
}

// The copy is read on the board's thread before its change is counted, so
// the caller's reads take what was read and never wait on an owner.
TEST_F(X11PasteboardTest, ACountedCopyIsReadAlready) {
    const auto before = board_->changeCount();
    {
        XClipCopy copy(access_, bytesOf("read before it was counted"));
        ASSERT_TRUE(waitForChange(before));
    }
    EXPECT_EQ(board_->string(), "read before it was counted") << "read after its owner had gone";
}

TEST_F(X11PasteboardTest, ServesOurCopyAndCountsItOnce) {
    const auto before = board_->changeCount();
    board_->clearContents();
    ASSERT_TRUE(board_->writeItem({{type::text, bytesOf("from the host")}, {type::concealed, bytesOf("secret")}}));
    EXPECT_EQ(pasteOnceOurs("UTF8_STRING"), bytesOf("from the host"));
    EXPECT_EQ(xclipPaste(access_, "text/plain;charset=utf-8"), bytesOf("from the host"));
    EXPECT_EQ(xclipPaste(access_, type::concealed), bytesOf("secret"));
    const auto targets = xclipPaste(access_, "TARGETS");
    ASSERT_TRUE(targets);
    const std::string listed(targets->begin(), targets->end());
    EXPECT_NE(listed.find("UTF8_STRING"), std::string::npos) << listed;
    EXPECT_NE(listed.find(type::concealed), std::string::npos) << listed;
    EXPECT_FALSE(xclipPaste(access_, "image/png", "clipboard", 3)) << "a target we do not hold is refused";
    // Our own ownership notice came back by now (xclip's answers passed after it).
    EXPECT_EQ(board_->changeCount(), before + 1);
    EXPECT_EQ(board_->string(), "from the host");
}

TEST_F(X11PasteboardTest, LargeDataCrossesInPiecesBothWays) {
    const Bytes big = platform::crypto::randomBytes(5'000'000);
    {
        const auto before = board_->changeCount();
        XClipCopy copy(access_, big, "image/png");
        ASSERT_TRUE(waitForChange(before));
        const auto read = board_->data(type::png);
        ASSERT_TRUE(read) << "the incremental read failed";
        EXPECT_TRUE(*read == big);
    }
    board_->clearContents();
    ASSERT_TRUE(board_->writeItem({{type::png, big}}));
    const auto pasted = pasteOnceOurs("image/png");
    ASSERT_TRUE(pasted) << "the incremental answer failed";
    EXPECT_EQ(pasted->size(), big.size());
    EXPECT_TRUE(*pasted == big);
}

TEST_F(X11PasteboardTest, ACopyLargerThanAnyTheClipboardCarriesIsNotRead) {
    // Just over the limit is refused; the limit itself is read whole.
    for (const std::size_t size : {platform::maxCopyBytes + 1, platform::maxCopyBytes}) {
        SCOPED_TRACE(size);
        const auto before = board_->changeCount();
        XClipCopy copy(access_, Bytes(size, 0x5a), "image/png");
        ASSERT_TRUE(waitForChange(before));
        const auto read = board_->data(type::png);
        if (size > platform::maxCopyBytes) {
            EXPECT_FALSE(read);
        } else {
            ASSERT_TRUE(read);
            EXPECT_EQ(read->size(), size);
        }
    }
}

TEST_F(X11PasteboardTest, AnotherClientTakingTheSelectionEndsOurCopy) {
    board_->clearContents();
    board_->writeItem({{type::text, bytesOf("ours")}});
    // Only a selection already ours can be taken from us: else ours, taken
    // a moment later on the board's thread, would end theirs.
    ASSERT_EQ(pasteOnceOurs("UTF8_STRING"), std::optional<Bytes>(bytesOf("ours")));
    const auto count = board_->changeCount();
    XClipCopy copy(access_, bytesOf("theirs"));
    ASSERT_TRUE(waitForChange(count));
    EXPECT_EQ(board_->string(), "theirs");
    EXPECT_FALSE(board_->writeItem({{type::text, bytesOf("late")}})) << "no longer ours to add to";
}

TEST_F(X11PasteboardTest, FileURLsAndOtherSelections) {
    {
        const auto before = board_->changeCount();
        XClipCopy copy(access_, bytesOf("# copied\r\nfile:///tmp/a%20b.txt\r\nhttp://example.invalid/x\r\nfile:///tmp/c\r\n"),
                       "text/uri-list");
        ASSERT_TRUE(waitForChange(before));
        const auto files = board_->fileURLs();
        ASSERT_TRUE(files);
        EXPECT_EQ(*files, (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/tmp/c"}));
    }
    board_->clearContents();
    board_->writeFileURLs({"/tmp/x y", "/tmp/z"});
    EXPECT_EQ(pasteOnceOurs(type::fileURLs), bytesOf("file:///tmp/x%20y\r\nfile:///tmp/z\r\n"));
    EXPECT_EQ(xclipPaste(access_, type::copiedFiles), bytesOf("copy\nfile:///tmp/x%20y\nfile:///tmp/z"));

    // A board on another selection sees only that one.
    auto primary = X11Pasteboard::open(server_->display(), "PRIMARY", cookie_.string());
    ASSERT_TRUE(primary);
    primary->clearContents();
    primary->writeItem({{type::text, bytesOf("primary only")}});
    EXPECT_EQ(pasteOnceOurs("UTF8_STRING", "primary"), bytesOf("primary only"));
    EXPECT_EQ(xclipPaste(access_, type::fileURLs), bytesOf("file:///tmp/x%20y\r\nfile:///tmp/z\r\n"));
}

}  // namespace
