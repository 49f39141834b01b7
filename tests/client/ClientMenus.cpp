#include "tests/client/ClientMenus.hpp"

#include <iostream>

namespace tessary_client {

namespace {

constexpr std::size_t listedDepth = 4;

std::string pathText(const std::vector<std::uint8_t>& path) {
    std::string text = "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) text += ',';
        text += std::to_string(path[i]);
    }
    return text + "]";
}

}  // namespace

ClientMenus::ClientMenus(Asked asked, std::function<void(const ostrel::Packet&)> send)
    : asked_(std::move(asked)), send_(std::move(send)) {
    if (asked_.choose) {
        std::string rest = *asked_.choose;
        for (auto at = rest.find('>'); at != std::string::npos; at = rest.find('>')) {
            titles_.push_back(rest.substr(0, at));
            rest = rest.substr(at + 1);
        }
        titles_.push_back(rest);
    }
}

std::string ClientMenus::describe(const ostrel::MenuEntry& entry, const std::vector<std::uint8_t>& path) {
    if (entry.isSeparator) return "menu " + pathText(path) + " ----";
    std::string line = "menu " + pathText(path) + " \"" + entry.title + "\"";
    if (entry.mark) line += " mark " + *entry.mark;
    if (entry.shortcut) line += " shortcut " + *entry.shortcut;
    if (!entry.isEnabled) line += " disabled";
    if (entry.hasSubmenu) line += " >";
    if (entry.location) line += " in \"" + *entry.location + "\"";
    return line;
}

void ClientMenus::start() {
    if (started_ || !wanted()) return;
    started_ = true;
    if (asked_.search) {
        searchID_ = nextID_++;
        send_(ostrel::Packet::MenuRequest{ostrel::MenuRequest{*searchID_, {}, false, *asked_.search, true}});
    }
    if (asked_.listAll || asked_.choose) list({});
}

void ClientMenus::list(const std::vector<std::uint8_t>& path) {
    send_(ostrel::Packet::MenuRequest{ostrel::MenuRequest{nextID_++, path, false, "", false}});
}

void ClientMenus::reply(const ostrel::MenuReply& reply) {
    if (reply.problem) {
        std::cout << "menu problem: " << *reply.problem << std::endl;
        return;
    }
    if (reply.requestID == searchID_) {
        std::cout << "menu search in \"" << reply.appName << "\": " << reply.entries.size() << " found" << std::endl;
        for (const auto& entry : reply.entries) std::cout << describe(entry, entry.path.value_or(reply.path)) << std::endl;
        return;
    }
    if (reply.path.empty()) std::cout << "menus of \"" << reply.appName << "\"" << std::endl;
    for (std::size_t i = 0; i < reply.entries.size(); ++i) {
        auto path = reply.path;
        path.push_back(static_cast<std::uint8_t>(i));
        std::cout << describe(reply.entries[i], path) << std::endl;
        if (asked_.listAll && reply.entries[i].hasSubmenu && path.size() < listedDepth) list(path);
    }
    if (!asked_.choose || reply.path.size() >= titles_.size()) return;
    const std::string& wantedTitle = titles_[reply.path.size()];
    for (std::size_t i = 0; i < reply.entries.size(); ++i) {
        if (reply.entries[i].title != wantedTitle) continue;
        auto path = reply.path;
        path.push_back(static_cast<std::uint8_t>(i));
        if (path.size() < titles_.size()) {
            list(path);
        } else {
            send_(ostrel::Packet::MenuRequest{ostrel::MenuRequest{nextID_++, path, true, wantedTitle, false}});
            std::cout << "menu chose " << pathText(path) << " \"" << wantedTitle << "\"" << std::endl;
        }
        return;
    }
    std::cout << "menu problem: no item \"" << wantedTitle << "\" at " << pathText(reply.path) << std::endl;
}

}  // namespace tessary_client
