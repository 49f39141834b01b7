#include "Vorlane/Store/TrustedDevice.hpp"

#include "Ostrel/Json/Json.hpp"
#include "Vorlane/Store/Iso8601.hpp"

namespace vorlane::trustedDeviceList {

using json = ostrel::Json::Value;

std::optional<std::vector<TrustedDevice>> decode(std::string_view text) {
    const auto parsed = ostrel::Json::parse(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<TrustedDevice> devices;
    devices.reserve(parsed->size());
    for (const json& entry : *parsed) {
        ostrel::Json::ObjectReader reader(entry);
        TrustedDevice device;
        device.name = reader.required<std::string>("name");
        device.publicKey = reader.required<std::string>("publicKey");
        const auto added = iso8601::parse(reader.required<std::string>("addedAt"));
        if (!reader.ok() || !added) return std::nullopt;
        device.addedAt = *added;
        devices.push_back(std::move(device));
    }
    return devices;
}

std::string encode(const std::vector<TrustedDevice>& devices) {
    json list = json::array();
    for (const auto& device : devices) {
        // nlohmann keeps object keys sorted.
        list.push_back({{"addedAt", iso8601::format(device.addedAt)},
                        {"name", device.name},
                        {"publicKey", device.publicKey}});
    }
    // A name that is not valid UTF-8 is mended rather than failing the save.
    return list.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace vorlane::trustedDeviceList
