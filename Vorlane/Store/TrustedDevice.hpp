#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// One paired device as "trusted-devices.json" keeps it.
struct TrustedDevice {
    std::string name;       // "Device" when the client gave none
    std::string publicKey;  // the raw 32-byte key in standard base64
    double addedAt = 0;     // seconds since 1970, whole seconds once stored

    bool operator==(const TrustedDevice&) const = default;
};

// The JSON form of the device list: an array of {"addedAt", "name", "publicKey"}
// objects, pretty-printed with sorted keys, dates ISO-8601.
namespace trustedDeviceList {

// Nothing when the text is no such array (one bad entry spoils the list).
std::optional<std::vector<TrustedDevice>> decode(std::string_view text);
std::string encode(const std::vector<TrustedDevice>& devices);

}  // namespace trustedDeviceList
}  // namespace vorlane
