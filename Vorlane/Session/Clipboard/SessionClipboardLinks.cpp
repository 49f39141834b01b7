#include "Vorlane/Session/Clipboard/SessionClipboardLinks.hpp"

#include "Ostrel/Reach/LocalNetwork.hpp"

#include <utility>

namespace vorlane {

std::shared_ptr<SessionClipboard> makeSessionClipboard(platform::Dispatcher& dispatcher, const platform::Defaults* defaults,
                                                       std::optional<std::string> clipboardName,
                                                       const std::shared_ptr<SendState>& sendState) {
    std::weak_ptr<SendState> weak = sendState;
    SessionClipboard::Seams seams;
    seams.send = [weak](const ostrel::Packet& packet) {
        if (auto state = weak.lock()) state->send(packet);
    };
    seams.nextMessageID = [weak]() -> std::uint16_t {
        auto state = weak.lock();
        return state ? state->takeMessageID() : 0;
    };
    seams.isParked = [weak] {
        auto state = weak.lock();
        return !state || state->isParked();
    };
    seams.isLocal = [weak] {
        auto state = weak.lock();
        const auto connection = state ? state->connection() : nullptr;
        return connection && ostrel::LocalNetwork::isLocal(connection->remote());
    };
    return std::make_shared<SessionClipboard>(dispatcher, defaults, std::move(clipboardName), std::move(seams));
}

void sharePasteboardOf(const std::shared_ptr<SessionClipboard>& room, SessionEnvironment& environment,
                       platform::Executor& main, std::optional<std::uint32_t> displayID) {
    if (!room) return;
    auto board = environment.makePasteboard(displayID, room->clipboardName());
    std::weak_ptr<SessionClipboard> weak = room;
    main.post([weak, board = std::move(board)]() mutable {
        if (auto alive = weak.lock(); alive && board) alive->setPasteboard(std::move(board));
    });
}

}  // namespace vorlane
