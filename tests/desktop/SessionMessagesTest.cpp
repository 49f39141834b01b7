// The session's message side on a simulated desktop and virtual time: the
// dispatch of every kind for the three session kinds, acknowledgements,
// the app and window lists with their icons and previews, menu requests and
// the front-app notes.

#include "Ostrel/Wire/MessageFragment.hpp"
#include "Platform/Codec/Image.hpp"
#include "Platform/Desktop/SimulatedDesktop.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Session/Messages/SessionMessages.hpp"
#include "tests/support/FakeClientLink.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/SimulatedMenuReader.hpp"

#include <gtest/gtest.h>

#include <turbojpeg.h>

namespace {

using M = ostrel::HostMessage;
using vorlane::SessionMessages;

// Drives a session's message handling through a recording link, on a desktop and a clock the tests
// control. Client messages go in as fragments on the main queue; acknowledgements, service calls
// and sends come out as strings in one event list, with sent messages also kept whole. Work runs
// when the dispatcher is run, so a test posts, runs or advances, and then compares. The three
// kinds differ in two settings: the last two are both secondary, and keyboard use alone has no
// target bounds.
enum class Kind { firstDisplay, secondDisplay, keyboardUse };

// One entry stands for one call to the link: a message sent twice is a single entry with times 2.
// The time is virtual uptime in seconds, which lets tests measure pauses exactly.
struct Sent {
    M message;
    int times;
    double at;
};

class SessionMessagesTest : public ::testing::Test {
protected:
    // Builds a session whose services only record that they were called. Without sharing, the
    // clipboard service stays empty, which is how the session learns that sharing is off. The
    // callbacks hold the fixture's address, so the session must not outlive the fixture.
    std::shared_ptr<SessionMessages> make(Kind kind, bool clipboardShared = true) {
        SessionMessages::Setup setup;
        setup.isSecondary = kind != Kind::firstDisplay;
        auto link = std::make_shared<tessary_test::FakeClientLink>();
        // Looks at raw packets but records acknowledgements alone; messages are recorded by the
        // next callback. Returning true reports the packet as sent.
        link->onSend = [this](const ostrel::Packet& packet) {
            if (const auto ack = std::get_if<ostrel::Packet::MessageAck>(&packet.value))
                events.push_back("ack " + std::to_string(ack->messageID));
            return true;
        };
        link->onMessage = [this](const M& message, int times) {
            sent.push_back({message, times, dispatcher.clock().uptimeNow()});
            events.push_back("send " + std::to_string(message.tag()) + " x" + std::to_string(times));
        };
        // Reads the fixture's pointer at each call instead of keeping a copy, so a test that puts
        // a new desktop in place hands it to a running session.
        setup.desktop = [this] { return std::shared_ptr<platform::Desktop>(desktop); };
        // Without bounds there is no display to place a chosen window on, so keyboard use leaves
        // windows where they are.
        if (kind != Kind::keyboardUse) setup.targetBounds = [] { return platform::DesktopRect{0, 0, 1280, 800}; };
        setup.menus = menus;
        auto& s = setup.services;
        s.setPointerDrawnByClient = [this](bool on) { events.push_back("pointer " + std::to_string(on)); };
        s.setMenuBarCorners = [this](double l, double r) {
            // std::to_string writes six decimals, so four characters keep two of them: 0.2 becomes
            // "0.200000" and then "0.20".
            events.push_back("corners " + std::to_string(l).substr(0, 4) + " " + std::to_string(r).substr(0, 4));
        };
        s.refreshMenuBarSoon = [this] { events.push_back("band refresh"); };
        s.directOffer = [this](const ostrel::OutsideEndpoint& e) {
            events.push_back("direct " + e.address + ":" + std::to_string(e.port));
        };
        s.setMicrophoneOffered = [this](bool on) { events.push_back("microphone " + std::to_string(on)); };
        s.setAudioWanted = [this](bool on) { events.push_back("audio " + std::to_string(on)); };
        if (clipboardShared)
            s.clipboard = [this](const M& m) {
                events.push_back("clipboard " + std::to_string(m.tag()));
                return true;
            };
        return SessionMessages::make(vorlane::RoomContext{&dispatcher, link, nullptr}, std::move(setup));
    }

