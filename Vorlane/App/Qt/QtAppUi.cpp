/*
 * Draws the app with Qt Widgets and serves Qt's events from the app's own loop. frontEnd hands out
 * the entry points: runApp makes the QApplication, then QtAppUi and the delegate, and runs the
 * dispatcher until the quit callback stops it. The windows get what they show from callers through
 * update, and user actions go back through event callbacks, which may be empty. Menus are filled
 * just before they open, so they show the caller's state of that moment. ensureApplication has to
 * run before a widget or pixmap is made.
 */
#include "Vorlane/App/Qt/QtAppUi.hpp"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

namespace vorlane::qtui {
namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// Decides whether an entry can carry a tick. The listed actions stay checkable while unticked, so
// their off state is visible too; any other entry becomes checkable only when it is ticked,
// because Qt shows a tick only on a checkable action.
bool checkable(const MenuItem& item) {
    switch (item.action) {
    case MenuAction::chooseSoundOutput:
    case MenuAction::toggleShareClipboard:
    case MenuAction::toggleMicrophoneOnDemand:
    case MenuAction::toggleAnnouncement:
    case MenuAction::toggleRouterPort:
    case MenuAction::toggleKeepAwake:
    case MenuAction::toggleStartAtLogin: return true;
    default: return item.ticked;
    }
}

// The status item's picture: a laptop with a phone beside it.
QIcon trayPicture() {
    QPixmap pixmap(64, 64);
    // A new pixmap starts with undefined content, so it is cleared before the first stroke.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 4));
    painter.setBrush(QColor(235, 235, 235));
    painter.drawRoundedRect(QRectF(6, 14, 38, 26), 3, 3);
    painter.drawLine(QPointF(2, 46), QPointF(48, 46));
    // Drawn last so that its fill covers the end of the base line, which runs to x = 48 while this
    // shape starts at x = 44.
    painter.drawRoundedRect(QRectF(44, 22, 16, 30), 3, 3);
    return QIcon(pixmap);
}

// Step rows' tick (done) or empty circle.
QPixmap stepMark(bool done) {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (done) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(52, 168, 83));
        painter.drawEllipse(QRectF(1, 1, 20, 20));
        // The green brush stays set and also fills the tick's path, which does not show on the
        // green disc.
        painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(6, 11.5);
        tick.lineTo(9.5, 15);
        tick.lineTo(16, 7.5);
        painter.drawPath(tick);
    } else {
        painter.setPen(QPen(QColor(150, 150, 150), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The inset leaves room for the pen: a 1.5 wide stroke reaches 0.75 past the outline, so
        // the ring spans 0.75 to 21.25 and is not cut off by the 22 pixel edge.
        painter.drawEllipse(QRectF(1.5, 1.5, 19, 19));
    }
    return pixmap;
}

// Gives the label the muted colour of placeholder text. This overwrites the label's own
// WindowText, so code that wants the ordinary colour back has to take it from the parent widget,
// as PairingWindow::update does.
void secondary(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, label.palette().color(QPalette::PlaceholderText));
    label.setPalette(palette);
}

