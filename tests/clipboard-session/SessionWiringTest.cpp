// The clipboard room inside a session on the fake environment: a first
// display's session gets the pasteboard of its display (again when the
// display is made anew) and writes what the client copied there; keyboard
// use shares the user's own display's clipboard; second displays have no
// room at all.

#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/StreamSession.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/FakeSessionEnvironment.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SessionSetup.hpp"

#include "Vorlane/Session/SessionEnvironment.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/XClip.hpp"
#include "tests/support/XvfbServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
// Xlib (for the cookie file) after every header its macros would clash with.
#include "Platform/Display/DisplayX11.hpp"

namespace {

using tessary_test::FakeSessionEnvironment;
using vorlane::StreamSession;

// Each test builds one session and drives it only by posting to the dispatcher's main queue and
// running until idle, so a check after a helper sees all that the step set off.
class SessionWiring : public ::testing::Test {
protected:
    // The two flags pick the kind of session: false and false is a first display, true and true
    // keyboard use, true and false a second display. The start callback drops its error, so a
    // failed start shows only in the checks that follow.
    std::shared_ptr<StreamSession> make(bool isSecondary, bool controlsOwnScreen) {
        auto setup = tessary_test::sessionSetup(connection, ostrel::Hello(1280, 720, 30, 4000), key, environment);
        setup.isSecondary = isSecondary;
        setup.controlsOwnScreen = controlsOwnScreen;
        setup.defaults = &defaults;
        auto session = StreamSession::make(std::move(setup), dispatcher);
        dispatcher.main().post([session] { session->start([](std::exception_ptr) {}); });
        dispatcher.runUntilIdle();
        return session;
    }
    // The lambda holds the session by reference, which works because the queue is run dry before
    // this returns. The id is raised when the lambda is made, so the first copy has id 1, the next
    // 2.
    void clientCopies(StreamSession& session, const std::string& text) {
        ostrel::HostMessage message;
        message.value = ostrel::HostMessage::Clipboard{ostrel::ClipboardText{text, false}};
        dispatcher.main().post([&session, message, id = ++messageID] { tessary_test::deliverClientMessage(session, id, message); });
        dispatcher.runUntilIdle();
    }
    // Counts the calls whose name begins with "pasteboard"; rfind from position 0 matches at the
    // start only. The board asked for without a display counts too.
    std::size_t pasteboardsMade() const {
        std::size_t n = 0;
        for (const auto& name : environment->callNames()) n += name.rfind("pasteboard", 0) == 0;
        return n;
    }