    // Posts the work and runs the queue before returning, so a caller can check results at once.
    // Several calls inside one piece of work run with nothing from the queue between them.
    void onMain(std::function<void()> work) {
        dispatcher.main().post(std::move(work));
        dispatcher.runUntilIdle();
    }

    // Cuts an encoded message into fragments and delivers each as its own piece of main-queue
    // work. The order may name only some of the pieces, so a test can hold one back and send it
    // later under the same ID; left empty, it means all of them in sequence.
    void receivePieces(SessionMessages& messages, std::uint16_t id, const ostrel::Bytes& bytes,
                       std::vector<std::size_t> order = {}) {
        const auto packets = ostrel::MessageFragment::packets(id, bytes);
        // The ASSERT macros return from the function they stand in, so this helper must be void,
        // and a failure ends the helper but not the test that called it.
        ASSERT_TRUE(packets);
        if (order.empty())
            for (std::size_t i = 0; i < packets->size(); ++i) order.push_back(i);
        for (const auto i : order) {
            const auto fragment = std::get<ostrel::Packet::Message>((*packets)[i].value).fragment;
            onMain([&messages, fragment] { messages.handleMessageFragment(fragment); });
        }
    }

    void receive(SessionMessages& messages, std::uint16_t id, const M& message) {
        const auto bytes = message.encode();
        ASSERT_TRUE(bytes) << "tag " << int(message.tag());
        receivePieces(messages, id, *bytes);
    }

