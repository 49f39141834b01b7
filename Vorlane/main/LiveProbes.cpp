#include "Vorlane/main/LiveProbes.hpp"

#include "Ostrel/Input/InputPacket.hpp"
#include "Ostrel/Messages/HostMessage.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Display/Cursor.hpp"
#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Display/MenuBar.hpp"
#include "Platform/Store/PrivateFile.hpp"
#include "Platform/Desktop/Accessibility.hpp"
#include "Vorlane/Input/InputInjector.hpp"
#include "Vorlane/Menus/MacMenus.hpp"
#include "Vorlane/Screen/DisplayAgent.hpp"
#include "Vorlane/Session/Pointer/PointerShapeWatcher.hpp"
#include "Vorlane/main/StoreCommands.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <thread>

namespace vorlane::liveProbes {

namespace {

constexpr std::size_t maxDisplays = 16;

// The shortest decimal that reads back the same value, always with a fraction.
template <class Number>
std::string shortest(Number value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string out(text, end);
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

std::string describe(const std::string& label, const DisplayAgent& agent) {
    const auto id = agent.currentDisplayID();
    const auto shown = id ? platform::DisplayRegistry::describe(*id) : std::nullopt;
    const bool mode = shown && shown->pixelWidth > 0;
    std::string line = label + ": id " + (id ? std::to_string(*id) : "offline") + " (was " +
                       std::to_string(agent.displayID()) + "), mode " + std::to_string(mode ? shown->pixelWidth : 0) +
                       "x" + std::to_string(mode ? shown->pixelHeight : 0) + " px = " +
                       std::to_string(mode ? shown->pointWidth : 0) + "x" + std::to_string(mode ? shown->pointHeight : 0) +
                       " pt, frame ";
    // Each virtual display is an X screen of its own, at the origin.
    line += shown ? "0,0 " + std::to_string(shown->pointWidth) + "x" + std::to_string(shown->pointHeight) : "none";
    return line + ", displays online: " + std::to_string(DisplayAgent::onlineDisplays().size());
}

}  // namespace

int resizeTest() {
    constexpr int sizes[][2] = {{1146, 2034}, {2006, 1366}, {2684, 2006}, {1146, 2034},
                                {2852, 2006}, {2752, 2064}, {2852, 2006}};
    auto agent = DisplayAgent::make("Tessary Resize Test", 2852, 2006, 60, 2);
    if (!agent) {
        printLine("could not create the display");
        return 1;
    }
    printLine(describe("created 2852x2006", *agent));
    bool passed = true;
    for (const auto& size : sizes) {
        const auto began = std::chrono::steady_clock::now();
        const bool accepted = agent->resize(size[0], size[1], 60, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        printLine(describe("resize to " + std::to_string(size[0]) + "x" + std::to_string(size[1]) + ": " +
                               (accepted ? "ok" : "REFUSED") + " (2x reported: " + (agent->isHiDPI() ? "true" : "false") +
                               ") in " + std::to_string(took.count() - 300) + " ms",
                           *agent));
        const auto id = agent->currentDisplayID();
        const auto shown = id ? platform::DisplayRegistry::describe(*id) : std::nullopt;
        passed = passed && accepted && agent->isHiDPI() && shown && shown->pixelWidth == size[0] &&
                 shown->pixelHeight == size[1] && shown->pointWidth == size[0] / 2;
    }
    printLine(std::string("removed: ") + (agent->stop() ? "true" : "false"));
    return passed ? 0 : 3;
}

int menubarProbe(const std::string& path) {
    platform::X11MenuBarReader reader;
    // Input on these displays is never refused (see the start line).
    std::string text = "accessibility: true";
    for (const auto id : platform::DisplayRegistry::online(maxDisplays)) {
        const auto shown = platform::DisplayRegistry::describe(id);
        const auto began = std::chrono::steady_clock::now();
        const auto bar = reader.read(id);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        // The bounds in the coordinates the reading is in: the X screen's.
        const double width = shown ? shown->pixelWidth : 0, height = shown ? shown->pixelHeight : 0;
        text += "\ndisplay " + std::to_string(id) + " (0.0, 0.0, " + shortest(width) + ", " + shortest(height) + "): ";
        char reading[160];
        if (bar)
            std::snprintf(reading, sizeof reading, "bar %.0f pt, menus to %.0f, icons from %.0f, of %.0f", bar->height,
                          bar->menusEnd, bar->iconsStart, bar->displayWidth);
        text += bar ? reading : "nothing";
        char took[32];
        std::snprintf(took, sizeof took, " (%.0f ms)", ms);
        text += took;
    }
    try {
        platform::writeFileWhole(path, platform::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                 0644);
    } catch (const std::exception& error) {
        printLine(std::string("could not write the menu bars: ") + error.what());
        return 1;
    }
    return 0;
}

int press(const std::string& name, bool accessibilityTrusted, const CommandContext& context) {
    using ostrel::Modifiers;
    using ostrel::SpecialKey;
    static const std::map<std::string, std::pair<SpecialKey, std::uint8_t>> keys = {
        {"mission-control", {SpecialKey::up, Modifiers::control}},
        {"app-expose", {SpecialKey::down, Modifiers::control}},
        {"previous-space", {SpecialKey::left, Modifiers::control}},
        {"next-space", {SpecialKey::right, Modifiers::control}},
        {"spotlight", {SpecialKey::space, Modifiers::command}},
        {"escape", {SpecialKey::escape, 0}},
    };
    const auto found = keys.find(name);
    if (found == keys.end()) {
        std::string names;
        for (const auto& [key, _] : keys) names += (names.empty() ? "" : "|") + key;
        printLine("usage: --press " + names);
        return 1;
    }
    if (!accessibilityTrusted) {
        printLine("This process has no Accessibility access (run it from Terminal).");
        return 3;
    }
    // The key goes where the user types: the user's own X display.
    const char* display = std::getenv("DISPLAY");
    platform::SystemClock clock;
    auto injector = display && *display ? InputInjector::onXDisplay(display, [] { return std::nullopt; },
                                                                    context.dispatcher->main(), clock)
                                        : nullptr;
    if (!injector) {
        printLine(std::string("no X display to post the key on (DISPLAY is ") + (display ? display : "not set") + ")");
        return 1;
    }
    injector->handle(ostrel::InputPacket(
        1, ostrel::InputEvent::Key{found->second.first, Modifiers(found->second.second)}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    printLine("pressed " + name);
    return 0;
}

int pointerShape(const std::optional<std::string>& path) {
    // The system's pointer: the one of the user's own X display.
    const char* display = std::getenv("DISPLAY");
    auto source = display && *display ? platform::XFixesCursorSource::open(display, {}, 1) : nullptr;
    const auto shape = source ? PointerShapeWatcher::current(*source) : std::nullopt;
    if (!shape) {
        printLine("pointer: its shape could not be read");
        return 0;
    }
    const bool fits = ostrel::HostMessage{ostrel::HostMessage::PointerShape{*shape}}.encode().has_value();
    printLine("pointer: " + shortest(shape->width) + "x" + shortest(shape->height) + " pt, hot spot " +
              shortest(shape->hotX) + "," + shortest(shape->hotY) + ", picture " + std::to_string(shape->png.size()) +
              " bytes, valid: " + (shape->isValid() ? "true" : "false") + ", fits one message: " + (fits ? "true" : "false"));
    if (path && !path->starts_with("--")) {
        try {
            platform::writeFileWhole(*path, shape->png, 0644);
        } catch (const std::exception& error) {
            printLine(std::string("could not write the pointer's picture: ") + error.what());
            return 1;
        }
    }
    return 0;
}

namespace {

// The menus of the app in front on the user's own X display; without a bus
// every reply says why the menus cannot be read.
std::shared_ptr<platform::AccessibilityBus> userBus() {
    const char* display = std::getenv("DISPLAY");
    if (auto bus = platform::openAccessibilityBus(display ? display : "")) return bus;
    return std::make_shared<platform::NoAccessibilityBus>();
}

std::string shown(const ostrel::MenuEntry& entry) {
    if (entry.isSeparator) return "\u2014";
    std::string text = entry.title;
    if (entry.shortcut) text += " [" + *entry.shortcut + "]";
    if (entry.hasSubmenu) text += " \u25B8";
    return text;
}

}  // namespace

int menus(std::uint32_t delaySeconds) {
    std::this_thread::sleep_for(std::chrono::seconds(delaySeconds));
    const auto bus = userBus();
    const auto bar = MacMenus::list(*bus, 0, {});
    printLine("app: " + bar.appName + (bar.problem ? "  problem: " + *bar.problem : ""));
    for (std::size_t index = 0; index < bar.entries.size() && index < MacMenus::maxItemsPerMenu; ++index) {
        const auto menu = MacMenus::list(*bus, 0, {static_cast<std::uint8_t>(index)});
        std::string line = "  " + bar.entries[index].title + " (" + std::to_string(menu.entries.size()) + "): ";
        for (std::size_t shownCount = 0; shownCount < menu.entries.size() && shownCount < 6; ++shownCount)
            line += (shownCount ? " | " : "") + shown(menu.entries[shownCount]);
        printLine(line);
    }
    return bar.problem ? 3 : 0;
}

int menuChoose(const std::string& pathText) {
    std::vector<std::string> titles;
    for (std::size_t from = 0; from <= pathText.size();) {
        const auto to = std::min(pathText.find('>', from), pathText.size());
        if (to > from) titles.push_back(pathText.substr(from, to - from));
        from = to + 1;
    }
    const auto bus = userBus();
    std::vector<std::uint8_t> path;
    for (const auto& title : titles) {
        const auto level = MacMenus::list(*bus, 0, path);
        std::size_t index = 0;
        while (index < level.entries.size() && level.entries[index].title != title) ++index;
        // A level lists at most 256 items, so a found index fits one byte.
        if (index == level.entries.size()) {
            printLine("not found: " + title + " in " + level.appName);
            return 3;
        }
        path.push_back(static_cast<std::uint8_t>(index));
    }
    const std::string last = titles.empty() ? "" : titles.back();
    const bool staleRefused = !MacMenus::perform(*bus, path, last + " (changed)");
    const bool chosen = MacMenus::perform(*bus, path, last);
    printLine(std::string("stale title refused: ") + (staleRefused ? "true" : "false") +
              " \u00B7 item chosen: " + (chosen ? "true" : "false"));
    return staleRefused && chosen ? 0 : 3;
}

}  // namespace vorlane::liveProbes
