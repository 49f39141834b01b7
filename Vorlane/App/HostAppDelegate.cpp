/*
 * Runs the host app behind its menu and windows: `launch` takes the user interface, puts up the
 * status item if there is a tray, starts the server, and then begins to watch the file of paired
 * devices. A server that cannot be made, or that fails later, is dropped and tried again after a
 * growing delay, while `startError_` keeps the text for the menu. Choices from the status item,
 * and from the setup window when there is no tray, come together in `choose`. Callbacks that need
 * the delegate after a call has returned hold a weak pointer and do nothing once it is gone.
 */
#include "Vorlane/App/HostAppDelegate.hpp"

#include "Ostrel/Pairing/PairingOffer.hpp"
#include "Vorlane/App/StartAtLogin.hpp"
#include "Vorlane/Server/HostServer.hpp"
#include "Vorlane/Server/Log.hpp"
#include "Vorlane/Sound/SoundOutput.hpp"
#include "Vorlane/main/QRCode.hpp"

#include <algorithm>

namespace vorlane {
namespace {

constexpr double offerSeconds = 300;
// Seconds between two looks at the listener's state while it is neither ready nor failed.
constexpr double readinessLook = 0.25;
constexpr double longestRetry = 60;

// Texts of the permissions on this system: Linux asks for none, so the menu's
// and the window's buttons say what the host needs in plain words.
const Alert screenRecordingHelp{"Tessary Host shows its displays through Xvfb.",
                                "Install the xvfb package (scripts/install-deps does), then quit and reopen "
                                "Tessary Host.",
                                {"OK"},
                                false};
const Alert accessibilityHelp{"Nothing needs to be allowed here.",
                              "Touches and typing reach the displays that Tessary Host makes without a permission.",
                              {"OK"},
                              false};

}  // namespace

// The constructor is private, and `weak_from_this` gives an empty pointer until a shared_ptr owns
// the object; so objects are made here and the callbacks are set up later, from `launch` on.
std::shared_ptr<HostAppDelegate> HostAppDelegate::make(HostAppSetup setup) {
    return std::shared_ptr<HostAppDelegate>(new HostAppDelegate(std::move(setup)));
}

HostAppDelegate::HostAppDelegate(HostAppSetup setup) : setup_(std::move(setup)) {}

HostAppDelegate::~HostAppDelegate() {
    if (retry_) retry_->cancel();
}

void HostAppDelegate::launch(AppUi& ui) {
    ui_ = &ui;
    std::weak_ptr<HostAppDelegate> weak = weak_from_this();
    // The tray comes first because `hasStatusItem_` decides below whether the setup window must
    // open, and in `showSetup` whether that window carries the menu and whether closing it quits
    // the app.
    if (ui.trayAvailable()) {
        showStatusItem();
    } else {
        ui.watchForTray([weak] {
            auto held = weak.lock();
            if (!held || held->hasStatusItem_) return;
            held->showStatusItem();
            log("setup: a tray is there now; the menu is in it");
        });
    }
    startServer();
    // The watch takes the list as it is now for its starting point, so devices forgotten before
    // launch are not reported. Its reports also cover removals by another process, which do not
    // pass through `forgetDevice`.
    deviceWatch_ = std::make_unique<PairedDeviceWatch>(
        setup_.dispatcher->main(), setup_.store->directory() / HostStore::devicesFile,
        [weak](const std::set<std::string>& keys) {
            if (auto held = weak.lock()) held->devicesRemoved(keys);
        });
    if (!hasStatusItem_) {
        log("setup: there is no tray for the menu; the setup window opens");
        showSetup();
    } else if (somethingMissing()) {
        log("setup: something is missing; the setup window opens");
        showSetup();
    }
}

void HostAppDelegate::showStatusItem() {
    std::weak_ptr<HostAppDelegate> weak = weak_from_this();
    ui_->showStatusItem(
        [weak] {
            auto held = weak.lock();
            return held ? held->menu() : std::vector<MenuItem>{};
        },
        [weak](const MenuItem& item) {
            if (auto held = weak.lock()) held->choose(item);
        });
    // From now on the setup window is no longer the app's only face: closing
    // it leaves the app running.
    hasStatusItem_ = true;
}

// Decides whether the setup window opens by itself at launch although there is a tray. A check
// that was not supplied counts as missing, and so does an empty list of paired devices.
bool HostAppDelegate::somethingMissing() const {
    const bool canCapture = setup_.canCapture && setup_.canCapture();
    const bool canControl = setup_.canControl && setup_.canControl();
    return !canCapture || !canControl ||
           setup_.store->pairedDevices().devices.empty();
}

void HostAppDelegate::startServer() {
    // Clears the try that has just fired, because `scheduleRetry` does nothing while `retry_` is
    // set; without this a second failure would end the retries.
    retry_.reset();
    std::shared_ptr<HostServer> server;
    try {
        server = setup_.makeServer();
    } catch (const std::exception& error) {
        startError_ = "Could not listen on port " + std::to_string(setup_.port);
        log("could not listen on UDP " + std::to_string(setup_.port) + ": " + error.what());
        scheduleRetry();
        return;
    }
    if (!server) return;
    std::weak_ptr<HostAppDelegate> weak = weak_from_this();
    // Set before `start`, so that a failure during `start` is not missed. In that case
    // `serverFailed` has already emptied `server_`, the local pointer keeps the server alive to
    // the end of this method, and `watchReadiness` returns at once.
    server->onFailure = [weak](const std::string& text) {
        if (auto held = weak.lock()) held->serverFailed(text);
    };
    server_ = server;
    server->start();
    // The agent outlasts a change of server: it is given a way to ask for `server_`, which is null
    // between a failure and the next try. Once the agent is held, later starts skip this.
    if (!rendezvous_ && setup_.startRendezvous)
        rendezvous_ = setup_.startRendezvous([weak]() -> std::shared_ptr<HostServer> {
            auto held = weak.lock();
            return held ? held->server_ : nullptr;
        });
    watchReadiness();
}

// Polls until the listener is ready or has failed. The error text and the long delay are cleared
// at ready, not when the server is made, so a server that can be made but cannot listen keeps the
// menu's message and the growing delay.
void HostAppDelegate::watchReadiness() {
    if (!server_) return;
    const auto state = server_->listenerState();
    if (state == platform::ListenerState::ready) {
        if (startError_) log("listening again on UDP " + std::to_string(setup_.port));
        startError_.reset();
        retryDelay_ = setup_.retrySeconds;
        return;
    }
    if (state == platform::ListenerState::failed) return;  // onFailure has it
    std::weak_ptr<HostAppDelegate> weak = weak_from_this();
    setup_.dispatcher->main().postAfter(readinessLook, [weak] {
        if (auto held = weak.lock()) held->watchReadiness();
    });
}

void HostAppDelegate::serverFailed(const std::string& text) {
    startError_ = text;
    // Called from inside the server's own listener callback: the server is let
    // go only once that callback is over.
    if (server_) setup_.dispatcher->main().post([released = std::move(server_)] {});
    server_.reset();
    scheduleRetry();
}

// One try waits at a time; a call while one is pending changes nothing. With the default of 5
// seconds the waits are 5, 10, 20, 40 and then 60; with `retrySeconds` at 90 the ceiling rises to
// 90 and each wait is 90.
void HostAppDelegate::scheduleRetry() {
    if (retry_) return;
    if (retryDelay_ <= 0) retryDelay_ = setup_.retrySeconds;
    const double delay = retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, std::max(longestRetry, setup_.retrySeconds));
    std::weak_ptr<HostAppDelegate> weak = weak_from_this();
    retry_ = setup_.dispatcher->main().postAfter(delay, [weak] {
        if (auto held = weak.lock()) held->startServer();
    });
}