    platform::VirtualDispatcher dispatcher;
    // Shared and replaceable: one test swaps in a second desktop while the session runs.
    std::shared_ptr<platform::SimulatedDesktop> desktop = std::make_shared<platform::SimulatedDesktop>();
    // Menu paths are positions counted from zero in this tree. File is 0, Save is {0, 1}, and Save
    // As PDF, inside Export, is {0, 2, 0}.
    std::shared_ptr<tessary_test::SimulatedMenuReader> menus = std::make_shared<tessary_test::SimulatedMenuReader>(
        "Editor", std::vector<tessary_test::SimulatedMenuReader::Item>{
                      {"File", {{"Open…"}, {"Save"}, {"Export", {{"Save As PDF"}}}}}, {"Edit", {{"Undo"}}}});
    // Acknowledgements and reactions share one list so that their order is checked as well as
    // their presence.
    std::vector<std::string> events;
    std::vector<Sent> sent;
    tessary_test::LogCapture logs;
};

// Runs each message through each session kind. A session that does not serve a kind must still
// acknowledge it, and do nothing more.
TEST_F(SessionMessagesTest, EveryKindGoesWhereItBelongsInEachSessionKind) {
    struct Case {
        M message;
        std::vector<std::string> reaction;  // after the acknowledgement, in a first-display session
        std::string logged;                 // a log line it writes, if any
        bool everySession = false;          // also served by second displays and keyboard use
        // Passed on to the clipboard in every session kind; only a session with
        // a clipboard room (not a second display's) acts on it.
        bool clipboardKind = false;
    };
    // The "send" reactions carry the tag of the answer, not of the request: a windows request is
    // answered with tag 13, the window list, twice. Both lists are empty because the desktop has
    // no apps or windows here. The client's note holds a backslash and an n, and the log doubles
    // the backslash, so the text stays on one line and can be told from a real line break.
    const std::vector<Case> cases = {
        {M::MenuReply{{7, "A", {}, {}, std::nullopt}}, {"clipboard 1"}, ""},
        {M::Clipboard{{"hi", true}}, {"clipboard 2"}, "", false, true},
        {M::ClipboardOffer{{5, ostrel::ClipboardOffer::Kind::image, 10, {"a.png"}}}, {"clipboard 3"}, "", false, true},
        {M::ClientNote{"ok\\n[00:00:00.000] forged"}, {}, "client says: ok\\\\n[00:00:00.000] forged\n", true},
        {M::PointerShape{{16, 16, 0, 8, {0x89}}}, {"clipboard 5"}, ""},
        {M::PointerDrawnByClient{true}, {"pointer 1"}, "", true},
        {M::AudioWanted{false}, {"audio 0"}, ""},
        {M::TextFieldEntered{}, {"clipboard 8"}, ""},
        {M::MicrophoneOffered{true}, {"microphone 1"}, ""},
        {M::MicrophoneWanted{false}, {"clipboard 10"}, ""},
        {M::WindowsRequest{0x1234}, {"send 13 x2"}, "windows: sent the client a list of 0\n", true},
        {M::WindowChoice{0x01020304}, {}, "windows: the window the client chose is gone\n", true},
        {M::WindowList{{3, {{9, "App", "T", 800, 600}}, std::nullopt}}, {"clipboard 13"}, ""},
        {M::WindowPreview{9, {1, 2}}, {"clipboard 14"}, ""},
        {M::FrontApp{"Notes"}, {"clipboard 15"}, ""},
        {M::DirectOffer{{"1.2.3.4", 7810}}, {"direct 1.2.3.4:7810"}, ""},
        {M::DirectAnswer{}, {"clipboard 17"}, ""},
        {M::MacWays{{{"192.168.1.2"}, ostrel::OutsideEndpoint{"1.2.3.4", 7810}, std::nullopt, true}}, {"clipboard 18"}, ""},
        {M::TakenOver{"iPad"}, {"clipboard 19"}, ""},
        {M::MenuBarCorners{0.2, 0.05}, {"corners 0.20 0.05"},
         "client's corners reach 20.0 % and 5.0 % into the menu bar\n"},
        {M::AppsRequest{0x0102, true}, {"send 22 x2"}, "apps: sent the client 0 app(s), installed ones too\n", true},
        {M::AppList{{4, {{"com.x", "X", true}}, std::nullopt}}, {"clipboard 22"}, ""},
        {M::AppIcon{"com.x", {0x89, 0x50}}, {"clipboard 23"}, ""},
        {M::AppChoice{"com.x"}, {}, "apps: the app the client chose is not on this Mac\n", true},
    };
    // Compares the number of cases with the number of message kinds, so a new kind fails here
    // until a case is added for it.
    ASSERT_EQ(cases.size(), std::variant_size_v<M::Value>);
    for (const Kind kind : {Kind::firstDisplay, Kind::secondDisplay, Kind::keyboardUse}) {
        const auto messages = make(kind);
        // Each message gets a fresh ID, starting at 101, because a session only acknowledges an ID
        // it has already completed. The numbers can start over for the next kind since that is a
        // new session.
        std::uint16_t id = 100;
        for (const auto& c : cases) {
            events.clear();
            // The log capture spans all three sessions, so the check below is on the increase, not
            // on the total.
            const int before = c.logged.empty() ? 0 : logs.count(c.logged);
            receive(*messages, ++id, c.message);
            dispatcher.runUntilIdle();
            // Clipboard kinds count as served in all three kinds because make() gives each session
            // a clipboard service by default.
            const bool served = kind == Kind::firstDisplay || c.everySession || c.clipboardKind;
            std::vector<std::string> expected{"ack " + std::to_string(id)};
            if (served) expected.insert(expected.end(), c.reaction.begin(), c.reaction.end());
            const std::string what = "tag " + std::to_string(c.message.tag()) + " in session kind " +
                                     std::to_string(static_cast<int>(kind));
            EXPECT_EQ(events, expected) << what;
            if (!c.logged.empty()) {
                // A session that does not serve the message must not write the line either, so the
                // count has to stay the same there.
                EXPECT_EQ(logs.count(c.logged), before + (served ? 1 : 0)) << what;
            }
        }
    }
}

TEST_F(SessionMessagesTest, CompletedMessagesAreAcknowledgedOnceHandledOnceAndRepeatsOnlyAcknowledged) {
    const auto messages = make(Kind::firstDisplay);
    // Three pieces, the last one arriving first.
    const auto bytes = M(M::Clipboard{{std::string(3000, 'x'), false}}).encode();
    ASSERT_TRUE(bytes);
    // The last piece and then the first: two of three have arrived, which must not bring an
    // acknowledgement yet.
    receivePieces(*messages, 9, *bytes, {2, 0});
    EXPECT_TRUE(events.empty()) << "a message still missing a piece is not acknowledged";
    // The missing middle piece completes the message. The acknowledgement comes before the handler
    // runs.
    receivePieces(*messages, 9, *bytes, {1});
    EXPECT_EQ(events, (std::vector<std::string>{"ack 9", "clipboard 2"}));
    // One piece of a finished message is enough to bring a second acknowledgement, but the
    // clipboard is not called again.
    receivePieces(*messages, 9, *bytes, {0});
    EXPECT_EQ(events, (std::vector<std::string>{"ack 9", "clipboard 2", "ack 9"}));

    // A message that does not decode, and an unknown tag: acknowledged, nothing else.
    events.clear();
    // These use IDs not seen before; under ID 9 they would count as repeats and would prove
    // nothing about decoding.
    receivePieces(*messages, 10, ostrel::Bytes{99, 1, 2});
    receivePieces(*messages, 11, ostrel::Bytes{4, 0xFF});
    EXPECT_EQ(events, (std::vector<std::string>{"ack 10", "ack 11"}));
}

TEST_F(SessionMessagesTest, ClipboardKindsAreDroppedWhileSharingIsOff) {
    const auto messages = make(Kind::firstDisplay, false);
    receive(*messages, 3, M::Clipboard{{"hi", true}});
    EXPECT_EQ(events, (std::vector<std::string>{"ack 3"}));
}

// Beta has no icon, so three apps give three sends: the list, then the icons of Alpha and Cee.
TEST_F(SessionMessagesTest, AppListIsSentTwiceThenEachIconOnceWithAPauseBetween) {
    desktop->setRunningApps({{10, "a.desktop", "Alpha", true}, {11, "b.desktop", "Beta", true}, {12, "c.desktop", "Cee", true}});
    desktop->setFrontmost(11);
    desktop->setIcon("a.desktop", {0x89, 'P', 'N', 'G', 1});
    desktop->setIcon("c.desktop", {0x89, 'P', 'N', 'G', 3});
    const auto messages = make(Kind::firstDisplay);
    onMain([&] { messages->sendApps(4, false); });
    // Lets the pauses between icons run out on the virtual clock, with no real waiting.
    dispatcher.advance(1);

    ASSERT_EQ(sent.size(), 3u);
    const auto* list = sent[0].message.as<M::AppList>();
    ASSERT_TRUE(list);
    EXPECT_EQ(sent[0].times, 2);
    EXPECT_EQ(list->list.requestID, 4);
    ASSERT_EQ(list->list.apps.size(), 3u);
    // Beta is second in the desktop's own list but leads here because it is the front app.
    EXPECT_EQ(list->list.apps[0].id, "b.desktop");
    const auto* first = sent[1].message.as<M::AppIcon>();
    const auto* second = sent[2].message.as<M::AppIcon>();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->bundleID, "a.desktop");
    EXPECT_EQ(second->bundleID, "c.desktop");
    EXPECT_EQ(sent[1].times, 1);
    EXPECT_EQ(sent[2].times, 1);
    // At least 8 ms must lie between two icons. The small allowance covers rounding in the
    // subtraction of two doubles.
    EXPECT_GE(sent[2].at - sent[1].at, 0.008 - 1e-9);
    // The line ends right after the count because installed apps were not asked for; with them it
    // would go on with "installed ones too".
    EXPECT_EQ(logs.count("apps: sent the client 3 app(s)\n"), 1);
}

