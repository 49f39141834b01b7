/*
 * Converts the app list to and from JSON and checks its limits. The two are separate steps:
 * fromJson fails on fields the reader cannot take, but a list it returns may still be too long, so
 * callers also need isValid before trusting the counts.
 */
#include "Ostrel/Messages/AppList.hpp"

#include "Ostrel/Text/Text.hpp"

#include <algorithm>

namespace ostrel {

bool AppList::isValid() const {
    if (apps.size() > maxApps) return false;
    const bool entriesFit = std::all_of(apps.begin(), apps.end(), [](const Entry& e) {
        // An empty name passes, an empty id does not, since a choice of app is made by id.
        return !e.id.empty() && Text::characterCount(e.id) <= maxText && Text::characterCount(e.name) <= maxText;
    });
    return entriesFit && (!problem || Text::characterCount(*problem) <= maxProblem);
}

std::optional<AppList::Entry> AppList::Entry::fromJson(const Json::Value& value) {
    Json::ObjectReader r(value);
    Entry entry;
    entry.id = r.required<std::string>("id");
    entry.name = r.required<std::string>("name");
    entry.isRunning = r.required<bool>("isRunning");
    // The reader gathers failures, so one check after the last field covers them all.
    if (!r.ok()) return std::nullopt;
    return entry;
}

Json::Value AppList::Entry::toJson() const {
    return Json::ObjectWriter().put("id", id).put("name", name).put("isRunning", isRunning).take();
}

std::optional<AppList> AppList::fromJson(const Json::Value& value) {
    Json::ObjectReader r(value);
    AppList list;
    list.requestID = r.required<std::uint16_t>("requestID");
    list.apps = r.required<std::vector<Entry>>("apps");
    list.problem = r.optional<std::string>("problem");
    if (!r.ok()) return std::nullopt;
    return list;
}

Json::Value AppList::toJson() const {
    return Json::ObjectWriter().put("requestID", requestID).put("apps", apps).put("problem", problem).take();
}

}  // namespace ostrel
