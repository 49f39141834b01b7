#include "Vorlane/Menus/MacMenus.hpp"

#include "Ostrel/Text/Text.hpp"

#include <cstdlib>
#include <utf8proc.h>

namespace vorlane::MacMenus {

namespace {

using Element = platform::AccessibleElement;
using Elements = std::vector<std::shared_ptr<Element>>;

const std::string appleTitle = "\uF8FF";

struct Front {
    std::string name;
    std::shared_ptr<Element> element;
};

// Outside text as the client gets it: whole characters, bounded.
std::string cut(std::string text) {
    if (!ostrel::Text::isValidUtf8(text)) return {};
    return ostrel::Text::prefixCharacters(text, maxTitleCharacters);
}

std::optional<Front> frontmostApp(platform::AccessibilityBus& bus) {
    auto app = bus.frontmostApp(messagingTimeout);
    if (!app || !app->element) return std::nullopt;
    std::string name = app->name ? cut(*app->name) : std::string();
    return Front{name.empty() ? "App" : name, app->element};
}

Elements children(Element& element) { return element.children(); }

std::string titleOf(Element& element) { return cut(element.title().value_or("")); }

std::optional<Elements> items(const std::vector<std::uint8_t>& path, Element& app) {
    auto bar = app.menuBar();
    if (!bar) return std::nullopt;
    Elements current = children(*bar);
    for (const auto index : path) {
        if (index >= current.size()) return std::nullopt;
        auto inner = children(*current[index]);
        if (inner.empty()) return std::nullopt;
        current = children(*inner.front());
    }
    return current;
}

ostrel::MenuEntry entry(Element& item, bool isMenuBarItem) {
    ostrel::MenuEntry made;
    made.title = titleOf(item);
    if (isMenuBarItem) {
        if (made.title.empty() || made.title == "Apple") made.title = appleTitle + " Apple";
        made.isEnabled = true;
        made.hasSubmenu = true;
        return made;
    }
    if (made.title.empty()) {
        made.isSeparator = true;
        return made;
    }
    made.isEnabled = item.isEnabled().value_or(true);
    if (auto mark = item.markCharacter(); mark && !mark->empty()) made.mark = cut(*mark);
    made.hasSubmenu = !children(item).empty();
    made.shortcut = shortcut(item);
    return made;
}

ostrel::MenuReply answer(std::uint16_t requestID, std::string appName, std::vector<std::uint8_t> path,
                         std::optional<std::string> problem = std::nullopt) {
    ostrel::MenuReply reply;
    reply.requestID = requestID;
    reply.appName = std::move(appName);
    reply.path = std::move(path);
    reply.problem = std::move(problem);
    return reply;
}

struct Walk {
    const platform::Clock& clock;
    double deadline;
    std::string query;
    std::size_t visits = 0;
    std::vector<ostrel::MenuEntry> results;

    void over(const Elements& level, const std::vector<std::uint8_t>& path, const std::vector<std::string>& titles) {
        for (std::size_t i = 0; i < level.size(); ++i) {
            if (results.size() >= maxResults || visits >= maxVisits || i == maxItemsPerMenu ||
                clock.uptimeNow() > deadline)
                return;
            ++visits;
            Element& item = *level[i];
            std::string title = titleOf(item);
            if (path.empty() && (title.empty() || title == "Apple")) title = appleTitle;
            if (title.empty()) continue;
            auto here = path;
            here.push_back(static_cast<std::uint8_t>(i));
            const auto inner = children(item);
            if (!inner.empty()) {
                if (here.size() > maxDepth - 1) continue;
                auto deeper = titles;
                deeper.push_back(title);
                over(children(*inner.front()), here, deeper);
                continue;
            }
            if (folded(title).find(query) == std::string::npos) continue;
            auto found = entry(item, false);
            found.path = here;
            std::string location;
            for (std::size_t t = 0; t < titles.size(); ++t) location += (t ? locationSeparator : "") + titles[t];
            found.location = location;
            results.push_back(std::move(found));
        }
    }
};

}  // namespace

std::string folded(std::string_view text) {
    utf8proc_uint8_t* out = nullptr;
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD |
                                                         UTF8PROC_STRIPMARK);
    const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                     static_cast<utf8proc_ssize_t>(text.size()), &out, options);
    if (length < 0) return std::string(text);
    std::string result(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
    std::free(out);
    return result;
}

