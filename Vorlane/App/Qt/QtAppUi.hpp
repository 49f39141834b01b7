#pragma once

// The app's user interface drawn with Qt Widgets: a tray icon whose menu is
// built again from the model each time it is about to show, message boxes as
// alerts, and the pairing and setup windows as widgets.

#include "Vorlane/App/AppUi.hpp"
#include "Vorlane/App/Qt/QtFrontEnd.hpp"

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace vorlane::qtui {

class QtAppUi final : public AppUi {
public:
    // `quit` ends the loop that runs the app.
    explicit QtAppUi(std::function<void()> quit);
    ~QtAppUi() override;

    bool trayAvailable() override;
    void watchForTray(std::function<void()> arrived) override;
    void showStatusItem(std::function<std::vector<MenuItem>()> build,
                        std::function<void(const MenuItem&)> chosen) override;
    void alert(const Alert& alert, std::function<void(std::size_t button)> done) override;
    std::unique_ptr<PairingWindowView> makePairingWindow(const PairingWindowModel& model,
                                                         const platform::image::GreyImage& code,
                                                         PairingWindowEvents events) override;
    std::unique_ptr<SetupWindowView> makeSetupWindow(SetupWindowEvents events) override;
    void copyText(const std::string& text, bool concealed) override;
    void quit() override;

    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    QMenu* statusMenu() const { return menu_.get(); }

private:
    std::function<void()> quit_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    // Looks for a tray while there is none; Qt tells of no arrival itself.
    std::unique_ptr<QTimer> trayWatch_;
    bool hasTray_ = false;
};

// Fills `menu` with the items (submenus as child menus); `chosen` gets each
// triggered item.
void fillMenu(QMenu& menu, const std::vector<MenuItem>& items, const std::function<void(const MenuItem&)>& chosen);

// The setup window's widget for `content` (not shown), as the window and the
// preview draw it.
std::unique_ptr<QWidget> makeSetupWidget(SetupWindowEvents events);
void updateSetupWidget(QWidget& widget, const SetupViewContent& content);

// The QApplication of this process, made on first use with the given platform
// ("offscreen", "xcb"; empty: Qt's choice).
void ensureApplication(const char* platform = nullptr);

}  // namespace vorlane::qtui
