/*
 * Stores what the app hands to its user interface in public fields, and runs the app's callbacks
 * only when a test asks for it or the app closes a pairing window. Each window is a shared record:
 * the app gets a view that writes into it, while the test reads the same record from a list here.
 * Menus are not stored but built anew through the app's builder on each opening. Callbacks run
 * directly on the caller's stack, so the app may call back into this object before a press or a
 * choice returns.
 */
#pragma once

// The app's user interface as a recorder: what the app showed, and buttons a
// test presses in its place.

#include "Vorlane/App/AppUi.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary_test {

class FakeAppUi final : public vorlane::AppUi {
public:
    struct ShownAlert {
        vorlane::Alert alert;
        std::function<void(std::size_t)> done;
    };
    struct Copied {
        std::string text;
        bool concealed = false;
    };
    // Held jointly by the view and the list of windows, so a test can still read it after the app
    // has dropped its view. The two texts stay empty until the view's first update, because the
    // model given at creation is not read.
    struct PairingWindow {
        platform::image::GreyImage code;
        vorlane::PairingWindowEvents events;
        std::string statusText;
        std::string copyTitle;
        bool shown = false;
        bool closed = false;
    };
    struct SetupWindow {
        vorlane::SetupWindowEvents events;
        std::optional<vorlane::SetupViewContent> content;
        // A count, not a flag, so a test can tell a window brought up again from one shown once.
        int shown = 0;
        bool closed = false;
    };

    bool tray = true;
    std::function<std::vector<vorlane::MenuItem>()> menuBuilder;
    std::function<void(const vorlane::MenuItem&)> menuChosen;
    std::function<void()> trayArrival;  // while the app waits for a tray
    std::vector<ShownAlert> alerts;
    std::vector<Copied> copies;
    std::vector<std::shared_ptr<PairingWindow>> pairingWindows;
    std::vector<std::shared_ptr<SetupWindow>> setupWindows;
    int quits = 0;

    bool trayAvailable() override { return tray; }
    void watchForTray(std::function<void()> arrived) override { trayArrival = std::move(arrived); }
    // Stands for the panel's tray coming up: tells the app once.
    void trayArrives() {
        tray = true;
        // Taken out and cleared before the call, so the callback runs once per watch, and a new
        // watch that it sets from inside is not wiped afterwards.
        auto arrived = std::move(trayArrival);
        trayArrival = nullptr;
        if (arrived) arrived();
    }
    void showStatusItem(std::function<std::vector<vorlane::MenuItem>()> build,
                        std::function<void(const vorlane::MenuItem&)> chosen) override {
        menuBuilder = std::move(build);
        menuChosen = std::move(chosen);
    }
    void alert(const vorlane::Alert& shown, std::function<void(std::size_t)> done) override {
        alerts.push_back({shown, std::move(done)});
    }
    // Presses a button of the newest alert.
    void press(std::size_t button) {
        // Needs at least one alert in the list. The alert leaves the list before its handler runs,
        // so another alert raised by the handler becomes the newest and is not the one removed.
        auto shown = std::move(alerts.back());
        alerts.pop_back();
        if (shown.done) shown.done(button);
    }

    std::unique_ptr<vorlane::PairingWindowView> makePairingWindow(const vorlane::PairingWindowModel&,
                                                                  const platform::image::GreyImage& code,
                                                                  vorlane::PairingWindowEvents events) override {
        auto window = std::make_shared<PairingWindow>();
        window->code = code;
        window->events = std::move(events);
        pairingWindows.push_back(window);
        // The view gets the same record that was just listed, so the newest window a test sees is
        // the one the app is about to update.
        return std::make_unique<PairingView>(window);
    }
    std::unique_ptr<vorlane::SetupWindowView> makeSetupWindow(vorlane::SetupWindowEvents events) override {
        auto window = std::make_shared<SetupWindow>();
        window->events = std::move(events);
        setupWindows.push_back(window);
        return std::make_unique<SetupView>(window);
    }
    void copyText(const std::string& text, bool concealed) override { copies.push_back({text, concealed}); }
    void quit() override { ++quits; }

    // The menu as it would open now; the item with this title (searched in
    // submenus too), chosen.
    std::vector<vorlane::MenuItem> openMenu() const { return menuBuilder ? menuBuilder() : std::vector<vorlane::MenuItem>{}; }
    // Depth first, with an item's own title tried before its submenu, so the first match in menu
    // order wins when titles repeat. The pointer leads into the vector passed in and is good only
    // as long as that vector lives unchanged.
    static const vorlane::MenuItem* find(const std::vector<vorlane::MenuItem>& items, const std::string& title) {
        for (const auto& item : items) {
            if (item.title == title) return &item;
            if (const auto* inner = find(item.submenu, title)) return inner;
        }
        return nullptr;
    }
    bool choose(const std::string& title) {
        // Kept in a local so that the item found stays alive while the app's handler runs, even if
        // the handler makes the app replace its menu.
        const auto items = openMenu();
        const auto* item = find(items, title);
        if (!item || !menuChosen) return false;
        menuChosen(*item);
        return true;
    }

private:
    class PairingView final : public vorlane::PairingWindowView {
    public:
        explicit PairingView(std::shared_ptr<PairingWindow> window) : window_(std::move(window)) {}
        void update(const vorlane::PairingWindowModel& model) override {
            // The texts are taken as they read at this update; a later change of the model shows
            // here only after another update.
            window_->statusText = model.statusText();
            window_->copyTitle = model.copyTitle();
        }
        void show() override { window_->shown = true; }
        void close() override {
            if (window_->closed) return;
            // Set before the event goes out, so a handler that closes the window again returns at
            // the check above and the app hears of the closing once.
            window_->closed = true;
            if (window_->events.closed) window_->events.closed();
        }

    private:
        std::shared_ptr<PairingWindow> window_;
    };
    class SetupView final : public vorlane::SetupWindowView {
    public:
        explicit SetupView(std::shared_ptr<SetupWindow> window) : window_(std::move(window)) {}
        void update(const vorlane::SetupViewContent& content) override { window_->content = content; }
        void show() override { ++window_->shown; }

    private:
        std::shared_ptr<SetupWindow> window_;
    };
};

}  // namespace tessary_test
