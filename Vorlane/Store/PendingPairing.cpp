#include "Vorlane/Store/PendingPairing.hpp"

#include "Ostrel/Json/Json.hpp"
#include "Vorlane/Store/Iso8601.hpp"

namespace vorlane {

using json = ostrel::Json::Value;

std::string PendingPairing::toJson() const {
    return json{{"expiresAt", iso8601::format(expiresAt)}, {"secret", secret}}.dump();
}

std::optional<PendingPairing> PendingPairing::fromJson(std::string_view text) {
    const auto parsed = ostrel::Json::parse(text);
    if (!parsed) return std::nullopt;
    ostrel::Json::ObjectReader reader(*parsed);
    PendingPairing offer;
    offer.secret = reader.required<std::string>("secret");
    const auto expires = iso8601::parse(reader.required<std::string>("expiresAt"));
    if (!reader.ok() || !expires) return std::nullopt;
    offer.expiresAt = *expires;
    return offer;
}

}  // namespace vorlane
