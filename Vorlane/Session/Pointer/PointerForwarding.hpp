#pragma once

// The session's pointer-shape room: while the client draws the pointer
// itself, the capture leaves the cursor out, a watcher reports each new shape,
// and the newest shape travels through a latest-message outbox that resends
// it every 400 ms until the client acknowledges it.

#include "Ostrel/Messages/LatestMessageSender.hpp"
#include "Ostrel/Messages/PointerShape.hpp"
#include "Ostrel/Wire/Packet.hpp"
#include "Platform/Display/Cursor.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Session/Pointer/PointerShapeWatcher.hpp"
#include "Vorlane/Session/SessionRoom.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vorlane {

class PointerForwarding : public std::enable_shared_from_this<PointerForwarding> {
public:
    // Whether the capture draws the cursor; may block, run off MAIN.
    using ShowCursor = std::function<void(bool showsCursor)>;
    static constexpr const char* cursorQueueName = "tessary.host.pointer";

    static constexpr double resendPeriod = 0.4;

    // The capture's cursor switch runs on the room's own serial queue; the
    // rest on MAIN. A packet that cannot leave is dropped.
    static std::shared_ptr<PointerForwarding> make(const RoomContext& room, ShowCursor showCursor);

    // MAIN. The cursor of the session's display (none while it has none);
    // a display made anew brings a new one.
    void setCursorSource(std::shared_ptr<platform::CursorSource> source);

    // MAIN: the client's wish, true when it draws the pointer itself.
    void setPointerDrawnByClient(bool drawnByClient);
    // MAIN: one shape through the outbox; a shape the message cannot carry is
    // skipped and the outbox keeps what it had.
    void sendPointerShape(const ostrel::PointerShape& shape);
    // MAIN: stops watching and resending (also at the session's stop).
    void stopPointerWatcher();
    // MAIN: the client's acknowledgement of one message ID.
    void acknowledge(std::uint16_t messageID);

    bool isWatching() const { return pointerWatcher_ != nullptr; }
    const ostrel::LatestMessageSender& outbox() const { return pointerOutbox_; }

private:
    PointerForwarding(const RoomContext& room, ShowCursor showCursor);
    void resendStep();
    void applyCursorWish(bool showsCursor);

    const std::shared_ptr<ClientLink> link_;
    const ShowCursor showCursor_;
    platform::Executor& main_;
    const std::shared_ptr<platform::Executor> cursorQueue_;
    // MAIN only.
    std::shared_ptr<platform::CursorSource> source_;
    std::shared_ptr<PointerShapeWatcher> pointerWatcher_;
    ostrel::LatestMessageSender pointerOutbox_;
    std::shared_ptr<platform::Timer> pointerResend_;
    // The newest wish for the capture's cursor: each switch applies the value
    // current when it runs, in order on one serial queue, so a quick
    // true-then-false ends with the cursor back in the picture.
    std::atomic<bool> showsCursorWanted_{true};
};

}  // namespace vorlane