// The pairing window's widget. It reads the model during construction and in update but keeps no
// reference to it; the status line stays blank until the first update. Child widgets belong to the
// window through its layout, so the raw pointers kept here live as long as it does.
class PairingWindow final : public QWidget {
public:
    PairingWindow(const PairingWindowModel& model, const platform::image::GreyImage& code, PairingWindowEvents events)
        : events_(std::move(events)) {
        setWindowTitle(PairingWindowModel::title);
        // CustomizeWindowHint turns off the default decorations, leaving just the title and the
        // close button that are named here.
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        setFixedSize(380, 540);
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(24, 20, 24, 20);
        stack->setSpacing(12);

        auto* heading = new QLabel(text(model.heading()));
        QFont bold = heading->font();
        bold.setBold(true);
        bold.setPointSizeF(15);
        heading->setFont(bold);
        stack->addWidget(heading, 0, Qt::AlignHCenter);

        // QImage wraps the caller's pixels without copying them. The line length is passed because
        // Qt otherwise expects lines padded to four bytes: a picture 33 wide would be read as 36
        // bytes a line and come out slanted. The pixmap made below holds its own copy, so `code`
        // need not outlive the constructor.
        const QImage grey(code.pixels.data(), code.width, code.height, code.width, QImage::Format_Grayscale8);
        auto* picture = new QLabel;
        picture->setObjectName("pairingCode");
        picture->setAccessibleName("Pairing code");
        picture->setFixedSize(300, 300);
        picture->setPixmap(QPixmap::fromImage(grey.scaled(300, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        stack->addWidget(picture, 0, Qt::AlignHCenter);

        auto* explanation = new QLabel(PairingWindowModel::explanation);
        explanation->setWordWrap(true);
        explanation->setAlignment(Qt::AlignHCenter);
        explanation->setFixedWidth(320);
        stack->addWidget(explanation, 0, Qt::AlignHCenter);

        copy_ = new QPushButton(text(model.copyTitle()));
        copy_->setObjectName("copyPairingText");
        // The button is a child of this window, so the connection ends with it and the captured
        // `this` stays valid for a click.
        QObject::connect(copy_, &QPushButton::clicked, [this] {
            if (events_.copy) events_.copy();
        });
        stack->addWidget(copy_, 0, Qt::AlignHCenter);

        status_ = new QLabel;
        status_->setObjectName("status");
        status_->setWordWrap(true);
        status_->setAlignment(Qt::AlignHCenter);
        status_->setFixedWidth(320);
        secondary(*status_);
        stack->addWidget(status_, 0, Qt::AlignHCenter);
        stack->addStretch();
    }

    void update(const PairingWindowModel& model) {
        status_->setText(text(model.statusText()));
        QPalette palette = status_->palette();
        // Both colours come from the window's palette, since the label's own was overwritten by
        // secondary(). That lets the line switch either way between updates.
        palette.setColor(QPalette::WindowText, model.statusIsOrdinary() ? this->palette().color(QPalette::WindowText)
                                                                        : this->palette().color(QPalette::PlaceholderText));
        status_->setPalette(palette);
        copy_->setText(text(model.copyTitle()));
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        // A window can receive more than one close event, for instance from the user and then from
        // the view's close(). The flag is set before the callback runs, so a close made from
        // inside the callback is not reported again.
        if (!reported_) {
            reported_ = true;
            if (events_.closed) events_.closed();
        }
    }

private:
    PairingWindowEvents events_;
    QPushButton* copy_ = nullptr;
    QLabel* status_ = nullptr;
    bool reported_ = false;
};

// Owns the widget behind the PairingWindowView interface. Destroying the view destroys the window
// without passing through PairingWindow::closeEvent, so events.closed is not called on that path.
class QtPairingWindowView final : public PairingWindowView {
public:
    QtPairingWindowView(const PairingWindowModel& model, const platform::image::GreyImage& code,
                        PairingWindowEvents events)
        : window_(std::make_unique<PairingWindow>(model, code, std::move(events))) {}
    void update(const PairingWindowModel& model) override { window_->update(model); }
    void show() override {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            window_->move(screen->availableGeometry().center() - window_->rect().center());
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    // Goes through closeEvent just as the title bar button does, so the closed callback is
    // reported the same way.
    void close() override { window_->close(); }

private:
    std::unique_ptr<PairingWindow> window_;
};

// One step row of the checklist, kept to be updated in place.
struct StepRow {
    QLabel* mark = nullptr;
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
    QPushButton* button = nullptr;
};

// The setup window's widget: three step rows, the start-at-login row, the reach check and, if a
// menu callback is given, a menu button. The constructor lays out the widgets and leaves nearly
// all texts empty; update fills them in and can be called again at will, as it changes the
// existing widgets instead of building new ones.
class SetupWidget final : public QWidget {
public:
    explicit SetupWidget(SetupWindowEvents events) : events_(std::move(events)) {
        setWindowTitle(SetupView::windowTitle);
        setObjectName("setupWindow");
        setFixedWidth(SetupView::width);
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(24, 24, 24, 24);
        stack->setSpacing(18);
        // The layout holds the window at its size hint, so the user cannot resize it and it
        // follows the texts as they grow or shrink.
        stack->setSizeConstraint(QLayout::SetFixedSize);

        introduction_ = new QLabel;
        introduction_->setWordWrap(true);
        // 48 is the left and right margin of 24 each; a fixed width gives the wrapped text a
        // definite height.
        introduction_->setFixedWidth(SetupView::width - 48);
        secondary(*introduction_);
        stack->addWidget(introduction_);

        // The order must match content.steps in update: row i there shows the texts for the action
        // that button i sends from here.
        const SetupAction actions[3] = {SetupAction::allowScreenRecording, SetupAction::allowAccessibility,
                                        SetupAction::pair};
        for (int i = 0; i < 3; ++i) {
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            StepRow& step = steps_[i];
            step.mark = new QLabel;
            row->addWidget(step.mark, 0, Qt::AlignTop);
            auto* words = new QVBoxLayout;
            words->setSpacing(4);
            step.title = new QLabel;
            QFont headline = step.title->font();
            headline.setBold(true);
            step.title->setFont(headline);
            step.detail = new QLabel;
            step.detail->setWordWrap(true);
            secondary(*step.detail);
            words->addWidget(step.title);
            words->addWidget(step.detail);
            row->addLayout(words, 1);
            step.button = new QPushButton;
            step.button->setObjectName(QString("step%1").arg(i + 1));
            // Copied for each row so that the handler keeps its own action after the loop and the
            // array are gone.
            const SetupAction action = actions[i];
            QObject::connect(step.button, &QPushButton::clicked, [this, action] {
                if (events_.step) events_.step(action);
            });
            row->addWidget(step.button, 0, Qt::AlignTop);
            stack->addLayout(row);
        }

        auto* loginRow = new QHBoxLayout;
        loginRow->setSpacing(12);
        loginMark_ = new QLabel;
        loginRow->addWidget(loginMark_, 0, Qt::AlignTop);
        auto* loginWords = new QVBoxLayout;
        loginWords->setSpacing(4);
        loginSwitch_ = new QCheckBox;
        loginSwitch_->setObjectName("startAtLogin");
        // clicked is sent for user input only, not for setChecked. With toggled instead, the
        // setChecked in update would call setStartsAtLogin again without anyone having touched the
        // box.
        QObject::connect(loginSwitch_, &QCheckBox::clicked, [this](bool on) {
            if (events_.setStartsAtLogin) events_.setStartsAtLogin(on);
        });
        loginApproval_ = new QLabel;
        loginApproval_->setWordWrap(true);
        secondary(*loginApproval_);
        loginWords->addWidget(loginSwitch_);
        loginWords->addWidget(loginApproval_);
        loginRow->addLayout(loginWords, 1);
        stack->addLayout(loginRow);

        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        stack->addWidget(divider);

        auto* reach = new QVBoxLayout;
        reach->setSpacing(6);
        auto* header = new QHBoxLayout;
        reachTitle_ = new QLabel;
        QFont headline = reachTitle_->font();
        headline.setBold(true);
        reachTitle_->setFont(headline);
        header->addWidget(reachTitle_);
        header->addStretch();
        check_ = new QPushButton;
        check_->setObjectName("checkReach");
        QObject::connect(check_, &QPushButton::clicked, [this] {
            if (events_.checkReach) events_.checkReach();
        });
        header->addWidget(check_);
        reach->addLayout(header);
        reachLines_ = new QLabel;
        reachLines_->setWordWrap(true);
        reachLines_->setFixedWidth(SetupView::width - 48);
        reach->addWidget(reachLines_);
        stack->addLayout(reach);

        if (events_.menu) {
            // Without a tray this window is where the menu lives.
            auto* menuButton = new QPushButton("Tessary Host");
            menuButton->setObjectName("appMenu");
            menu_ = std::make_unique<QMenu>();
            // setMenu does not take ownership of the menu, so menu_ keeps it alive for the button.
            menuButton->setMenu(menu_.get());
            // Refilled at each opening from a fresh call of events_.menu, so entries are not kept
            // up to date while the menu is closed.
            QObject::connect(menu_.get(), &QMenu::aboutToShow, [this] {
                fillMenu(*menu_, events_.menu(), events_.chosen);
            });
            stack->addWidget(menuButton, 0, Qt::AlignLeft);
        }
    }

    // Shows `content` in full, overwriting what the previous call left. steps has to hold at least
    // three rows.
    void update(const SetupViewContent& content) {
        introduction_->setText(text(content.introduction));
        for (int i = 0; i < 3; ++i) {
            const SetupStepRow& row = content.steps[i];
            StepRow& step = steps_[i];
            step.mark->setPixmap(stepMark(row.done));
            step.title->setText(text(row.title));
            step.detail->setText(text(row.detail));
            step.button->setText(text(row.buttonTitle));
            step.button->setVisible(row.showsButton);
        }
        loginMark_->setPixmap(stepMark(content.loginTicked));
        loginSwitch_->setText(text(content.loginSwitchLabel));
        // Puts the box back to the reported state, which may differ from what the user's last
        // click made it show.
        loginSwitch_->setChecked(content.loginTicked);
        loginApproval_->setText(text(content.loginApprovalText.value_or("")));
        // Hiding the label, not just emptying it, takes it out of the layout, so no blank line is
        // left under the switch.
        loginApproval_->setVisible(content.loginApprovalText.has_value());
        reachTitle_->setText(text(content.reachTitle));
        check_->setText(text(content.checkButtonTitle));
        check_->setEnabled(content.checkEnabled);
        QStringList lines;
        for (const auto& line : content.reachLines) lines << text(line);
        reachLines_->setText(lines.join('\n'));
        // Starts from the window's palette each time, so the ordinary colour returns once the
        // lines are results and no longer an explanation.
        QPalette palette = this->palette();
        if (content.reachIsExplanation)
            palette.setColor(QPalette::WindowText, this->palette().color(QPalette::PlaceholderText));
        reachLines_->setPalette(palette);
        // The new texts may wrap to another number of lines, so the window is fitted to them last.
        adjustSize();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        // Reported on every close, without a once-only flag as in PairingWindow, because this
        // window can be shown again after it was closed.
        if (events_.closed) events_.closed();
    }

private:
    SetupWindowEvents events_;
    QLabel* introduction_ = nullptr;
    StepRow steps_[3];
    QLabel* loginMark_ = nullptr;
    QCheckBox* loginSwitch_ = nullptr;
    QLabel* loginApproval_ = nullptr;
    QLabel* reachTitle_ = nullptr;
    QPushButton* check_ = nullptr;
    QLabel* reachLines_ = nullptr;
    std::unique_ptr<QMenu> menu_;
};

// Keeps one setup widget for the whole life of the view. Closing only hides it, as
// WA_DeleteOnClose is not set, so update and show still work afterwards.
class QtSetupWindowView final : public SetupWindowView {
public:
    explicit QtSetupWindowView(SetupWindowEvents events) {
        window_ = std::make_unique<SetupWidget>(std::move(events));
        // Set before the first show because changing the flags of a visible window hides it.
        window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                Qt::CustomizeWindowHint);
    }
    void update(const SetupViewContent& content) override { window_->update(content); }
    void show() override {
        // Centred only the first time; later calls leave the window where the user moved it. The
        // position is worked out from the current size, so an update before the first show gives
        // the better centre.
        if (!shown_) {
            shown_ = true;
            if (const QScreen* screen = QGuiApplication::primaryScreen())
                window_->move(screen->availableGeometry().center() - window_->rect().center());
        }
        window_->show();
        window_->raise();
        window_->activateWindow();
    }

private:
    std::unique_ptr<SetupWidget> window_;
    bool shown_ = false;
};

// Renders the setup window with sample state to PNG bytes, without showing it; gives nothing when
// the widget has no size or the encoding fails. The empty events leave out the menu button and
// make clicks do nothing.
std::optional<platform::Bytes> drawPreview() {
    // Takes effect only if no application exists yet; otherwise the running one draws the picture
    // on its own platform.
    ensureApplication("offscreen");
    SetupWidget widget{SetupWindowEvents{}};
    widget.update(SetupView::build(SetupView::previewState()));
    // The style is applied before measuring, since a widget that was not shown may not have its
    // final fonts and spacing yet.
    widget.ensurePolished();
    widget.adjustSize();
    const QSize size = widget.size();
    if (size.isEmpty()) return std::nullopt;
    // Twice the pixels at a device pixel ratio of 2 gives a sharp picture with the same layout: a
    // widget of 400 by 300 becomes an image of 800 by 600.
    QImage image(size * 2, QImage::Format_ARGB32);
    image.setDevicePixelRatio(2);
    image.fill(widget.palette().color(QPalette::Window));
    // DrawChildren alone leaves out the window's background, which is why the image was filled
    // with the window colour first.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return platform::Bytes(png.begin(), png.end());
}

}  // namespace

void ensureApplication(const char* platform) {
    if (QCoreApplication::instance()) return;
    // Qt reads this variable while the QApplication is constructed, so it has to be set before
    // that.
    if (platform) qputenv("QT_QPA_PLATFORM", platform);
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static and not locals. The name is a writable array because argv takes char*.
    static int argc = 1;
    static char name[] = "tessary-host";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the process ends without tearing the app down, and Qt
    // may end it from inside its own loop (the display went away).
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
    QApplication::setApplicationName("Tessary Host");
    // Closing the setup or pairing window must not end the app, which goes on behind the tray
    // icon.
    QApplication::setQuitOnLastWindowClosed(false);
}

void fillMenu(QMenu& menu, const std::vector<MenuItem>& items, const std::function<void(const MenuItem&)>& chosen) {
    // Also deletes the actions of the last fill that belong to this menu, and their connections
    // with them.
    menu.clear();
    for (const auto& item : items) {
        if (item.isSeparator) {
            menu.addSeparator();
            continue;
        }
        if (!item.submenu.empty()) {
            QMenu* sub = menu.addMenu(text(item.title));
            fillMenu(*sub, item.submenu, chosen);
            continue;
        }
        QAction* action = menu.addAction(text(item.title));
        action->setCheckable(checkable(item));
        action->setChecked(item.ticked);
        action->setEnabled(item.enabled && item.action != MenuAction::none);
        // item and chosen are captured by value: the list is often a temporary that is gone by the
        // time the user picks an entry.
        QObject::connect(action, &QAction::triggered, action, [item, chosen] {
            if (chosen) chosen(item);
        });
    }
}

QtAppUi::QtAppUi(std::function<void()> quit) : quit_(std::move(quit)) {}

// Defined here, where QMenu, QTimer and QSystemTrayIcon are complete types; the header only
// declares them, and unique_ptr needs the full type to delete them.
QtAppUi::~QtAppUi() = default;

bool QtAppUi::trayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

// Asks once a second, the first time a second after the call, and calls `arrived` when a tray is
// found. A second call replaces the earlier watch.
void QtAppUi::watchForTray(std::function<void()> arrived) {
    // A tray is the owner of the screen's "_NET_SYSTEM_TRAY_S<n>" selection
    // (or a status-notifier watcher); Qt looks for it again each time it is
    // asked while it has none, which is one round trip to the server.
    trayWatch_ = std::make_unique<QTimer>();
    trayWatch_->setInterval(1000);
    QObject::connect(trayWatch_.get(), &QTimer::timeout, [this, arrived = std::move(arrived)] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
        // Stopped before the callback, so one watch reports at most one arrival even if the
        // callback takes long or runs events.
        trayWatch_->stop();
        if (arrived) arrived();
    });
    trayWatch_->start();
}

// Puts the icon in the tray with a menu that calls `build` at each opening. The tray icon does not
// own its context menu, so menu_ holds it; as menu_ is declared before tray_, the icon is
// destroyed first.
void QtAppUi::showStatusItem(std::function<std::vector<MenuItem>()> build,
                             std::function<void(const MenuItem&)> chosen) {
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName("statusMenu");
    QMenu* menu = menu_.get();
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, build, chosen] { fillMenu(*menu, build(), chosen); });
    tray_ = std::make_unique<QSystemTrayIcon>(trayPicture());
    tray_->setToolTip("Tessary Host");
    tray_->setContextMenu(menu);
    // A click opens the menu, as the menu-bar item does; the context click too.
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, menu, [menu](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
    });
    tray_->show();
    hasTray_ = true;
}

