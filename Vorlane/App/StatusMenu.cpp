#include "Vorlane/App/StatusMenu.hpp"

#include <algorithm>
#include <ctime>

namespace vorlane::StatusMenu {
namespace {

MenuItem separator() {
    MenuItem item;
    item.isSeparator = true;
    return item;
}

MenuItem disabled(std::string title, bool ticked = false) {
    MenuItem item;
    item.title = std::move(title);
    item.enabled = false;
    item.ticked = ticked;
    return item;
}

MenuItem action(std::string title, MenuAction what, bool ticked = false, std::string represented = {}) {
    MenuItem item;
    item.title = std::move(title);
    item.action = what;
    item.ticked = ticked;
    item.representedObject = std::move(represented);
    return item;
}

MenuItem submenu(std::string title, std::vector<MenuItem> items) {
    MenuItem item;
    item.title = std::move(title);
    item.submenu = std::move(items);
    return item;
}

std::vector<MenuItem> devicesSubmenu(const StatusMenuState& state, const DateText& dateText) {
    std::vector<MenuItem> items;
    for (const auto& device : state.devices) {
        items.push_back(submenu(device.name, {disabled("Paired on " + dateText(device.addedAt)),
                                              action("Forget This Device\u2026", MenuAction::forgetDevice, false,
                                                     device.publicKey)}));
    }
    if (items.empty()) {
        items.push_back(disabled("None"));
    } else {
        items.push_back(separator());
        items.push_back(action("Forget All Devices\u2026", MenuAction::forgetDevices));
    }
    return items;
}

std::vector<MenuItem> soundSubmenu(const StatusMenuState& state) {
    std::vector<SoundOutputDevice> ordered;
    std::copy_if(state.soundOutputs.begin(), state.soundOutputs.end(), std::back_inserter(ordered),
                 [](const SoundOutputDevice& device) { return device.uid == speakersUID; });
    std::copy_if(state.soundOutputs.begin(), state.soundOutputs.end(), std::back_inserter(ordered),
                 [](const SoundOutputDevice& device) { return device.uid != speakersUID; });
    const auto has = [&](const std::string& uid) {
        return std::any_of(ordered.begin(), ordered.end(),
                           [&](const SoundOutputDevice& device) { return device.uid == uid; });
    };
    std::vector<MenuItem> items;
    if (!has(speakersUID)) {
        items.push_back(disabled("Tessary Speakers (not installed)", state.soundChoice == speakersUID));
    } else if (state.soundChoice != unchanged && !has(state.soundChoice)) {
        items.push_back(disabled("The chosen device is not connected", true));
    }
    for (const auto& device : ordered)
        items.push_back(action(device.name, MenuAction::chooseSoundOutput, device.uid == state.soundChoice, device.uid));
    items.push_back(separator());
    items.push_back(action("Leave Unchanged", MenuAction::chooseSoundOutput, state.soundChoice == unchanged, unchanged));
    return items;
}

std::optional<MenuItem> microphoneItem(const StatusMenuState& state) {
    if (!state.driverBundled) return std::nullopt;
    if (!state.driverInstalled) return action("Install Tessary Microphone\u2026", MenuAction::installMicrophone);
    if (state.driverNeedsUpdate) return action("Update Tessary Microphone\u2026", MenuAction::installMicrophone);
    MenuItem item = action("Tessary Microphone: Installed", MenuAction::installMicrophone);
    item.enabled = false;
    return item;
}

}  // namespace

std::string mediumDate(double secondsSince1970) {
    const std::time_t when = static_cast<std::time_t>(secondsSince1970);
    std::tm local{};
    localtime_r(&when, &local);
    char month[32] = {};
    std::strftime(month, sizeof month, "%b", &local);
    return std::string(month) + " " + std::to_string(local.tm_mday) + ", " + std::to_string(local.tm_year + 1900);
}

std::string statusLine(const StatusMenuState& state) {
    if (state.startError) return *state.startError;
    if (state.serverRuns && state.connectedDeviceName) return *state.connectedDeviceName + " is connected";
    return "Ready. No device connected.";
}

std::vector<MenuItem> build(const StatusMenuState& state, const DateText& dateText) {
    std::vector<MenuItem> menu;
    menu.push_back(disabled("Tessary Host"));
    menu.push_back(disabled(statusLine(state)));
    menu.push_back(separator());
    if (!state.canCapture) menu.push_back(action("Allow Screen Recording\u2026", MenuAction::allowScreenRecording));
    if (!state.canControl)
        menu.push_back(action("Allow Accessibility (for touch and keyboard)\u2026", MenuAction::allowAccessibility));
    if (!state.canCapture || !state.canControl) menu.push_back(separator());
    menu.push_back(action("Set Up Tessary Host\u2026", MenuAction::showSetup));
    menu.push_back(action("Pair New Device\u2026", MenuAction::pairNewDevice));
    menu.push_back(submenu("Paired Devices", devicesSubmenu(state, dateText)));
    menu.push_back(separator());
    menu.push_back(submenu("Sound Output While a Client Listens", soundSubmenu(state)));
    menu.push_back(action("Share Clipboard", MenuAction::toggleShareClipboard, state.sharesClipboard));
    menu.push_back(action("Take a Client's Microphone Only While an App Records", MenuAction::toggleMicrophoneOnDemand,
                          state.microphoneOnDemand));
    menu.push_back(action("Announce This Mac on the Local Network", MenuAction::toggleAnnouncement,
                          state.announceOnNetwork));
    menu.push_back(action("Ask the Router to Keep a Port Open (NAT-PMP)", MenuAction::toggleRouterPort,
                          state.routerPortForced || state.openRouterPort));
    menu.push_back(action("Never Let This Mac Sleep by Itself", MenuAction::toggleKeepAwake, state.keepAwakeAlways));
    if (auto microphone = microphoneItem(state)) menu.push_back(*microphone);
    menu.push_back(action("Start at Login", MenuAction::toggleStartAtLogin,
                          state.login == platform::LoginItemStatus::enabled));
    menu.push_back(action("Quit Tessary Host", MenuAction::quit));
    return menu;
}

}  // namespace vorlane::StatusMenu
