/*
 * Checks the menu that StatusMenu::build makes from a StatusMenuState. Most tests start from
 * readyState(), change a few fields and compare the result, either as plain lines made by render()
 * or item by item where actions and attached values matter. Some tests reach submenus by a fixed
 * index, which holds only while both permissions are granted, because a missing permission adds
 * items above them.
 */
#include "Vorlane/App/StatusMenu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {
namespace {

// The menu as lines: "-" a separator, "[x]" ticked, "(off)" disabled,
// submenus indented by two blanks.
void render(const std::vector<MenuItem>& items, std::vector<std::string>& lines, const std::string& indent = "") {
    for (const auto& item : items) {
        if (item.isSeparator) {
            lines.push_back(indent + "-");
            continue;
        }
        // Ticked comes before disabled, so an item that is both ends in " [x] (off)". The expected
        // lists rely on that order.
        std::string line = indent + item.title;
        if (item.ticked) line += " [x]";
        if (!item.enabled) line += " (off)";
        lines.push_back(line);
        // Goes into the submenu right after its parent's line, so the lines read from top to
        // bottom as in an opened menu. An item without a submenu adds nothing here.
        render(item.submenu, lines, indent + "  ");
    }
}

std::vector<std::string> lines(const StatusMenuState& state) {
    std::vector<std::string> out;
    // The date formatter returns a fixed text, so the lines do not depend on time zone or locale.
    render(StatusMenu::build(state, [](double) { return std::string("Jan 2, 2027"); }), out);
    return out;
}

// The state in which nothing needs attention: the server runs and both permissions are granted.
// Everything else keeps its default, so a test shows just the effect of what it changes.
StatusMenuState readyState() {
    StatusMenuState state;
    state.serverRuns = true;
    state.canCapture = true;
    state.canControl = true;
    return state;
}

TEST(StatusMenu, FreshSystemWithNothingPairedAndNoOutputs) {
    // This list also pins the defaults: clipboard sharing and the on-demand microphone are on, the
    // other switches are off. Tessary Speakers is the default sound choice, which is why it is
    // ticked although it is not installed and cannot be picked.
    const std::vector<std::string> expected = {
        "Tessary Host (off)",
        "Ready. No device connected. (off)",
        "-",
        "Set Up Tessary Host\u2026",
        "Pair New Device\u2026",
        "Paired Devices",
        "  None (off)",
        "-",
        "Sound Output While a Client Listens",
        "  Tessary Speakers (not installed) [x] (off)",
        "  -",
        "  Leave Unchanged",
        "Share Clipboard [x]",
        "Take a Client's Microphone Only While an App Records [x]",
        "Announce This Mac on the Local Network",
        "Ask the Router to Keep a Port Open (NAT-PMP)",
        "Never Let This Mac Sleep by Itself",
        "Start at Login",
        "Quit Tessary Host",
    };
    EXPECT_EQ(lines(readyState()), expected);
}

TEST(StatusMenu, StatusLineAndPermissionItems) {
    struct Case {
        const char* what;
        std::function<void(StatusMenuState&)> change;
        std::vector<std::string> top;  // the items down to "Set Up Tessary Host…"
    };
    const std::vector<Case> cases = {
        {"start error wins over a connected client",
         [](StatusMenuState& s) {
             // Both fields are set, and the error must win the single status line.
             s.startError = "Port 7810 is not available. Is another host running?";
             s.connectedDeviceName = "Phone";
         },
         {"Tessary Host (off)", "Port 7810 is not available. Is another host running? (off)", "-",
          "Set Up Tessary Host\u2026"}},
        {"connected client", [](StatusMenuState& s) { s.connectedDeviceName = "Ana's iPad"; },
         {"Tessary Host (off)", "Ana's iPad is connected (off)", "-", "Set Up Tessary Host\u2026"}},
        {"a client name without a running server",
         [](StatusMenuState& s) {
             // A leftover client name must not be shown as connected while the server is not
             // running.
             s.serverRuns = false;
             s.connectedDeviceName = "Phone";
         },
         {"Tessary Host (off)", "Ready. No device connected. (off)", "-", "Set Up Tessary Host\u2026"}},
        {"only accessibility missing", [](StatusMenuState& s) { s.canControl = false; },
         {"Tessary Host (off)", "Ready. No device connected. (off)", "-",
          "Allow Accessibility (for touch and keyboard)\u2026", "-", "Set Up Tessary Host\u2026"}},
        {"only screen recording missing", [](StatusMenuState& s) { s.canCapture = false; },
         {"Tessary Host (off)", "Ready. No device connected. (off)", "-", "Allow Screen Recording\u2026", "-",
          "Set Up Tessary Host\u2026"}},
        {"both missing",
         [](StatusMenuState& s) {
             s.canCapture = false;
             s.canControl = false;
         },
         {"Tessary Host (off)", "Ready. No device connected. (off)", "-", "Allow Screen Recording\u2026",
          "Allow Accessibility (for touch and keyboard)\u2026", "-", "Set Up Tessary Host\u2026"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StatusMenuState state = readyState();
        c.change(state);
        const auto all = lines(state);
        // Must be an ASSERT: with a shorter menu, the range built below would run past the end.
        ASSERT_GE(all.size(), c.top.size());
        // Compares just the top of the menu, so changes further down do not break these cases.
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(c.top.size())), c.top);
    }
}

TEST(StatusMenu, PairedDevicesSubmenuKeepsFileOrderAndCarriesKeys) {
    StatusMenuState state = readyState();
    state.devices = {{"Phone", "KEY1", 1}, {"iPad", "KEY2", 2}, {"Mac mini", "KEY3", 3}};
    // The formatter turns the pairing time into a plain number, so a device paired at 1 reads
    // "Paired on day 1". The menu is kept in a variable because the references below point into
    // it.
    const auto menu = StatusMenu::build(state, [](double at) { return "day " + std::to_string(int(at)); });
    // Index 5 follows the title, the status line, a separator and the two items for setup and
    // pairing. The title check below catches a shift.
    const auto& paired = menu[5];
    ASSERT_EQ(paired.title, "Paired Devices");
    // Three devices, a separator and the item that forgets them all.
    ASSERT_EQ(paired.submenu.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        const auto& device = paired.submenu[i];
        EXPECT_EQ(device.title, state.devices[i].name);
        ASSERT_EQ(device.submenu.size(), 2u);
        EXPECT_EQ(device.submenu[0].title, "Paired on day " + std::to_string(i + 1));
        EXPECT_FALSE(device.submenu[0].enabled);
        EXPECT_EQ(device.submenu[1].title, "Forget This Device\u2026");
        EXPECT_EQ(device.submenu[1].action, MenuAction::forgetDevice);
        // The item carries the public key and not the name, since two devices may share a name.
        EXPECT_EQ(device.submenu[1].representedObject, state.devices[i].publicKey);
    }
    EXPECT_TRUE(paired.submenu[3].isSeparator);
    EXPECT_EQ(paired.submenu[4].title, "Forget All Devices\u2026");
    EXPECT_EQ(paired.submenu[4].action, MenuAction::forgetDevices);
}

TEST(StatusMenu, SoundOutputsSpeakersFirstAndTheChoiceTicked) {
    // The speakers are deliberately not first in the device lists below, so the test shows that
    // the menu moves them to the top.
    const SoundOutputDevice built{1, "BuiltIn", "Built-in Output"};
    const SoundOutputDevice speakers{2, "TessarySpeakers_UID", "Tessary Speakers"};
    const SoundOutputDevice usb{3, "USB", "USB Headset"};
    struct Case {
        const char* what;
        std::vector<SoundOutputDevice> devices;
        // Holds a device's identifier, or "unchanged" for leaving the output alone. It may also
        // name a device that is not there.
        std::string choice;
        std::vector<std::string> expected;
    };
    // The row for an absent chosen device appears only while the speakers are present. With just
    // the built-in output and "Gone" chosen, the top row is the disabled speakers line and nothing
    // is ticked.
    const std::vector<Case> cases = {
        {"speakers present and chosen", {built, speakers, usb}, "TessarySpeakers_UID",
         {"Tessary Speakers [x]", "Built-in Output", "USB Headset", "-", "Leave Unchanged"}},
        {"speakers present, chosen device absent", {built, speakers}, "Gone",
         {"The chosen device is not connected [x] (off)", "Tessary Speakers", "Built-in Output", "-",
          "Leave Unchanged"}},
        {"no speakers, choice unchanged", {built, usb}, "unchanged",
         {"Tessary Speakers (not installed) (off)", "Built-in Output", "USB Headset", "-", "Leave Unchanged [x]"}},
        {"no speakers, another absent device chosen", {built}, "Gone",
         {"Tessary Speakers (not installed) (off)", "Built-in Output", "-", "Leave Unchanged"}},
        {"no speakers, a present device chosen", {built, usb}, "USB",
         {"Tessary Speakers (not installed) (off)", "Built-in Output", "USB Headset [x]", "-", "Leave Unchanged"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StatusMenuState state = readyState();
        state.soundOutputs = c.devices;
        state.soundChoice = c.choice;
        const auto menu = StatusMenu::build(state);
        // Index 7 comes after "Paired Devices" at 5 and a separator at 6.
        const auto& sound = menu[7];
        ASSERT_EQ(sound.title, "Sound Output While a Client Listens");
        std::vector<std::string> shown;
        // Rendered without an indent, so the submenu's own items start at the left edge.
        render(sound.submenu, shown);
        EXPECT_EQ(shown, c.expected);
        for (const auto& item : sound.submenu) {
            // An item that chooses an output must say which one, as the title alone does not
            // identify it. Items with another action or none are skipped.
            if (item.action != MenuAction::chooseSoundOutput) continue;
            EXPECT_FALSE(item.representedObject.empty()) << item.title;
        }
    }
}

TEST(StatusMenu, SwitchesDriverAndLoginItem) {
    struct Case {
        const char* what;
        std::function<void(StatusMenuState&)> change;
        std::string title;
        bool ticked;
        bool enabled;
        // False means that no item with this title may exist; ticked and enabled are then not
        // looked at.
        bool shown;
    };
    const std::vector<Case> cases = {
        {"clipboard off", [](StatusMenuState& s) { s.sharesClipboard = false; }, "Share Clipboard", false, true, true},
        {"microphone always", [](StatusMenuState& s) { s.microphoneOnDemand = false; },
         "Take a Client's Microphone Only While an App Records", false, true, true},
        {"announcement on", [](StatusMenuState& s) { s.announceOnNetwork = true; },
         "Announce This Mac on the Local Network", true, true, true},
        {"router port on", [](StatusMenuState& s) { s.openRouterPort = true; },
         "Ask the Router to Keep a Port Open (NAT-PMP)", true, true, true},
        {"router port forced from the command line",
         [](StatusMenuState& s) {
             // The command line wins over the saved setting: the item is ticked although
             // openRouterPort is false.
             s.routerPortForced = true;
             s.openRouterPort = false;
         },
         "Ask the Router to Keep a Port Open (NAT-PMP)", true, true, true},
        {"keep awake on", [](StatusMenuState& s) { s.keepAwakeAlways = true; }, "Never Let This Mac Sleep by Itself",
         true, true, true},
        {"login enabled", [](StatusMenuState& s) { s.login = platform::LoginItemStatus::enabled; }, "Start at Login",
         true, true, true},
        {"login waiting for approval", [](StatusMenuState& s) { s.login = platform::LoginItemStatus::requiresApproval; },
         "Start at Login", false, true, true},
        {"driver bundled, not installed", [](StatusMenuState& s) { s.driverBundled = true; },
         "Install Tessary Microphone\u2026", false, true, true},
        {"driver installed, needs update",
         [](StatusMenuState& s) {
             s.driverBundled = true;
             s.driverInstalled = true;
             s.driverNeedsUpdate = true;
         },
         "Update Tessary Microphone\u2026", false, true, true},
        {"driver installed and current",
         [](StatusMenuState& s) {
             // With nothing left to install or update, the item becomes a disabled line that only
             // tells the state.
             s.driverBundled = true;
             s.driverInstalled = true;
         },
         "Tessary Microphone: Installed", false, false, true},
        {"driver not bundled", [](StatusMenuState& s) { s.driverInstalled = true; }, "Tessary Microphone: Installed",
         false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StatusMenuState state = readyState();
        c.change(state);
        const auto menu = StatusMenu::build(state);
        // The driver item's title changes with its state, so finding it by title already checks
        // the wording.
        const auto found = std::find_if(menu.begin(), menu.end(), [&](const MenuItem& item) { return item.title == c.title; });
        if (!c.shown) {
            EXPECT_EQ(found, menu.end());
            // Nothing was found, so the iterator must not be read below.
            continue;
        }
        ASSERT_NE(found, menu.end());
        EXPECT_EQ(found->ticked, c.ticked);
        EXPECT_EQ(found->enabled, c.enabled);
        // Holds for the disabled driver item as well: it keeps an action although it cannot be
        // chosen.
        EXPECT_NE(found->action, MenuAction::none);
    }
    // The microphone item sits between the switches and "Start at Login".
    StatusMenuState withDriver = readyState();
    withDriver.driverBundled = true;
    const auto menu = StatusMenu::build(withDriver);
    // Counted from the end: "Quit Tessary Host" is last, "Start at Login" comes before it, and the
    // microphone item is third from the end.
    EXPECT_EQ(menu[menu.size() - 3].action, MenuAction::installMicrophone);
}

}  // namespace
}  // namespace vorlane
