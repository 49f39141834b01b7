#pragma once

// The setup window: its model (the checklist's state, refreshed every second
// while the window is shown, and the reach check) and the window itself.

#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Desktop/Login.hpp"
#include "Vorlane/App/AppUi.hpp"
#include "Vorlane/App/SetupView.hpp"
#include "Vorlane/Store/HostStore.hpp"

#include <functional>
#include <memory>
#include <string>

namespace vorlane {

class SetupModel : public std::enable_shared_from_this<SetupModel> {
public:
    struct Actions {
        std::function<void()> allowScreenRecording;
        std::function<void()> allowAccessibility;
        std::function<void()> pair;
    };
    // Where the model reads and changes the world.
    struct Sources {
        platform::Dispatcher* dispatcher = nullptr;
        std::function<bool()> canCapture;
        std::function<bool()> canControl;
        platform::LoginItem* agent = nullptr;
        // Switches start at login; throws std::system_error.
        std::function<void(bool)> setStartsAtLogin;
        // One sentence on whether this computer can be reached from other
        // networks; may block, runs off MAIN.
        std::function<std::string()> reachSentence;
    };

    static std::shared_ptr<SetupModel> make(Actions actions, HostStore& store, Sources sources);
    ~SetupModel();

    const SetupState& state() const { return state_; }
    const Actions& actions() const { return actions_; }
    // Called after every change of the state.
    std::function<void()> changed;

    void start();
    void stop();
    void refresh();
    void setStartsAtLogin(bool on);
    void checkReach();

private:
    SetupModel(Actions actions, HostStore& store, Sources sources);
    void publish();

    Actions actions_;
    HostStore& store_;
    Sources sources_;
    SetupState state_;
    std::shared_ptr<platform::Timer> timer_;
};

class SetupWindowController {
public:
    SetupWindowController(AppUi& ui, platform::Executor& main, std::shared_ptr<SetupModel> model);
    ~SetupWindowController();

    std::function<void()> onClose;
    // Set when there is no status item: the window then offers the menu.
    std::function<std::vector<MenuItem>()> menu;
    std::function<void(const MenuItem&)> chosen;

    void show();
    const SetupModel& model() const { return *model_; }
    SetupModel& model() { return *model_; }

private:
    void windowClosed();

    AppUi& ui_;
    platform::Executor& main_;
    std::shared_ptr<SetupModel> model_;
    std::unique_ptr<SetupWindowView> view_;
    // Shared with the view's callbacks, which must not outlive this controller.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlane
