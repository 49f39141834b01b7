// A paired client that sends what no honest client would, to the session's
// message and clipboard rooms on a simulated desktop in virtual time: each
// case is refused clearly or ignored with few lines, starts nothing, touches
// no window but this display's and keeps nothing it was not meant to.

#include "Ostrel/Clipboard/Blob.hpp"
#include "Ostrel/Clipboard/ClipboardPayload.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/MessagesRoomHarness.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using tessary_test::MessagesRoomHarness;
using M = ostrel::HostMessage;
using ostrel::Packet;

ostrel::Bytes bytesOf(const std::string& text) { return ostrel::Bytes(text.begin(), text.end()); }

// A folder tree of two files whose second name is made the first's after
// encoding, past the encoder's own check.
ostrel::Bytes treeRepeatingAName() {
    ostrel::ClipboardPayload::Tree tree;
    tree.entries.push_back({{"folder"}, ostrel::ClipboardPayload::Entry::Folder{}});
    tree.entries.push_back({{"folder", "a.txt"}, ostrel::ClipboardPayload::Entry::File{bytesOf("first"), false}});
    tree.entries.push_back({{"folder", "b.txt"}, ostrel::ClipboardPayload::Entry::File{bytesOf("second"), false}});
    auto bytes = ostrel::ClipboardPayload{tree}.encode().value();
    const std::string from = "b.txt";
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    *at = 'a';
    return bytes;
}

void offerAndSend(MessagesRoomHarness& room, std::uint16_t messageID, std::uint16_t offerID, ostrel::ClipboardOffer::Kind kind,
                  std::int64_t claimed, const ostrel::Bytes& data) {
    room.receiveMessage(messageID, M::ClipboardOffer{{offerID, kind, claimed, {"x"}}});
    room.run(0.5);
    for (std::size_t at = 0; at < data.size(); at += ostrel::Blob::chunkSize) {
        const auto end = std::min(data.size(), at + ostrel::Blob::chunkSize);
        room.receive(Packet::BlobData{offerID, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(claimed),
                                      ostrel::Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                                    data.begin() + static_cast<std::ptrdiff_t>(end))});
    }
}

struct Case {
    const char* name;
    std::function<void(MessagesRoomHarness&)> send;
    // A line the refusal writes; empty when the case is ignored quietly.
    std::string refusal;
    // How many times the room may answer with a message (each kept once).
    std::size_t answersAtMost = 0;
};

TEST(HostileMessages, EachIsRefusedOrIgnoredWithoutEffectsBeyondTheSession) {
    const std::string shell = "org.example.Editor.desktop; touch /tmp/tessary-hostile $(id) `id` | sh";
    const std::vector<Case> cases = {
        {"app ID with shell characters", [&](auto& room) { room.receiveMessage(1, M::AppChoice{shell}); },
         "apps: the app the client chose is not on this Mac", 0},
        {"app ID as a path", [](auto& room) { room.receiveMessage(1, M::AppChoice{"../../../../usr/bin/sh"}); },
         "apps: the app the client chose is not on this Mac", 0},
        {"menu search with shell characters",
         [&](auto& room) { room.receive(Packet::MenuRequest{{3, {}, false, shell, true}}); }, "", 1},
        {"menu path 10 000 items long, sent as a client would",
         [](auto& room) {
             const Packet sent = Packet::MenuRequest{{4, std::vector<std::uint8_t>(10'000, 0), true, "Open…", false}};
             if (const auto decoded = Packet::decode(sent.encode())) room.receive(*decoded);
         },
         "menu: could not choose an item", 0},
        {"menu path 10 000 items long, past the decoder",
         [](auto& room) {
             room.onMain([&] { room.messages->handleMenuRequest({5, std::vector<std::uint8_t>(10'000, 1), false, "", false}); });
         },
         "", 1},
        {"window of another display",
         [](auto& room) { room.receiveMessage(1, M::WindowChoice{0x00a00001}); },
         "windows: the window the client chose is gone", 0},
        {"offer claiming 100 MB that sends 1 byte",
         [](auto& room) {
             offerAndSend(room, 1, 9, ostrel::ClipboardOffer::Kind::image, 100'000'000, {0x89});
             room.run(120);
         },
         "", 0},
        {"folder tree repeating a name",
         [](auto& room) {
             const auto tree = treeRepeatingAName();
             offerAndSend(room, 1, 10, ostrel::ClipboardOffer::Kind::files, static_cast<std::int64_t>(tree.size()), tree);
             room.run(1);
         },
         "from the client could not be read", 0},
        {"10 000 requests in a second",
         [](auto& room) {
             std::vector<Packet> burst;
             for (int i = 0; i < 10'000; ++i) {
                 const auto id = static_cast<std::uint16_t>(i + 1);
                 const M message = i % 4 == 0   ? M(M::AppsRequest{id, true})
                                   : i % 4 == 1 ? M(M::WindowsRequest{id})
                                   : i % 4 == 2 ? M(M::WindowChoice{0x00a00000u + static_cast<std::uint32_t>(i)})
                                                : M(M::ClientNote{"note"});
                 const auto pieces = ostrel::MessageFragment::packets(id, *message.encode());
                 burst.insert(burst.end(), pieces->begin(), pieces->end());
                 burst.push_back(Packet::MenuRequest{{id, {0}, false, "", false}});
                 burst.push_back(Packet::BlobRequest{static_cast<std::uint16_t>(i % 2)});
             }
             room.receiveAll(burst);
             room.run(1);
         },
         "", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tessary_test::ScratchFolder folder;
        tessary_test::LogCapture log;
        {
            MessagesRoomHarness room(folder / "received");
            // The clipboard room starts sharing at the client's first clipboard-worthy message.
            room.receiveMessage(60'000, M::Clipboard{{"start", false}});
            const auto boardBefore = room.board->changeCount();
            room.sent.clear();
            c.send(room);
            room.run(5);

            // Only the display's own window may be acted on (an app ID that
            // names no app reaches the desktop's open, which starts only
            // installed entries, never a command line).
            for (const auto& request : room.desktop->requests()) {
                if (request.rfind("raise ", 0) == 0 || request.rfind("main ", 0) == 0) {
                    EXPECT_EQ(request, request.substr(0, request.find(' ') + 1) + std::to_string(MessagesRoomHarness::ownWindow));
                }
            }
            EXPECT_TRUE(room.menus->pressed().empty());
            EXPECT_EQ(room.board->changeCount(), boardBefore) << "a refused copy reached the pasteboard";
            std::size_t answers = 0;
            for (const auto& [message, times] : room.sent)
                if (!message.as<M::Clipboard>()) ++answers;
            EXPECT_LE(answers, c.answersAtMost);
        }
        const auto text = log.text();
        if (!c.refusal.empty()) {
            EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
        }
        EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 12) << text;
        std::error_code ignored;
        EXPECT_TRUE(std::filesystem::is_empty(folder / "received", ignored) || !std::filesystem::exists(folder / "received"))
            << "half-written files were left";
    }
}

}  // namespace
