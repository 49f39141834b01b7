#pragma once

// The session's message room with its clipboard room behind it, on a
// simulated desktop, an in-memory pasteboard and virtual time, fed packets
// as the host server hands them over: message pieces and menu requests to the
// message room, acknowledgements and blob packets to the clipboard room. What
// the host would send back is kept. Header-only, so that the fuzz targets
// (which link no test library) share it with the tests.

#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Desktop/SimulatedDesktop.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Vorlane/Session/Clipboard/SessionClipboard.hpp"
#include "Vorlane/Session/Messages/SessionMessages.hpp"
#include "tests/support/FakeClientLink.hpp"
#include "tests/support/SimulatedMenuReader.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessary_test {

class MessagesRoomHarness {
public:
    using M = ostrel::HostMessage;
    static constexpr pid_t editorPid = 101;
    // The one window on this display.
    static constexpr std::uint32_t ownWindow = 7;

    // `filesFolder`: where the clipboard room writes received files.
    explicit MessagesRoomHarness(std::filesystem::path filesFolder, bool secondary = false)
        : board(platform::MemoryPasteboard::named("hostile messages")) {
        desktop->setRunningApps({{editorPid, "org.example.Editor.desktop", "Editor", true}});
        platform::SimulatedDesktop::Window window;
        window.info = {ownWindow, 0, std::nullopt, editorPid, "Editor", "Notes", platform::DesktopRect{0, 0, 640, 480}};
        window.elementFrame = platform::DesktopRect{0, 0, 640, 480};
        desktop->setWindows({window});
        link->onSend = [this](const ostrel::Packet& packet) {
            toClient.push_back(packet);
            return true;
        };
        link->onMessage = [this](const M& message, int times) { sent.emplace_back(message, times); };
        const vorlane::RoomContext room{&dispatcher, link, nullptr};
        clipboard = std::make_shared<vorlane::SessionClipboard>(room, &defaults, std::nullopt, std::move(filesFolder));

        vorlane::SessionMessages::Setup setup;
        setup.isSecondary = secondary;
        setup.desktop = [this] { return std::shared_ptr<platform::Desktop>(desktop); };
        setup.targetBounds = [] { return platform::DesktopRect{0, 0, 1280, 800}; };
        setup.menus = menus;
        setup.services.clipboard = [this](const M& message) {
            clipboard->receive(message);
            return true;
        };
        messages = vorlane::SessionMessages::make(room, std::move(setup));
        onMain([this] { clipboard->setPasteboard(board); });
    }

    ~MessagesRoomHarness() {
        onMain([this] {
            messages->stop();
            clipboard->stop();
        });
    }
    MessagesRoomHarness(const MessagesRoomHarness&) = delete;
    MessagesRoomHarness& operator=(const MessagesRoomHarness&) = delete;

    void onMain(std::function<void()> work) {
        dispatcher.main().post(std::move(work));
        dispatcher.runUntilIdle();
    }

    // One packet from the client, handled on MAIN as the host server does;
    // what it queues runs before this returns.
    void receive(const ostrel::Packet& packet) {
        dispatcher.main().post([this, packet] { dispatchPacket(packet); });
        dispatcher.runUntilIdle();
    }
    // Without running what the packet queues (a burst in one turn of MAIN).
    void receiveAll(const std::vector<ostrel::Packet>& packets) {
        dispatcher.main().post([this, &packets] {
            for (const auto& packet : packets) dispatchPacket(packet);
        });
        dispatcher.advance(0);
    }
    // Every piece of one whole message.
    void receiveMessage(std::uint16_t id, const M& message) {
        const auto bytes = message.encode();
        if (!bytes) return;
        if (const auto packets = ostrel::MessageFragment::packets(id, *bytes))
            for (const auto& packet : *packets) receive(packet);
    }

    void run(double seconds) { dispatcher.advance(seconds); }

    platform::VirtualDispatcher dispatcher;
    platform::MemoryDefaults defaults;
    std::shared_ptr<platform::SimulatedDesktop> desktop = std::make_shared<platform::SimulatedDesktop>();
    std::shared_ptr<SimulatedMenuReader> menus = std::make_shared<SimulatedMenuReader>(
        "Editor", std::vector<SimulatedMenuReader::Item>{{"File", {{"Open…"}, {"Save"}}}, {"Edit", {{"Undo"}}}});
    std::shared_ptr<platform::MemoryPasteboard> board;
    std::shared_ptr<FakeClientLink> link = std::make_shared<FakeClientLink>();
    std::shared_ptr<vorlane::SessionClipboard> clipboard;
    std::shared_ptr<vorlane::SessionMessages> messages;
    std::vector<ostrel::Packet> toClient;
    std::vector<std::pair<M, int>> sent;

private:
    void dispatchPacket(const ostrel::Packet& packet) {
        std::visit(
            [&](const auto& kind) {
                using Kind = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<Kind, ostrel::Packet::Message>) messages->handleMessageFragment(kind.fragment);
                else if constexpr (std::is_same_v<Kind, ostrel::Packet::MenuRequest>) messages->handleMenuRequest(kind.request);
                else if constexpr (std::is_same_v<Kind, ostrel::Packet::MessageAck> ||
                                   std::is_same_v<Kind, ostrel::Packet::BlobRequest> ||
                                   std::is_same_v<Kind, ostrel::Packet::BlobData> ||
                                   std::is_same_v<Kind, ostrel::Packet::BlobAck>)
                    clipboard->handlePacket(packet);
            },
            packet.value);
    }

};

}  // namespace tessary_test
