#include "Vorlane/Session/Clipboard/SessionClipboardLinks.hpp"

#include <utility>

namespace vorlane {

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
