#pragma once

// What the app asks of its user interface: the status item and its menu,
// alerts, the two windows and the clipboard. The Qt renderer implements it;
// tests use a recording fake. MAIN only.

#include "Platform/Codec/Image.hpp"
#include "Vorlane/App/PairingWindowModel.hpp"
#include "Vorlane/App/SetupView.hpp"
#include "Vorlane/App/StatusMenu.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlane {

struct Alert {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons{"OK"};  // the first is the default
    bool warning = false;

    bool operator==(const Alert&) const = default;
};

class PairingWindowView {
public:
    virtual ~PairingWindowView() = default;
    // Shows the model's texts (also after each change).
    virtual void update(const PairingWindowModel& model) = 0;
    // Centred, in front.
    virtual void show() = 0;
    // Closes the window; the view then reports `closed` like a user's close.
    virtual void close() = 0;
};

struct PairingWindowEvents {
    std::function<void()> copy;
    std::function<void()> closed;
};

class SetupWindowView {
public:
    virtual ~SetupWindowView() = default;
    virtual void update(const SetupViewContent& content) = 0;
    virtual void show() = 0;  // opens or brings to the front
};

struct SetupWindowEvents {
    std::function<void(SetupAction)> step;
    std::function<void(bool on)> setStartsAtLogin;
    std::function<void()> checkReach;
    std::function<void()> closed;
    // Set when there is no status item: the window then offers the menu too.
    std::function<std::vector<MenuItem>()> menu;
    std::function<void(const MenuItem&)> chosen;
};

class AppUi {
public:
    virtual ~AppUi() = default;

    // Whether the desktop has a tray to put the status item into.
    virtual bool trayAvailable() = 0;
    // Calls `arrived` once, on MAIN, when a tray appears after there was none
    // (a panel that starts after the app, as at login).
    virtual void watchForTray(std::function<void()> arrived) = 0;
    // The status item; `build` runs each time its menu is about to open.
    virtual void showStatusItem(std::function<std::vector<MenuItem>()> build,
                                std::function<void(const MenuItem&)> chosen) = 0;
    // Modal to the app; `done` gets the index of the button pressed (the
    // number of buttons when the alert was dismissed otherwise).
    virtual void alert(const Alert& alert, std::function<void(std::size_t button)> done) = 0;
    virtual std::unique_ptr<PairingWindowView> makePairingWindow(const PairingWindowModel& model,
                                                                 const platform::image::GreyImage& code,
                                                                 PairingWindowEvents events) = 0;
    virtual std::unique_ptr<SetupWindowView> makeSetupWindow(SetupWindowEvents events) = 0;
    // Puts text on the clipboard; `concealed` marks it for clipboard managers
    // as something not to keep or show.
    virtual void copyText(const std::string& text, bool concealed) = 0;
    // Ends the event loop.
    virtual void quit() = 0;
};

}  // namespace vorlane