TEST_F(SessionMessagesTest, WindowListIsFollowedByOnePreviewPerCapturableWindow) {
    // A process number other than our own, since the switcher leaves out windows that belong to
    // the session's own process.
    const pid_t other = getpid() + 1;
    std::vector<platform::SimulatedDesktop::Window> windows;
    for (std::uint32_t n : {5u, 6u, 7u}) {
        platform::SimulatedDesktop::Window w;
        w.info = {n, 0, std::nullopt, other, "Viewer", "Doc " + std::to_string(n), platform::DesktopRect{0, 0, 2000, 1000}};
        // Window 6 cannot be captured. It still belongs in the list, which has three entries, but
        // must get no preview.
        w.capturable = n != 6;
        windows.push_back(w);
    }
    desktop->setWindows(windows);
    const auto messages = make(Kind::firstDisplay);
    onMain([&] { messages->sendWindows(8); });
    dispatcher.advance(1);

    ASSERT_EQ(sent.size(), 3u);
    const auto* list = sent[0].message.as<M::WindowList>();
    ASSERT_TRUE(list);
    EXPECT_EQ(sent[0].times, 2);
    EXPECT_EQ(list->list.windows.size(), 3u);
    EXPECT_EQ(logs.count("windows: sent the client a list of 3\n"), 1);
    std::vector<std::uint32_t> previewed;
    for (std::size_t i = 1; i < sent.size(); ++i) {
        const auto* preview = sent[i].message.as<M::WindowPreview>();
        ASSERT_TRUE(preview);
        EXPECT_EQ(sent[i].times, 1);
        previewed.push_back(preview->windowID);
        // A real JPEG of the longest side 480.
        tjhandle decoder = tjInitDecompress();
        int w = 0, h = 0, sub = 0, space = 0;
        // Reading the header is enough to prove the data is a JPEG and to get its size. A window
        // of 2000 by 1000 shrinks by 480/2000, giving 480 by 240.
        EXPECT_EQ(tjDecompressHeader3(decoder, preview->jpeg.data(), preview->jpeg.size(), &w, &h, &sub, &space), 0);
        tjDestroy(decoder);
        EXPECT_EQ(w, 480);
        EXPECT_EQ(h, 240);
    }
    EXPECT_EQ(previewed, (std::vector<std::uint32_t>{5, 7}));
    // Each preview sent is followed by 30 ms; a skipped window is not.
    EXPECT_NEAR(sent[2].at - sent[1].at, 0.030, 1e-9) << "a skipped window is not paused after";
}

// Both requests and the stop are made in one piece of main-queue work, so the session has ended
// before anything the requests queued gets its turn.
TEST_F(SessionMessagesTest, RequestsOfASessionThatEndedBeforeTheQueueReachedThemDoNothing) {
    desktop->setRunningApps({{10, "a.desktop", "Alpha", true}});
    const auto messages = make(Kind::firstDisplay);
    onMain([&] {
        messages->sendApps(1, true);
        messages->sendWindows(2);
        messages->stop();
    });
    dispatcher.advance(1);
    EXPECT_TRUE(sent.empty());
    // Only the start of the line is given, so any message from the app list counts, whatever its
    // wording.
    EXPECT_EQ(logs.count("apps: "), 0);
    EXPECT_EQ(logs.count("windows: "), 0);
}

TEST_F(SessionMessagesTest, MenuRequestsAreListedSearchedAndPressed) {
    const auto messages = make(Kind::firstDisplay);
    onMain([&] {
        // Lists what lies under File. The next request searches the whole menu for "Save", and the
        // last two choose an item by path together with the title the client saw there.
        messages->handleMenuRequest({1, {0}, false, "", false});
        messages->handleMenuRequest({2, {}, false, "Save", true});
        // The path is right, but the title differs from "Save" in its first letter. The match is
        // exact, so the item must not be pressed.
        messages->handleMenuRequest({3, {0, 1}, true, "save", false});  // the title changed
        messages->handleMenuRequest({4, {0, 1}, true, "Save", false});
    });
    dispatcher.runUntilIdle();
    // Only the listing and the search are answered; choosing an item sends no reply, whether it
    // works or not.
    ASSERT_EQ(sent.size(), 2u);
    const auto* listed = sent[0].message.as<M::MenuReply>();
    const auto* found = sent[1].message.as<M::MenuReply>();
    ASSERT_TRUE(listed && found);
    EXPECT_EQ(sent[0].times, 2);
    EXPECT_EQ(listed->reply.requestID, 1);
    ASSERT_EQ(listed->reply.entries.size(), 3u);
    EXPECT_EQ(listed->reply.entries[2].title, "Export");
    EXPECT_EQ(found->reply.requestID, 2);
    ASSERT_EQ(found->reply.entries.size(), 2u);
    // The search goes into submenus: after Save itself it finds Save As PDF inside Export.
    EXPECT_EQ(found->reply.entries[1].path, (std::vector<std::uint8_t>{0, 2, 0}));
    EXPECT_EQ(logs.count("menu: could not choose an item (the menu changed, or the app refused)\n"), 1);
    // A single press is recorded, from the request whose title matched; the refused one shows only
    // in the log.
    EXPECT_EQ(menus->pressed(), (std::vector<std::vector<std::uint8_t>>{{0, 1}}));
}