void HostAppDelegate::devicesRemoved(const std::set<std::string>& keys) {
    if (!server_) return;
    for (const auto& text : keys) {
        if (auto key = platform::crypto::base64Decode(text)) server_->endSession(*key, "the device was forgotten");
    }
}

// Built afresh at each call from the store, the defaults and the server. Sources for sound, the
// microphone driver and login that were not supplied leave the state's own initial values.
StatusMenuState HostAppDelegate::menuState() const {
    StatusMenuState state;
    state.startError = startError_;
    state.serverRuns = server_ != nullptr;
    if (server_) state.connectedDeviceName = server_->connectedDeviceName();
    state.canCapture = setup_.canCapture && setup_.canCapture();
    state.canControl = setup_.canControl && setup_.canControl();
    state.devices = setup_.store->pairedDevices().devices;
    if (setup_.soundOutputs) state.soundOutputs = setup_.soundOutputs();
    const platform::Defaults* defaults = setup_.defaults;
    if (defaults) {
        const auto choice = defaults->stringValue("soundOutputDuringSession");
        // An empty stored choice counts like an absent one: both give `speakersUID`.
        state.soundChoice = choice && !choice->empty() ? *choice : StatusMenu::speakersUID;
        // These fallbacks must match the `absentMeans` values that `choose` passes to `toggle`. If
        // they differed, the first click on an untouched setting would store the value already
        // shown.
        state.sharesClipboard = defaults->boolValue("shareClipboard").value_or(true);
        state.microphoneOnDemand = defaults->boolValue("microphoneOnDemand").value_or(true);
        state.announceOnNetwork = defaults->boolValue("announceOnNetwork").value_or(false);
        state.openRouterPort = defaults->boolValue("openRouterPort").value_or(false);
        state.keepAwakeAlways = defaults->boolValue("keepAwakeAlways").value_or(false);
    }
    state.routerPortForced = setup_.routerPortForced;
    state.driverBundled = static_cast<bool>(setup_.installMicrophone);
    if (setup_.microphoneDriver) {
        const auto driver = setup_.microphoneDriver();
        state.driverInstalled = driver.installed;
        state.driverNeedsUpdate = driver.needsUpdate;
    }
    if (setup_.agent) state.login = setup_.agent->status();
    return state;
}