// Shows the alert and returns at once; `done` gets the answer later, as an index into
// alert.buttons whatever order the platform's style draws them in. The box is on the heap and
// deletes itself on closing.
void QtAppUi::alert(const Alert& alert, std::function<void(std::size_t button)> done) {
    auto* box = new QMessageBox(alert.warning ? QMessageBox::Warning : QMessageBox::Information, "Tessary Host",
                                text(alert.message), QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(text(alert.informativeText));
    std::vector<QAbstractButton*> buttons;
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        // Recognised by this exact label, which gives the button the reject role and makes it the
        // answer to the Escape key.
        const bool cancel = alert.buttons[i] == "Cancel";
        QPushButton* button = box->addButton(text(alert.buttons[i]), cancel ? QMessageBox::RejectRole
                                                                             : QMessageBox::AcceptRole);
        button->setObjectName(QString("button%1").arg(i));
        if (i == 0) box->setDefaultButton(button);
        if (cancel) box->setEscapeButton(button);
        buttons.push_back(button);
    }
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done] {
        // One past the last button stands for no button: with two buttons, 0 and 1 name them and 2
        // means that neither was clicked.
        std::size_t index = buttons.size();
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (box->clickedButton() == buttons[i]) index = i;
        if (done) done(index);
    });
    box->setWindowModality(Qt::ApplicationModal);
    // open() does not wait, unlike exec(), so no nested loop runs and the shared thread goes on
    // serving the rest of the app.
    box->open();
    box->raise();
    box->activateWindow();
}

