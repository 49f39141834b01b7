#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

// The one open pairing offer as "pairing.json" keeps it.
struct PendingPairing {
    std::string secret;    // the 16-byte secret in standard base64
    double expiresAt = 0;  // seconds since 1970

    // Compact JSON {"expiresAt": ISO-8601, "secret": ...}.
    std::string toJson() const;
    static std::optional<PendingPairing> fromJson(std::string_view text);
};

}  // namespace vorlane