    tessary_test::LogCapture logs;
    platform::VirtualDispatcher dispatcher;
    platform::MemoryDefaults defaults;
    // Must stand after the dispatcher, which its initializer uses.
    std::shared_ptr<FakeSessionEnvironment> environment = std::make_shared<FakeSessionEnvironment>(dispatcher);
    std::shared_ptr<tessary_test::FakeConnection> connection = std::make_shared<tessary_test::FakeConnection>();
    platform::crypto::Key32 key = platform::crypto::x25519GenerateKey();
    std::uint16_t messageID = 0;
};

TEST_F(SessionWiring, AFirstDisplaySharesItsDisplaysClipboard) {
    auto session = make(false, false);
    ASSERT_TRUE(session->clipboard());
    EXPECT_EQ(pasteboardsMade(), 1u);
    clientCopies(*session, "from the client");
    EXPECT_TRUE(session->clipboard()->isSharing());
    // The number in the board's name is that of the display it belongs to, so this also shows
    // which display was asked.
    EXPECT_EQ(platform::MemoryPasteboard::named("fake 1 CLIPBOARD")->string(), "from the client");

    // A new size the display cannot take makes a new one; the clipboard goes with it.
    environment->resizes = false;
    dispatcher.main().post([&] { session->reconfigure(ostrel::Hello(1920, 1080, 30, 4000)); });
    dispatcher.runUntilIdle();
    EXPECT_EQ(pasteboardsMade(), 2u);
    clientCopies(*session, "after the change");
    // The text must land on the board of "fake 2"; a session still holding the first board would
    // write to "fake 1" and fail here.
    EXPECT_EQ(platform::MemoryPasteboard::named("fake 2 CLIPBOARD")->string(), "after the change");
    dispatcher.main().post([&] { session->stop([](std::exception_ptr) {}); });
    dispatcher.runUntilIdle();
    // The clipboard object outlives the stop, which ends only its sharing; the check still reads
    // through it.
    EXPECT_FALSE(session->clipboard()->isSharing()) << "the look ends with the session";
}

TEST_F(SessionWiring, KeyboardUseSharesTheUserDisplaysClipboard) {
    auto session = make(true, true);  // keyboard use is a secondary session
    ASSERT_TRUE(session->clipboard());
    const auto calls = environment->callNames();
    // The whole name is compared here, while the next check counts by prefix. Together they show
    // that one board was made and that it was the one without a display.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "pasteboard of no display"), 1);
    EXPECT_EQ(pasteboardsMade(), 1u);
    clientCopies(*session, "typed on the phone");
    EXPECT_EQ(platform::MemoryPasteboard::named("fake - CLIPBOARD")->string(), "typed on the phone");
    dispatcher.main().post([&] { session->stop([](std::exception_ptr) {}); });
    dispatcher.runUntilIdle();
}

TEST_F(SessionWiring, SecondDisplaysNeverShare) {
    auto session = make(true, false);
    EXPECT_FALSE(session->clipboard());
    // The message is delivered all the same, so the test also covers a client that copies although
    // the session has no clipboard.
    clientCopies(*session, "ignored");
    dispatcher.main().post([&] { session->stop([](std::exception_ptr) {}); });
    dispatcher.runUntilIdle();
    // Counted after the stop, so a board made at any point of the session's life would show.
    EXPECT_EQ(pasteboardsMade(), 0u);
    EXPECT_EQ(logs.count("clipboard: shared with this client"), 0);
}

// Without a display of the session's own, the environment gives the user's:
// the clipboard of $DISPLAY (here a private server standing for it).
TEST(UserDisplayPasteboard, IsTheClipboardOfDisplay) {
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
    tessary_test::ScratchFolder folder;
    const auto cookie = (folder / "cookie").string();
    // The server is started with this file's path, so the cookie has to be written first.
    ASSERT_TRUE(platform::x11::writeAuthority(cookie));
    tessary_test::XvfbServer server(320, 240, cookie);
    ASSERT_FALSE(server.display().empty()) << server.error();
    // Copied into strings, because the setenv calls below may invalidate what getenv points to. A
    // variable that is not set becomes an empty string.
    const std::string oldDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    const std::string oldAuthority = std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : "";
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("XAUTHORITY", cookie.c_str(), 1);
    platform::VirtualDispatcher dispatcher;
    // Both variables must already name the private server here. The environment is a temporary and
    // is gone after this statement; the board lives on without it.
    auto board = vorlane::LinuxSessionEnvironment(dispatcher).makePasteboard(std::nullopt, std::nullopt);
    auto restore = [&](const char* name, const std::string& value) {
        if (value.empty()) unsetenv(name);
        else setenv(name, value.c_str(), 1);
    };
    // Put back before the first check on the board, since a failed ASSERT leaves the test at once
    // and later tests would inherit the private server.
    restore("DISPLAY", oldDisplay);
    restore("XAUTHORITY", oldAuthority);
    ASSERT_TRUE(board);
    board->clearContents();
    board->writeItem({{platform::pasteboard_type::text, tessary_test::bytesOf("on the user's display")}});
    const tessary_test::XDisplayAccess access{server.display(), cookie};
    std::optional<platform::Bytes> pasted;
    // xclip is a separate process asking through the X server, so the text may not be there at the
    // first try. The loop ends at the first match or after 50 tries.
    for (int i = 0; i < 50 && pasted != tessary_test::bytesOf("on the user's display"); ++i)
        pasted = tessary_test::xclipPaste(access, "UTF8_STRING", "clipboard", 3);
    EXPECT_EQ(pasted, tessary_test::bytesOf("on the user's display"));
}

}  // namespace
