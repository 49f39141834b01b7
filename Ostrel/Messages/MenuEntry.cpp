/*
 * Converts one menu item to and from a JSON object. Reader and writer share their key names, so a
 * key changed in one must change in the other.
 */
#include "Ostrel/Messages/MenuEntry.hpp"

namespace ostrel {

std::optional<MenuEntry> MenuEntry::fromJson(const Json::Value& value) {
    Json::ObjectReader r(value);
    MenuEntry entry;
    entry.title = r.required<std::string>("title");
    entry.isEnabled = r.required<bool>("isEnabled");
    entry.hasSubmenu = r.required<bool>("hasSubmenu");
    entry.isSeparator = r.required<bool>("isSeparator");
    entry.mark = r.optional<std::string>("mark");
    entry.shortcut = r.optional<std::string>("shortcut");
    entry.path = r.optional<std::vector<std::uint8_t>>("path");
    entry.location = r.optional<std::string>("location");
    // The reads above are judged together here, so a field added later must be read before this
    // test; a failed read discards the whole entry.
    if (!r.ok()) return std::nullopt;
    return entry;
}

Json::Value MenuEntry::toJson() const {
    return Json::ObjectWriter()
        .put("title", title)
        .put("isEnabled", isEnabled)
        .put("hasSubmenu", hasSubmenu)
        .put("isSeparator", isSeparator)
        .put("mark", mark)
        .put("shortcut", shortcut)
        .put("path", path)
        .put("location", location)
        .take();
}

}  // namespace ostrel
