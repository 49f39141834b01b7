#pragma once

// The menu bar of the app in front, read through accessibility: one level
// listed, every item searched by title, an item pressed. No state of its own;
// the session calls it on its menus queue, never on MAIN.
//
// A level is addressed by a path of indexes: the first into the menu bar's
// items, each further one into the sub-menu of the item before.

#include "Ostrel/Messages/MenuReply.hpp"
#include "Platform/Desktop/Accessibility.hpp"
#include "Platform/Dispatch/Clock.hpp"
#include "Vorlane/Desktop/MenuReader.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::MacMenus {

inline constexpr double messagingTimeout = 1.0;
inline constexpr std::size_t maxListed = 400;
inline constexpr std::size_t maxResults = 40;
inline constexpr std::size_t maxVisits = 4000;
inline constexpr std::size_t maxItemsPerMenu = 256;
inline constexpr double searchSeconds = 2.0;
inline constexpr std::size_t maxDepth = 8;
inline constexpr std::size_t shortestQuery = 2;
inline constexpr const char* locationSeparator = " \u203A ";
// Titles and app names come from other programs: cut to this many characters.
inline constexpr std::size_t maxTitleCharacters = 120;

inline constexpr const char* untrustedProblem = "Tessary Host needs the Accessibility permission on the Mac to read menus.";
inline constexpr const char* noFrontAppProblem = "No app is in front on the Mac.";

ostrel::MenuReply list(platform::AccessibilityBus& bus, std::uint16_t requestID, const std::vector<std::uint8_t>& path);
ostrel::MenuReply search(platform::AccessibilityBus& bus, const platform::Clock& clock, std::uint16_t requestID,
                         const std::string& query);
bool perform(platform::AccessibilityBus& bus, const std::vector<std::uint8_t>& path, const std::string& expectedTitle);

// An item's shortcut as display text, or nothing.
std::optional<std::string> shortcut(platform::AccessibleElement& item);
// The text folded for case and accents, for matching.
std::string folded(std::string_view text);
// The text without blanks, tabs and other spaces at its ends (line breaks stay).
std::string trimmedOfSpaces(std::string_view text);

}  // namespace vorlane::MacMenus

namespace vorlane {

// The session's menu reader on the accessibility bus of its display.
class AccessibilityMenuReader final : public MenuReader {
public:
    AccessibilityMenuReader(std::shared_ptr<platform::AccessibilityBus> bus, const platform::Clock& clock)
        : bus_(std::move(bus)), clock_(clock) {}

    ostrel::MenuReply list(std::uint16_t requestID, const std::vector<std::uint8_t>& path) override {
        return MacMenus::list(*bus_, requestID, path);
    }
    ostrel::MenuReply search(std::uint16_t requestID, const std::string& query) override {
        return MacMenus::search(*bus_, clock_, requestID, query);
    }
    bool perform(const std::vector<std::uint8_t>& path, const std::string& expectedTitle) override {
        return MacMenus::perform(*bus_, path, expectedTitle);
    }

private:
    std::shared_ptr<platform::AccessibilityBus> bus_;
    const platform::Clock& clock_;
};

// The menus of the display a session streams now: the session sets the
// reader of each display it comes to, the menus queue reads through it.
// Before any display (or without one) nothing can be read.
class CurrentMenus final : public MenuReader {
public:
    explicit CurrentMenus(const platform::Clock& clock)
        : none_(std::make_shared<AccessibilityMenuReader>(std::make_shared<platform::NoAccessibilityBus>(), clock)) {}

    void set(std::shared_ptr<MenuReader> reader) {
        std::lock_guard guard(lock_);
        reader_ = std::move(reader);
    }
    ostrel::MenuReply list(std::uint16_t requestID, const std::vector<std::uint8_t>& path) override {
        return current()->list(requestID, path);
    }
    ostrel::MenuReply search(std::uint16_t requestID, const std::string& query) override {
        return current()->search(requestID, query);
    }
    bool perform(const std::vector<std::uint8_t>& path, const std::string& expectedTitle) override {
        return current()->perform(path, expectedTitle);
    }

private:
    std::shared_ptr<MenuReader> current() const {
        std::lock_guard guard(lock_);
        return reader_ ? reader_ : none_;
    }

    const std::shared_ptr<MenuReader> none_;
    mutable std::mutex lock_;  // guards reader_
    std::shared_ptr<MenuReader> reader_;
};

}  // namespace vorlane
