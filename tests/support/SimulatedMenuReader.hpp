/*
 * Answers menu requests from a tree fixed at construction and records the presses it accepts. A
 * path is a list of zero-based child indexes from the bar down: list and perform resolve one
 * through at, while search walks the tree and builds one for each hit. No method changes the tree,
 * so the mutex guards only the recorded presses.
 */
#pragma once

// A front app's menus as a tree in memory, read the way the session's menu
// reader is: one level by path, a search by title, a press checked against
// the title the client saw.

#include "Vorlane/Desktop/MenuReader.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace tessary_test {

class SimulatedMenuReader final : public vorlane::MenuReader {
public:
    struct Item {
        Item(std::string title, std::vector<Item> children = {}, bool enabled = true)
            : title(std::move(title)), children(std::move(children)), enabled(enabled) {}
        std::string title;
        std::vector<Item> children;  // a sub-menu when not empty
        bool enabled = true;
    };

    SimulatedMenuReader(std::string appName, std::vector<Item> bar) : appName_(std::move(appName)), bar_(std::move(bar)) {}

    ostrel::MenuReply list(std::uint16_t requestID, const std::vector<std::uint8_t>& path) override {
        ostrel::MenuReply reply{requestID, appName_, path, {}, std::nullopt};
        const auto* level = at(path);
        // An empty path gives the bar itself, so null means an index out of range or an item
        // without children.
        if (!level) {
            reply.problem = appName_ + " did not share this menu. It may have changed; go back and try again.";
            return reply;
        }
        for (const auto& item : *level) reply.entries.push_back(entry(item));
        return reply;
    }

    ostrel::MenuReply search(std::uint16_t requestID, const std::string& query) override {
        ostrel::MenuReply reply{requestID, appName_, {}, {}, std::nullopt};
        walk(bar_, {}, query, reply.entries);
        return reply;
    }

    bool perform(const std::vector<std::uint8_t>& path, const std::string& expectedTitle) override {
        if (path.empty()) return false;
        std::vector<std::uint8_t> parent = path;
        parent.pop_back();
        const auto* level = at(parent);
        // The last index is checked against the level's size before the title is read. For path
        // {0, 2}, at({0}) gives the first menu's children, and there must be at least three of
        // them.
        if (!level || path.back() >= level->size() || (*level)[path.back()].title != expectedTitle) return false;
        std::lock_guard guard(lock_);
        pressed_.push_back(path);
        return true;
    }

    std::vector<std::vector<std::uint8_t>> pressed() const {
        // Returns a copy made under the lock, so the caller can read it while further presses
        // arrive.
        std::lock_guard guard(lock_);
        return pressed_;
    }

private:
    const std::vector<Item>* at(const std::vector<std::uint8_t>& path) const {
        const std::vector<Item>* level = &bar_;
        for (const auto index : path) {
            // A childless item gives null, not an empty level, so a leaf cannot be listed as a
            // menu.
            if (index >= level->size() || (*level)[index].children.empty()) return nullptr;
            level = &(*level)[index].children;
        }
        return level;
    }

    static ostrel::MenuEntry entry(const Item& item) {
        ostrel::MenuEntry e;
        e.title = item.title;
        e.isEnabled = item.enabled;
        e.hasSubmenu = !item.children.empty();
        return e;
    }

    static void walk(const std::vector<Item>& level, std::vector<std::uint8_t> path, const std::string& query,
                     std::vector<ostrel::MenuEntry>& found) {
        for (std::size_t i = 0; i < level.size(); ++i) {
            auto here = path;
            here.push_back(static_cast<std::uint8_t>(i));
            // Only leaves are compared with the query; a sub-menu's own title is not. The match is
            // a case-sensitive substring, so an empty query finds every leaf.
            if (!level[i].children.empty()) walk(level[i].children, here, query, found);
            else if (level[i].title.find(query) != std::string::npos) {
                auto e = entry(level[i]);
                e.path = here;
                found.push_back(e);
            }
        }
    }

    std::string appName_;
    std::vector<Item> bar_;
    mutable std::mutex lock_;
    std::vector<std::vector<std::uint8_t>> pressed_;
};

}  // namespace tessary_test