std::unique_ptr<PairingWindowView> QtAppUi::makePairingWindow(const PairingWindowModel& model,
                                                              const platform::image::GreyImage& code,
                                                              PairingWindowEvents events) {
    return std::make_unique<QtPairingWindowView>(model, code, std::move(events));
}

std::unique_ptr<SetupWindowView> QtAppUi::makeSetupWindow(SetupWindowEvents events) {
    return std::make_unique<QtSetupWindowView>(std::move(events));
}

// Replaces the clipboard's content with `value` as text. The clipboard takes ownership of the data
// object, so it is not deleted here.
void QtAppUi::copyText(const std::string& value, bool concealed) {
    auto* data = new QMimeData;
    data->setText(text(value));
    // The mark that clipboard managers on Linux honour: do not keep or show it.
    if (concealed) data->setData("x-kde-passwordManagerHint", "secret");
    QGuiApplication::clipboard()->setMimeData(data);
}

void QtAppUi::quit() {
    if (quit_) quit_();
}

std::unique_ptr<QWidget> makeSetupWidget(SetupWindowEvents events) {
    return std::make_unique<SetupWidget>(std::move(events));
}

// SetupWidget is private to this source file, so callers hold a plain QWidget; one of another type
// is left unchanged.
void updateSetupWidget(QWidget& widget, const SetupViewContent& content) {
    if (auto* setup = dynamic_cast<SetupWidget*>(&widget)) setup->update(content);
}

