#include "Vorlane/Session/Pointer/PointerForwarding.hpp"

#include "Ostrel/Messages/HostMessage.hpp"
#include "Vorlane/Server/Log.hpp"


namespace vorlane {

std::shared_ptr<PointerForwarding> PointerForwarding::make(const RoomContext& room, ShowCursor showCursor) {
    return std::shared_ptr<PointerForwarding>(new PointerForwarding(room, std::move(showCursor)));
}

PointerForwarding::PointerForwarding(const RoomContext& room, ShowCursor showCursor)
    : link_(room.link),
      showCursor_(std::move(showCursor)),
      main_(room.dispatcher->main()),
      cursorQueue_(room.dispatcher->makeQueue(cursorQueueName)) {}

void PointerForwarding::setCursorSource(std::shared_ptr<platform::CursorSource> source) {
    TESSARY_EXPECT_ON(main_);
    source_ = std::move(source);
}

void PointerForwarding::setPointerDrawnByClient(bool drawnByClient) {
    TESSARY_EXPECT_ON(main_);
    if (pointerWatcher_ && drawnByClient) {
        if (source_)
            if (const auto shape = PointerShapeWatcher::current(*source_)) sendPointerShape(*shape);
        return;
    }
    if (!pointerWatcher_ && !drawnByClient) return;
    log(std::string("pointer: ") + (drawnByClient ? "drawn by the client; left out of the picture" : "back in the picture"));
    applyCursorWish(!drawnByClient);
    if (!drawnByClient) {
        stopPointerWatcher();
        return;
    }
    std::weak_ptr<PointerForwarding> weak = weak_from_this();
    pointerWatcher_ = PointerShapeWatcher::make(
        [weak]() -> std::shared_ptr<platform::CursorSource> {
            auto self = weak.lock();
            return self ? self->source_ : nullptr;
        },
        main_,
        [weak](const ostrel::PointerShape& shape) {
            if (auto self = weak.lock()) self->sendPointerShape(shape);
        });
    pointerWatcher_->start();
    pointerResend_ = platform::Timer::start(main_, resendPeriod, resendPeriod, [weak] {
        if (auto self = weak.lock()) self->resendStep();
    });
}

void PointerForwarding::applyCursorWish(bool showsCursor) {
    showsCursorWanted_ = showsCursor;
    std::weak_ptr<PointerForwarding> weak = weak_from_this();
    cursorQueue_->post([weak] {
        auto self = weak.lock();
        if (self) TESSARY_EXPECT_ON(*self->cursorQueue_);
        if (self && self->showCursor_) self->showCursor_(self->showsCursorWanted_.load());
    });
}

void PointerForwarding::sendPointerShape(const ostrel::PointerShape& shape) {
    TESSARY_EXPECT_ON(main_);
    const auto bytes = ostrel::HostMessage(ostrel::HostMessage::PointerShape{shape}).encode();
    if (!bytes) return;
    const std::uint16_t id = link_->takeMessageID();
    const auto packets = pointerOutbox_.start(id, *bytes, main_.clock().uptimeNow());
    for (const auto& packet : packets) link_->send(packet);
}

void PointerForwarding::resendStep() {
    if (link_->isParked()) return;
    const auto packets = pointerOutbox_.due(main_.clock().uptimeNow());
    for (const auto& packet : packets) link_->send(packet);
}

void PointerForwarding::stopPointerWatcher() {
    TESSARY_EXPECT_ON(main_);
    if (pointerWatcher_) {
        if (pointerWatcher_->timer) pointerWatcher_->timer->cancel();
        pointerWatcher_->timer.reset();
        pointerWatcher_.reset();
    }
    if (pointerResend_) pointerResend_->cancel();
    pointerResend_.reset();
    pointerOutbox_ = ostrel::LatestMessageSender();
}

void PointerForwarding::acknowledge(std::uint16_t messageID) {
    TESSARY_EXPECT_ON(main_);
    pointerOutbox_.acknowledge(messageID);
}

}  // namespace vorlane
