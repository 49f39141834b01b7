#include "Vorlane/Store/TrustedDevice.hpp"

#include "Platform/PrivateFile.hpp"
#include "Vorlane/Store/Iso8601.hpp"

#include <nlohmann/json.hpp>

namespace vorlane::trustedDeviceList {

using nlohmann::json;

std::optional<std::vector<TrustedDevice>> decode(std::string_view text) {
    const json parsed = json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    std::vector<TrustedDevice> devices;
    devices.reserve(parsed.size());
    for (const json& entry : parsed) {
        if (!entry.is_object()) return std::nullopt;
        const auto name = entry.find("name");
        const auto key = entry.find("publicKey");
        const auto added = entry.find("addedAt");
        if (name == entry.end() || !name->is_string() || key == entry.end() || !key->is_string() ||
            added == entry.end() || !added->is_string())
            return std::nullopt;
        const auto date = iso8601::parse(added->get_ref<const std::string&>());
        if (!date) return std::nullopt;
        devices.push_back({name->get<std::string>(), key->get<std::string>(), *date});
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

std::vector<TrustedDevice> readLeniently(const std::filesystem::path& file) {
    const platform::FileRead read = platform::readWholeFile(file);
    if (!read.data) return {};
    auto devices = decode(std::string_view(reinterpret_cast<const char*>(read.data->data()), read.data->size()));
    return devices ? std::move(*devices) : std::vector<TrustedDevice>{};
}

}  // namespace vorlane::trustedDeviceList
