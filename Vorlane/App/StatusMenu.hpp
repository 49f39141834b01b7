#pragma once

// The status menu as plain data: built afresh from a snapshot of the host's
// state each time the menu opens, and drawn by the renderer item for item.

#include "Platform/Desktop/Login.hpp"
#include "Vorlane/Store/TrustedDevice.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

enum class MenuAction {
    none,
    allowScreenRecording,
    allowAccessibility,
    showSetup,
    pairNewDevice,
    forgetDevice,  // represented object: the device's key text
    forgetDevices,
    chooseSoundOutput,  // represented object: the output's UID or "unchanged"
    toggleShareClipboard,
    toggleMicrophoneOnDemand,
    toggleAnnouncement,
    toggleRouterPort,
    toggleKeepAwake,
    installMicrophone,
    toggleStartAtLogin,
    quit,
};

struct MenuItem {
    std::string title;  // empty for a separator
    bool isSeparator = false;
    MenuAction action = MenuAction::none;
    std::string representedObject;
    bool ticked = false;
    bool enabled = true;
    std::vector<MenuItem> submenu;

    bool operator==(const MenuItem&) const = default;
};

struct SoundOutputDevice {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;

    bool operator==(const SoundOutputDevice&) const = default;
};

// Everything the menu shows, read at the moment it opens.
struct StatusMenuState {
    std::optional<std::string> startError;
    bool serverRuns = false;
    std::optional<std::string> connectedDeviceName;
    bool canCapture = false;
    bool canControl = false;
    std::vector<TrustedDevice> devices;
    std::vector<SoundOutputDevice> soundOutputs;
    std::string soundChoice = "TessarySpeakers_UID";
    bool sharesClipboard = true;
    bool microphoneOnDemand = true;
    bool announceOnNetwork = false;
    bool routerPortForced = false;
    bool openRouterPort = false;
    bool keepAwakeAlways = false;
    bool driverBundled = false;
    bool driverInstalled = false;
    bool driverNeedsUpdate = false;
    platform::LoginItemStatus login = platform::LoginItemStatus::notRegistered;
};

namespace StatusMenu {

inline constexpr const char* speakersUID = "TessarySpeakers_UID";
inline constexpr const char* unchanged = "unchanged";

// The date line of a paired device ("Paired on " + this), medium style, no time.
using DateText = std::function<std::string(double secondsSince1970)>;
std::string mediumDate(double secondsSince1970);

std::string statusLine(const StatusMenuState& state);
std::vector<MenuItem> build(const StatusMenuState& state, const DateText& dateText = mediumDate);

}  // namespace StatusMenu
}  // namespace vorlane