std::vector<MenuItem> HostAppDelegate::menu() const { return StatusMenu::build(menuState()); }

// `absentMeans` is what a setting that was never stored stands for: "shareClipboard" absent means
// true, so its first toggle stores false; "openRouterPort" absent means false, so its first toggle
// stores true.
void HostAppDelegate::toggle(const char* key, bool absentMeans) {
    if (!setup_.defaults) return;
    setup_.defaults->set(key, !setup_.defaults->boolValue(key).value_or(absentMeans));
}

void HostAppDelegate::choose(const MenuItem& item) {
    switch (item.action) {
    case MenuAction::none: break;
    case MenuAction::allowScreenRecording: allowScreenRecording(); break;
    case MenuAction::allowAccessibility: allowAccessibility(); break;
    case MenuAction::showSetup: showSetup(); break;
    case MenuAction::pairNewDevice: pairNewDevice(); break;
    case MenuAction::forgetDevice: forgetDevice(item.representedObject); break;
    case MenuAction::forgetDevices: forgetDevices(); break;
    case MenuAction::chooseSoundOutput:
        // Sessions read the choice when they switch the output.
        if (setup_.defaults && !item.representedObject.empty())
            setup_.defaults->set("soundOutputDuringSession", item.representedObject);
        // While a client listens the new choice takes effect at once.
        if (auto output = SoundOutput::processOutput()) output->choiceChanged();
        break;
    case MenuAction::toggleShareClipboard: toggle("shareClipboard", true); break;
    case MenuAction::toggleMicrophoneOnDemand: toggle("microphoneOnDemand", true); break;
    case MenuAction::toggleAnnouncement:
        toggle("announceOnNetwork", false);
        if (server_) server_->applyAnnouncement();
        break;
    case MenuAction::toggleRouterPort:
        if (setup_.defaults) {
            // While the port is forced, a choice stores false whatever was stored before;
            // otherwise it flips the setting.
            if (setup_.routerPortForced) setup_.defaults->set("openRouterPort", false);
            else toggle("openRouterPort", false);
        }
        if (server_)
            if (auto mapper = server_->portMapper()) mapper->apply();
        break;
    case MenuAction::toggleKeepAwake: toggle("keepAwakeAlways", false); break;
    case MenuAction::installMicrophone: {
        std::weak_ptr<HostAppDelegate> weak = weak_from_this();
        // The install may finish long after the menu has closed; no message means that there is
        // nothing to tell the user.
        auto completion = [weak](std::optional<std::string> message) {
            auto self = weak.lock();
            if (self && message) self->alertAfterActivating({*message, "Try again from the Tessary Host menu.", {"OK"}, false});
        };
        if (setup_.installMicrophone) setup_.installMicrophone(std::move(completion));
        else completion(std::string("This copy of Tessary Host came without the Tessary Microphone."));
        break;
    }
    case MenuAction::toggleStartAtLogin: toggleStartAtLogin(); break;
    case MenuAction::quit: quit(); break;
    }
}

