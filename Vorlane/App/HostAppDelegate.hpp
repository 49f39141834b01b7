#pragma once

// The menu-bar app: at launch it puts up the status item, starts the host
// server (and tries again while its port cannot be had), watches the paired
// devices, and opens the setup window when something is missing; afterwards
// it answers the menu's choices and the windows' buttons. MAIN only.

#include "Platform/Codec/Crypto.hpp"
#include "Platform/Store/Defaults.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Desktop/Login.hpp"
#include "Vorlane/App/AppUi.hpp"
#include "Vorlane/App/PairedDeviceWatch.hpp"
#include "Vorlane/App/PairingWindowController.hpp"
#include "Vorlane/App/SetupWindowController.hpp"
#include "Vorlane/App/StatusMenu.hpp"
#include "Vorlane/Store/HostStore.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

class HostServer;

struct HostAppSetup {
    HostStore* store = nullptr;
    platform::crypto::Key32 identity{};
    std::string hostName;
    std::uint16_t port = 7810;
    std::string networkHostName;  // the pairing link's address
    platform::Dispatcher* dispatcher = nullptr;
    platform::Defaults* defaults = nullptr;
    platform::LoginItem* agent = nullptr;    // start at login
    platform::LoginItem* mainApp = nullptr;  // the app's own autostart entry
    std::function<bool()> canCapture;
    std::function<bool()> canControl;
    // A new server, not started; throws std::exception when it cannot be made.
    std::function<std::shared_ptr<HostServer>()> makeServer;
    // The sound outputs a session may switch to.
    std::function<std::vector<SoundOutputDevice>()> soundOutputs;
    // The virtual microphone: whether its devices exist, whether an older
    // version put them there, and its install (the completion on MAIN, with a
    // message for the user or nothing). No install: the menu item stays hidden.
    struct MicrophoneDriverState {
        bool installed = false;
        bool needsUpdate = false;
    };
    std::function<MicrophoneDriverState()> microphoneDriver;
    std::function<void(std::function<void(std::optional<std::string>)> completion)> installMicrophone;
    // The setup window's reach sentence (blocking; runs off MAIN).
    std::function<std::string()> reachSentence;
    bool routerPortForced = false;
    // Made once, after the first server was made: the rendezvous agent (none
    // without a place), which asks `current` for the server of the moment.
    std::function<std::shared_ptr<void>(std::function<std::shared_ptr<HostServer>()> current)> startRendezvous;
    // How long a server that could not listen waits before the next try.
    double retrySeconds = 5;
};

class HostAppDelegate : public std::enable_shared_from_this<HostAppDelegate> {
public:
    static std::shared_ptr<HostAppDelegate> make(HostAppSetup setup);
    ~HostAppDelegate();
    HostAppDelegate(const HostAppDelegate&) = delete;
    HostAppDelegate& operator=(const HostAppDelegate&) = delete;

    void launch(AppUi& ui);

    // The menu, as it would open now, and a choice from it.
    StatusMenuState menuState() const;
    std::vector<MenuItem> menu() const;
    void choose(const MenuItem& item);

    void showSetup();
    void pairNewDevice();
    void forgetDevice(const std::string& publicKeyText);
    void forgetDevices();
    void allowScreenRecording();
    void allowAccessibility();
    void toggleStartAtLogin();
    void quit();

    const std::shared_ptr<HostServer>& server() const { return server_; }
    const std::optional<std::string>& startError() const { return startError_; }
    const std::shared_ptr<PairingWindowController>& pairingWindow() const { return pairingWindow_; }
    const std::unique_ptr<SetupWindowController>& setupWindow() const { return setupWindow_; }

private:
    explicit HostAppDelegate(HostAppSetup setup);

    void showStatusItem();
    void startServer();
    void serverFailed(const std::string& text);
    void scheduleRetry();
    void watchReadiness();
    void devicesRemoved(const std::set<std::string>& keys);
    bool somethingMissing() const;
    void toggle(const char* key, bool absentMeans);
    void alertAfterActivating(const Alert& alert, std::function<void(std::size_t)> done = {});

    HostAppSetup setup_;
    AppUi* ui_ = nullptr;
    std::shared_ptr<HostServer> server_;
    std::optional<std::string> startError_;
    std::shared_ptr<PairingWindowController> pairingWindow_;
    std::unique_ptr<SetupWindowController> setupWindow_;
    std::unique_ptr<PairedDeviceWatch> deviceWatch_;
    std::shared_ptr<platform::Scheduled> retry_;
    double retryDelay_ = 0;
    bool hasStatusItem_ = false;
    std::shared_ptr<void> rendezvous_;
};

}  // namespace vorlane