std::string trimmedOfSpaces(std::string_view text) {
    auto isSpace = [](utf8proc_int32_t c) {
        return c == '\t' || utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
    };
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::vector<std::pair<std::size_t, std::size_t>> points;  // offset, length
    std::vector<bool> spaces;
    for (std::size_t at = 0; at < text.size();) {
        utf8proc_int32_t c = 0;
        const auto n = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
        if (n <= 0) return std::string(text);
        points.emplace_back(at, static_cast<std::size_t>(n));
        spaces.push_back(isSpace(c));
        at += static_cast<std::size_t>(n);
    }
    std::size_t first = 0, last = points.size();
    while (first < last && spaces[first]) ++first;
    while (last > first && spaces[last - 1]) --last;
    if (first == last) return {};
    const std::size_t begin = points[first].first;
    const std::size_t end = points[last - 1].first + points[last - 1].second;
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> shortcut(Element& item) {
    const auto character = item.commandCharacter();
    if (!character || character->empty()) return std::nullopt;
    const std::string key = cut(*character);
    const auto modifiers = item.commandModifiers();
    if (!modifiers) return "\u2318" + key;
    std::string text;
    if (*modifiers & 4) text += "\u2303";
    if (*modifiers & 2) text += "\u2325";
    if (*modifiers & 1) text += "\u21E7";
    if (!(*modifiers & 8)) text += "\u2318";
    return text + key;
}

ostrel::MenuReply list(platform::AccessibilityBus& bus, std::uint16_t requestID, const std::vector<std::uint8_t>& path) {
    if (!bus.isTrusted()) return answer(requestID, "", path, untrustedProblem);
    const auto front = frontmostApp(bus);
    if (!front) return answer(requestID, "", path, noFrontAppProblem);
    const auto level = items(path, *front->element);
    if (!level)
        return answer(requestID, front->name, path,
                      front->name + " did not share this menu. It may have changed; go back and try again.");
    auto reply = answer(requestID, front->name, path);
    const std::size_t count = std::min(level->size(), maxListed);
    for (std::size_t i = 0; i < count; ++i) reply.entries.push_back(entry(*(*level)[i], path.empty()));
    return reply;
}

ostrel::MenuReply search(platform::AccessibilityBus& bus, const platform::Clock& clock, std::uint16_t requestID,
                         const std::string& query) {
    if (!bus.isTrusted()) return answer(requestID, "", {}, untrustedProblem);
    const auto front = frontmostApp(bus);
    if (!front) return answer(requestID, "", {}, noFrontAppProblem);
    const std::string wanted = folded(trimmedOfSpaces(query));
    auto reply = answer(requestID, front->name, {});
    if (ostrel::Text::characterCount(wanted) < shortestQuery) return reply;
    const auto bar = items({}, *front->element);
    if (!bar) return reply;
    Walk walk{clock, clock.uptimeNow() + searchSeconds, wanted, 0, {}};
    walk.over(*bar, {}, {});
    reply.entries = std::move(walk.results);
    return reply;
}

bool perform(platform::AccessibilityBus& bus, const std::vector<std::uint8_t>& path, const std::string& expectedTitle) {
    if (!bus.isTrusted() || path.empty()) return false;
    const auto front = frontmostApp(bus);
    if (!front) return false;
    const auto level = items({path.begin(), path.end() - 1}, *front->element);
    if (!level || path.back() >= level->size()) return false;
    Element& item = *(*level)[path.back()];
    const auto title = item.title();
    if (!title || cut(*title) != expectedTitle) return false;
    return item.press();
}

}  // namespace vorlane::MacMenus