void HostAppDelegate::alertAfterActivating(const Alert& alert, std::function<void(std::size_t)> done) {
    if (!ui_) return;
    ui_->alert(alert, done ? std::move(done) : [](std::size_t) {});
}

void HostAppDelegate::showSetup() {
    if (!ui_) return;
    // The window is made once and kept until it closes; another call while it is open goes
    // straight to `show`, which brings it to the front.
    if (!setupWindow_) {
        std::weak_ptr<HostAppDelegate> weak = weak_from_this();
        const auto forDelegate = [weak](void (HostAppDelegate::*action)()) {
            return [weak, action] {
                if (auto held = weak.lock()) (held.get()->*action)();
            };
        };
        SetupModel::Actions actions{forDelegate(&HostAppDelegate::allowScreenRecording),
                                    forDelegate(&HostAppDelegate::allowAccessibility),
                                    forDelegate(&HostAppDelegate::pairNewDevice)};
        SetupModel::Sources sources;
        sources.dispatcher = setup_.dispatcher;
        sources.canCapture = setup_.canCapture;
        sources.canControl = setup_.canControl;
        sources.agent = setup_.agent;
        platform::LoginItem* agent = setup_.agent;
        platform::LoginItem* mainApp = setup_.mainApp;
        // Holds the two login items themselves, not the delegate, so both must outlive the
        // window's model.
        sources.setStartsAtLogin = [agent, mainApp](bool on) {
            if (!agent || !mainApp) return;
            StartAtLogin::set(on, *agent, *mainApp);
        };
        sources.reachSentence = setup_.reachSentence;
        auto model = SetupModel::make(std::move(actions), *setup_.store, std::move(sources));
        setupWindow_ = std::make_unique<SetupWindowController>(*ui_, setup_.dispatcher->main(), std::move(model));
        // Decided when the window is made, whereas `onClose` asks again at closing: if a tray
        // arrives in between, the open window keeps its menu, but closing it no longer quits the
        // app.
        if (!hasStatusItem_) {
            setupWindow_->menu = [weak] {
                auto held = weak.lock();
                return held ? held->menu() : std::vector<MenuItem>{};
            };
            setupWindow_->chosen = [weak](const MenuItem& item) {
                if (auto held = weak.lock()) held->choose(item);
            };
        }
        setupWindow_->onClose = [weak] {
            auto held = weak.lock();
            if (!held) return;
            held->setupWindow_.reset();
            // Without a tray the window is the app's only face.
            if (!held->hasStatusItem_) held->quit();
        };
    }
    setupWindow_->show();
}