AppFrontEnd frontEnd() {
    AppFrontEnd front;
    front.canShow = [] {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        // A variable set to an empty string counts as unset. QT_QPA_PLATFORM is enough by itself,
        // so a platform such as offscreen works without a display.
        return (x11 && *x11) || (wayland && *wayland) || (platform && *platform);
    };
    front.runApp = [](HostAppSetup setup, platform::AsioDispatcher& dispatcher) {
        ensureApplication();
        QtAppUi ui([&dispatcher] { dispatcher.stop(); });
        // Declared after ui, so the delegate is destroyed first and the interface it was launched
        // with outlives it.
        auto delegate = HostAppDelegate::make(std::move(setup));
        // MAIN runs the loop; Qt's events are served from it, so that the
        // menus, the windows and the server share one thread.
        auto pump = platform::Timer::start(dispatcher.main(), 0, 0.01, [] {
            // Handles what is waiting, for at most about 5 milliseconds, so a flood of window
            // events cannot keep the server's work off this thread for long.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // processEvents leaves deferred deletions alone when no Qt loop is running, as is the
            // case here. Without this call, closed alert boxes would pile up in memory.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        // Capturing by reference works because runMain blocks in this scope, so ui and delegate
        // are alive while the loop runs.
        dispatcher.main().post([&] { delegate->launch(ui); });
        dispatcher.runMain();
        pump->cancel();
        return 0;
    };
    front.drawSetupPreview = [] { return drawPreview(); };
    return front;
}

}  // namespace vorlane::qtui