TEST_F(SessionMessagesTest, FrontAppIsToldAtTheStartAndAtEachActivationTwiceEach) {
    desktop->setRunningApps({{10, "a.desktop", "Editor", true}, {11, "b.desktop", "Viewer", true}, {12, "c.desktop", std::nullopt, true}});
    desktop->setFrontmost(10);
    const auto messages = make(Kind::firstDisplay);
    onMain([&] {
        messages->startFrontAppNotes();
        // The second start must change nothing, or each name below would appear more than once.
        messages->startFrontAppNotes();  // once per session
    });
    desktop->activateWindowOf(11);
    dispatcher.runUntilIdle();
    desktop->activateWindowOf(12);  // no name: not announced
    dispatcher.runUntilIdle();

    std::vector<std::string> fronts;
    for (const auto& s : sent) {
        const auto* front = s.message.as<M::FrontApp>();
        ASSERT_TRUE(front);
        EXPECT_EQ(s.times, 2);
        fronts.push_back(front->name);
    }
    EXPECT_EQ(fronts, (std::vector<std::string>{"Editor", "Viewer"}));
    // Three refreshes against two names fits one at the start and one for each activation: the app
    // without a name is not announced, yet the menu band is still refreshed.
    EXPECT_EQ(std::count(events.begin(), events.end(), "band refresh"), 3);

    onMain([&] { messages->stop(); });
    desktop->activateWindowOf(10);
    dispatcher.runUntilIdle();
    EXPECT_EQ(sent.size(), 2u) << "no notes after the session stopped";
}

TEST_F(SessionMessagesTest, FrontAppNotesFollowTheSessionToADisplayMadeAnew) {
    desktop->setRunningApps({{10, "a.desktop", "Editor", true}});
    desktop->setFrontmost(10);
    const auto messages = make(Kind::firstDisplay);
    onMain([&] { messages->startFrontAppNotes(); });
    // Keeps the first desktop alive after the fixture lets go of it, so that an activation on it
    // can be shown to have no effect.
    const auto old = desktop;
    // A new size made a new display, with a desktop of its own.
    desktop = std::make_shared<platform::SimulatedDesktop>();
    desktop->setRunningApps({{20, "v.desktop", "Viewer", true}, {21, "t.desktop", "Terminal", true}});
    desktop->setFrontmost(20);
    // The session is told of the swap on the main queue. It then announces the new desktop's front
    // app, Viewer, without waiting for an activation there.
    onMain([&] { messages->desktopChanged(); });
    old->activateWindowOf(10);
    desktop->activateWindowOf(21);
    dispatcher.runUntilIdle();
    std::vector<std::string> fronts;
    for (const auto& s : sent)
        if (const auto* front = s.message.as<M::FrontApp>()) fronts.push_back(front->name);
    // Editor appears once, from the start. The later activation on the old desktop adds nothing,
    // while Terminal on the new one is announced.
    EXPECT_EQ(fronts, (std::vector<std::string>{"Editor", "Viewer", "Terminal"}));
    onMain([&] { messages->stop(); });
}

TEST_F(SessionMessagesTest, ChosenAppsAndWindowsAreBroughtForwardAndLoggedWithTheirNamesEscaped) {
    const pid_t other = getpid() + 1;
    desktop->setRunningApps({{other, "a.desktop", "Ed\x1b[31mitor", true}});
    platform::SimulatedDesktop::Window w;
    // Lies at x 2000, right of the 1280-wide target, so a session with a display has to move it.
    w.info = {5, 0, std::nullopt, other, "Ed\x1b[31mitor", "Doc", platform::DesktopRect{2000, 100, 400, 300}};
    // The window's element must lie where the window does, or the switcher could not match the two
    // and would neither move nor raise the window.
    w.elementFrame = w.info.bounds;
    for (const Kind kind : {Kind::firstDisplay, Kind::keyboardUse}) {
        // Puts the window back at its first place, because the first session has moved it.
        desktop->setWindows({w});
        const auto messages = make(kind);
        receive(*messages, 1, M::AppChoice{"a.desktop"});
        receive(*messages, 2, M::WindowChoice{5});
        dispatcher.runUntilIdle();
    }
    EXPECT_EQ(logs.count("apps: brought Ed\\u{1b}[31mitor to the front\n"), 2);
    EXPECT_EQ(logs.count("windows: brought a window of Ed\\u{1b}[31mitor to the front\n"), 2);
    // The first display moved the window onto itself; keyboard use left it where it was.
    const auto requests = desktop->requests();
    // One move for two sessions, against two raises below: the session without a display skips
    // only the move.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.starts_with("position 5"); }), 1);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "raise 5"), 2);
}

}  // namespace