void HostAppDelegate::pairNewDevice() {
    if (!ui_) return;
    if (pairingWindow_) {
        // Its own offer ends with it; a new one follows at once.
        auto closing = std::move(pairingWindow_);
        // The member is already empty and `onClose` is cleared, so the old window's late closing
        // has nothing to drop here and cannot take the new window with it.
        closing->onClose = nullptr;
        closing->close();
    }
    const auto failed = [this] { alertAfterActivating({"A pairing code could not be created.", "Try again.", {"OK"}, false}); };
    const auto publicKey = platform::crypto::x25519PublicKey(setup_.identity);
    platform::Bytes secret;
    try {
        secret = setup_.store->beginPairing(offerSeconds);
    } catch (const std::exception&) {
        failed();
        return;
    }
    const ostrel::PairingOffer offer{setup_.hostName, setup_.networkHostName,
                                     ostrel::Bytes(publicKey.begin(), publicKey.end()), secret};
    // A link that cannot be formed, a code that cannot be made from it and an image that cannot be
    // drawn all end in an empty `image`, so one check covers the three.
    const auto link = offer.string();
    const auto code = link ? QRCode::make(*link) : std::nullopt;
    const auto image = code ? code->image(10, 4) : std::nullopt;
    if (!image) {
        failed();
        return;
    }
    pairingWindow_ = PairingWindowController::make(*ui_, setup_.dispatcher->main(), *setup_.store, setup_.hostName,
                                                   *image, *link, secret);
    std::weak_ptr<HostAppDelegate> weak = weak_from_this();
    auto* shown = pairingWindow_.get();
    // Checks that the window it was set for is still the current one: `onClose` runs from a posted
    // task, and by then a newer window may be in `pairingWindow_`. `shown` is compared, not used
    // to reach the object.
    pairingWindow_->onClose = [weak, shown] {
        auto held = weak.lock();
        if (held && held->pairingWindow_.get() == shown) held->pairingWindow_.reset();
    };
    pairingWindow_->show();
}

void HostAppDelegate::forgetDevice(const std::string& publicKeyText) {
    const auto devices = setup_.store->pairedDevices().devices;
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const TrustedDevice& device) { return device.publicKey == publicKeyText; });
    if (found == devices.end()) return;
    // Copied because the answer may arrive later, when the local list of devices is gone; the key
    // text is captured by value for the same reason.
    const std::string name = found->name;
    std::weak_ptr<HostAppDelegate> weak = weak_from_this();
    alertAfterActivating(
        {"Forget " + name + "?",
         "It will need a new pairing code to connect again. If it is connected, its session ends now.",
         {"Forget", "Cancel"},
         true},
        [weak, publicKeyText, name](std::size_t button) {
            auto held = weak.lock();
            // "Forget" is button 0. "Cancel" is 1, and an alert dismissed otherwise gives 2, so
            // neither of those removes anything.
            if (!held || button != 0) return;
            try {
                // The list is changed before the session is ended: if the change throws, the user
                // sees the error and the session is left running.
                held->setup_.store->removeTrustedDevice(publicKeyText);
            } catch (const std::exception& error) {
                held->alertAfterActivating({"The device could not be forgotten.", error.what(), {"OK"}, false});
                return;
            }
            if (auto key = platform::crypto::base64Decode(publicKeyText); key && held->server_)
                held->server_->endSession(*key, "the device was forgotten");
            log("forgot the paired device \"" + name + "\"");
        });
}

void HostAppDelegate::forgetDevices() {
    std::weak_ptr<HostAppDelegate> weak = weak_from_this();
    alertAfterActivating(
        {"Forget all paired devices?",
         "Every device will need a new pairing code to connect again. Any session in progress ends now.",
         {"Forget All", "Cancel"},
         true},
        [weak](std::size_t button) {
            auto held = weak.lock();
            if (!held || button != 0) return;
            try {
                held->setup_.store->save({});
            } catch (const std::exception& error) {
                held->alertAfterActivating({"The devices could not be removed.", error.what(), {"OK"}, false});
                return;
            }
            if (held->server_) {
                held->server_->endSession(std::string("devices were forgotten"));
                held->server_->endControlSession("devices were forgotten");
            }
        });
}

void HostAppDelegate::allowScreenRecording() { alertAfterActivating(screenRecordingHelp); }

void HostAppDelegate::allowAccessibility() { alertAfterActivating(accessibilityHelp); }

void HostAppDelegate::toggleStartAtLogin() {
    if (!setup_.agent || !setup_.mainApp) return;
    try {
        // Any status but enabled asks for it to be turned on, so the other statuses are treated as
        // off.
        StartAtLogin::set(setup_.agent->status() != platform::LoginItemStatus::enabled, *setup_.agent, *setup_.mainApp);
    } catch (const std::exception& error) {
        alertAfterActivating({"Start at Login could not be changed.", error.what(), {"OK"}, false});
    }
}

void HostAppDelegate::quit() {
    if (ui_) ui_->quit();
}

}  // namespace vorlane
