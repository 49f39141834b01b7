/*
 * Checks a window list against its limits and converts it to and from JSON. The list and its
 * entries each have a reader and a writer that must keep the same keys. The readers test the JSON
 * fields but not the limits, so isValid is a separate step for the caller.
 */
#include "Ostrel/Messages/WindowList.hpp"

#include "Ostrel/Text/Text.hpp"

#include <algorithm>

namespace ostrel {

bool WindowList::isValid() const {
    if (windows.size() > maxWindows) return false;
    // An absent problem passes; a present one may have exactly 300 characters.
    if (problem && Text::characterCount(*problem) > maxProblem) return false;
    // One text over the limit fails the whole list: 120 characters pass, 121 do not. A list
    // without windows passes.
    return std::all_of(windows.begin(), windows.end(), [](const Entry& e) {
        return Text::characterCount(e.app) <= maxTextLength && Text::characterCount(e.title) <= maxTextLength;
    });
}

std::optional<WindowList::Entry> WindowList::Entry::fromJson(const Json::Value& value) {
    Json::ObjectReader r(value);
    Entry entry;
    entry.id = r.required<std::uint32_t>("id");
    entry.app = r.required<std::string>("app");
    entry.title = r.required<std::string>("title");
    entry.width = r.required<std::uint16_t>("width");
    entry.height = r.required<std::uint16_t>("height");
    if (!r.ok()) return std::nullopt;
    return entry;
}

Json::Value WindowList::Entry::toJson() const {
    return Json::ObjectWriter()
        .put("id", id)
        .put("app", app)
        .put("title", title)
        .put("width", width)
        .put("height", height)
        .take();
}

std::optional<WindowList> WindowList::fromJson(const Json::Value& value) {
    Json::ObjectReader r(value);
    WindowList list;
    list.requestID = r.required<std::uint16_t>("requestID");
    list.windows = r.required<std::vector<Entry>>("windows");
    list.problem = r.optional<std::string>("problem");
    if (!r.ok()) return std::nullopt;
    return list;
}

Json::Value WindowList::toJson() const {
    return Json::ObjectWriter().put("requestID", requestID).put("windows", windows).put("problem", problem).take();
}

}  // namespace ostrel
