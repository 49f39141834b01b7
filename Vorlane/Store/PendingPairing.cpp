#include "Vorlane/Store/PendingPairing.hpp"

#include "Vorlane/Store/Iso8601.hpp"

#include <nlohmann/json.hpp>

namespace vorlane {

using nlohmann::json;

std::string PendingPairing::toJson() const {
    return json{{"expiresAt", iso8601::format(expiresAt)}, {"secret", secret}}.dump();
}

std::optional<PendingPairing> PendingPairing::fromJson(std::string_view text) {
    const json parsed = json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const auto secret = parsed.find("secret");
    const auto expires = parsed.find("expiresAt");
    if (secret == parsed.end() || !secret->is_string() || expires == parsed.end() || !expires->is_string())
        return std::nullopt;
    const auto date = iso8601::parse(expires->get_ref<const std::string&>());
    if (!date) return std::nullopt;
    return PendingPairing{secret->get<std::string>(), *date};
}

}  // namespace vorlane
