/*
 * Converts a menu reply to and from JSON under matching key names, with the entries as a nested
 * list.
 */
#include "Ostrel/Messages/MenuReply.hpp"

namespace ostrel {

std::optional<MenuReply> MenuReply::fromJson(const Json::Value& value) {
    Json::ObjectReader r(value);
    MenuReply reply;
    reply.requestID = r.required<std::uint16_t>("requestID");
    reply.appName = r.required<std::string>("appName");
    reply.path = r.required<std::vector<std::uint8_t>>("path");
    reply.entries = r.required<std::vector<MenuEntry>>("entries");
    reply.problem = r.optional<std::string>("problem");
    // One test covers the reads above: a missing required field costs the whole reply, so callers
    // never get a half-filled one.
    if (!r.ok()) return std::nullopt;
    return reply;
}

Json::Value MenuReply::toJson() const {
    return Json::ObjectWriter()
        .put("requestID", requestID)
        .put("appName", appName)
        .put("path", path)
        .put("entries", entries)
        .put("problem", problem)
        .take();
}

}  // namespace ostrel
