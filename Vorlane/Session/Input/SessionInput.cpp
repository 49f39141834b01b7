/*
 * Carries a client's input to a replaceable injector on the main executor. Makers call publish
 * from their own threads; it posts to setInjector, which swaps the injector in and gives it the
 * remap kept here, so the two may arrive in either order. Without an injector input is dropped,
 * yet the click hook still runs.
 */
#include "Vorlane/Session/Input/SessionInput.hpp"

#include "Vorlane/Input/KeyboardLayout.hpp"

namespace vorlane {

SessionInput::SessionInput(platform::Dispatcher& dispatcher, std::shared_ptr<SendState> sendState)
    : dispatcher_(dispatcher), sendState_(std::move(sendState)) {}

void SessionInput::publish(std::shared_ptr<InputInjector> made) {
    std::weak_ptr<SessionInput> weak = weak_from_this();
    dispatcher_.main().post([weak, made = std::move(made)] {
        auto self = weak.lock();
        if (!self || !self->sendState_->isOpen()) return;
        self->setInjector(made);
    });
}

void SessionInput::sendKeyLabels(platform::KeyboardSource& keyboard) {
    auto labels = KeyboardLayout::labels(keyboard);
    if (labels.empty()) return;
    std::weak_ptr<SendState> weak = sendState_;
    const ostrel::Packet packet = ostrel::Packet::KeyLabels{std::move(labels)};
    // Passes run at 0, 0.7 and 1.4 seconds, and each checks the gate again before sending.
    for (int pass = 0; pass < keyLabelPasses; ++pass)
        dispatcher_.taskPool().postAfter(keyLabelPause * pass, [weak, packet] {
            if (auto state = weak.lock(); state && state->isOpen()) state->send(packet);
        });
}

void SessionInput::setInjector(std::shared_ptr<InputInjector> made) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    // Keys held through the old injector would stay down once it is replaced; handing over the
    // same one again leaves its holds alone.
    if (injector_ && injector_ != made) injector_->releaseAll();
    injector_ = std::move(made);
    if (injector_ && remap_) injector_->setRemap(remap_);
}

void SessionInput::setRemap(InputInjector::Remap remap) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    remap_ = std::move(remap);
    if (injector_ && remap_) injector_->setRemap(remap_);
}

void SessionInput::setClickHook(std::function<void()> hook) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    clientClicked_ = std::move(hook);
}

void SessionInput::handle(const ostrel::InputPacket& packet) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    if (injector_) injector_->handle(packet);
    bool leftUp = false;
    // A left release comes in two shapes, a pointer event in its up phase or a button event that
    // is not down.
    if (auto pointer = packet.event.as<ostrel::InputEvent::Pointer>())
        leftUp = pointer->phase == ostrel::PointerPhase::up && pointer->button == ostrel::PointerButton::left;
    else if (auto button = packet.event.as<ostrel::InputEvent::Button>())
        leftUp = !button->isDown && button->button == ostrel::PointerButton::left;
    if (leftUp && clientClicked_) clientClicked_();
}

void SessionInput::releaseAll() {
    TESSARY_EXPECT_ON(dispatcher_.main());
    if (injector_) injector_->releaseAll();
}

void SessionInput::resume() {
    TESSARY_EXPECT_ON(dispatcher_.main());
    if (!injector_) return;
    injector_->releaseAll();
    injector_->resetSequence();
}

void SessionInput::stop() {
    TESSARY_EXPECT_ON(dispatcher_.main());
    // Must come before the reset, which leaves no injector to release through.
    releaseAll();
    injector_.reset();
    clientClicked_ = nullptr;
}

}  // namespace vorlane
