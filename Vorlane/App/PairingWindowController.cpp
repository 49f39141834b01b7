/*
 * Runs one pairing window from its offer to its end. A timer calls `refresh`, which gives the
 * model the time, the paired devices and whether the offer still stands; `apply` carries out the
 * effect the model returns, and the view then shows the new texts. Closing by the user and by the
 * program meet in `windowClosed`, which stops the timer and tells the owner through `onClose`.
 */
#include "Vorlane/App/PairingWindowController.hpp"

namespace vorlane {

std::shared_ptr<PairingWindowController> PairingWindowController::make(AppUi& ui, platform::Executor& main,
                                                                       HostStore& store, const std::string& hostName,
                                                                       const platform::image::GreyImage& code,
                                                                       const std::string& text,
                                                                       platform::Bytes secret) {
    PairingWindowModel model(hostName, store.pairedDevices().devices,
                             text, main.clock().wallNow());
    std::shared_ptr<PairingWindowController> controller(
        new PairingWindowController(main, store, std::move(model), std::move(secret)));
    controller->ui_ = &ui;
    std::weak_ptr<PairingWindowController> weak = controller;
    PairingWindowEvents events;
    events.copy = [weak] {
        if (auto held = weak.lock()) held->copyPairingText();
    };
    events.closed = [weak] {
        if (auto held = weak.lock()) held->windowClosed();
    };
    // The view is made last, because its events need a weak pointer to a controller that a
    // shared_ptr already owns.
    controller->view_ = ui.makePairingWindow(controller->model_, code, std::move(events));
    return controller;
}

PairingWindowController::PairingWindowController(platform::Executor& main, HostStore& store, PairingWindowModel model,
                                                 platform::Bytes secret)
    : main_(main), store_(store), model_(std::move(model)), secret_(std::move(secret)) {}

PairingWindowController::~PairingWindowController() {
    if (timer_) timer_->cancel();
    if (closing_) closing_->cancel();
}

void PairingWindowController::show() {
    refresh();
    // A second `show` replaces the timer instead of adding another.
    if (timer_) timer_->cancel();
    std::weak_ptr<PairingWindowController> weak = weak_from_this();
    timer_ = platform::Timer::start(main_, refreshInterval, refreshInterval, [weak] {
        if (auto held = weak.lock()) held->refresh();
    });
    if (view_) view_->show();
}

void PairingWindowController::refresh() {
    const auto devices = store_.pairedDevices().devices;
    // Only this window's offer counts: another one may have replaced it.
    const bool offerOpen = !model_.finished() && store_.holdsPairing(secret_);
    apply(model_.refresh(main_.clock().wallNow(), devices, offerOpen));
    if (view_) view_->update(model_);
}

void PairingWindowController::apply(PairingWindowModel::Effect effect) {
    if (effect == PairingWindowModel::Effect::endOffer) {
        store_.endPairing(secret_);
    } else if (effect == PairingWindowModel::Effect::closeSoon) {
        std::weak_ptr<PairingWindowController> weak = weak_from_this();
        // The window stays for `closeDelay`; if the user closes it sooner, `close` finds `closed_`
        // set and returns.
        closing_ = main_.postAfter(PairingWindowModel::closeDelay, [weak] {
            if (auto held = weak.lock()) held->close();
        });
    }
}

void PairingWindowController::copyPairingText() {
    if (!model_.copy()) return;
    // The link opens a pairing: clipboard managers are told not to keep it.
    ui_->copyText(model_.pairingText(), true);
    if (view_) view_->update(model_);
}

void PairingWindowController::close() {
    if (closed_) return;
    // `closed_` is not set here but in `windowClosed`, which the view reaches through its `closed`
    // event; setting it here would make that report return early and skip the cleanup.
    if (view_) view_->close();
    else windowClosed();
}

void PairingWindowController::windowClosed() {
    if (closed_) return;
    closed_ = true;
    if (timer_) timer_->cancel();
    timer_.reset();
    apply(model_.closed());
    // The owner drops this controller (and with it the view) from onClose,
    // which therefore runs after the view's own close handling is over.
    main_.post([keep = shared_from_this()] {
        // `keep` holds the controller until this has run, even if the owner has let go of it; an
        // owner that wants no call clears `onClose` first, as `pairNewDevice` does.
        if (keep->onClose) keep->onClose();
    });
}

}  // namespace vorlane
