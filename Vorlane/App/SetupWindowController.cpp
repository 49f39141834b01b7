#include "Vorlane/App/SetupWindowController.hpp"

#include "Vorlane/Server/Log.hpp"

namespace vorlane {

std::shared_ptr<SetupModel> SetupModel::make(Actions actions, HostStore& store, Sources sources) {
    return std::shared_ptr<SetupModel>(new SetupModel(std::move(actions), store, std::move(sources)));
}

SetupModel::SetupModel(Actions actions, HostStore& store, Sources sources)
    : actions_(std::move(actions)), store_(store), sources_(std::move(sources)) {}

SetupModel::~SetupModel() { stop(); }

void SetupModel::start() {
    refresh();
    if (timer_) timer_->cancel();
    std::weak_ptr<SetupModel> weak = weak_from_this();
    timer_ = platform::Timer::start(sources_.dispatcher->main(), 1, 1, [weak] {
        if (auto held = weak.lock()) held->refresh();
    });
}

void SetupModel::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

void SetupModel::refresh() {
    state_.canCapture = sources_.canCapture && sources_.canCapture();
    state_.canControl = sources_.canControl && sources_.canControl();
    const auto login = sources_.agent ? sources_.agent->status() : platform::LoginItemStatus::notRegistered;
    state_.startsAtLogin = login == platform::LoginItemStatus::enabled;
    state_.loginNeedsApproval = login == platform::LoginItemStatus::requiresApproval;
    state_.deviceCount =
        static_cast<int>(store_.pairedDevices().devices.size());
    publish();
}

void SetupModel::setStartsAtLogin(bool on) {
    try {
        if (sources_.setStartsAtLogin) sources_.setStartsAtLogin(on);
    } catch (const std::exception& error) {
        log(std::string("setup: Start at Login could not be changed: ") + error.what());
    }
    refresh();
}

void SetupModel::checkReach() {
    if (state_.isChecking) return;
    state_.isChecking = true;
    publish();
    std::weak_ptr<SetupModel> weak = weak_from_this();
    auto question = sources_.reachSentence;
    platform::Executor& main = sources_.dispatcher->main();
    sources_.dispatcher->taskPool().post([weak, question, &main] {
        std::string sentence = question ? question() : std::string();
        main.post([weak, sentence = std::move(sentence)] {
            auto held = weak.lock();
            if (!held) return;
            held->state_.reach = {sentence};
            held->state_.isChecking = false;
            held->publish();
        });
    });
}

void SetupModel::publish() {
    if (changed) changed();
}

SetupWindowController::SetupWindowController(AppUi& ui, platform::Executor& main, std::shared_ptr<SetupModel> model)
    : ui_(ui), main_(main), model_(std::move(model)) {}

SetupWindowController::~SetupWindowController() {
    *alive_ = false;
    model_->changed = nullptr;
    model_->stop();
}

void SetupWindowController::show() {
    if (!view_) {
        SetupWindowEvents events;
        std::weak_ptr<bool> alive = alive_;
        auto* self = this;
        const auto guarded = [alive, self](auto work) {
            return [alive, self, work](auto... arguments) {
                if (auto live = alive.lock(); live && *live) work(*self, arguments...);
            };
        };
        events.step = guarded([](SetupWindowController& controller, SetupAction action) {
            const auto& actions = controller.model_->actions();
            const auto& chosen = action == SetupAction::allowScreenRecording ? actions.allowScreenRecording
                                 : action == SetupAction::allowAccessibility ? actions.allowAccessibility
                                                                             : actions.pair;
            if (chosen) chosen();
        });
        events.setStartsAtLogin = guarded([](SetupWindowController& controller, bool on) {
            controller.model_->setStartsAtLogin(on);
        });
        events.checkReach = guarded([](SetupWindowController& controller) { controller.model_->checkReach(); });
        events.closed = guarded([](SetupWindowController& controller) { controller.windowClosed(); });
        events.menu = menu;
        events.chosen = chosen;
        view_ = ui_.makeSetupWindow(std::move(events));
        model_->changed = [alive, self] {
            if (auto live = alive.lock(); live && *live && self->view_) self->view_->update(SetupView::build(self->model_->state()));
        };
    }
    model_->start();
    view_->show();
}

void SetupWindowController::windowClosed() {
    model_->stop();
    // The owner drops this controller (and the view) from onClose: not while
    // the view is still in its own close handling.
    std::weak_ptr<bool> alive = alive_;
    main_.post([alive, self = this] {
        if (auto live = alive.lock(); live && *live && self->onClose) self->onClose();
    });
}

}  // namespace vorlane
