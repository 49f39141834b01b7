/*
 * Keeps typed settings by key, either in a map or in a JSON file. The typed reads are written once
 * on top of the virtual value(), so both stores apply the same conversions. In the file store a
 * read runs load, find and fromJson, while a change runs load, edits the object and passes it to
 * store, all under the object's mutex.
 */
#include "Platform/Store/Defaults.hpp"

#include "Platform/Store/PrivateFile.hpp"

#include <nlohmann/json.hpp>

namespace platform {
namespace {

using nlohmann::json;

// Null, arrays and nested objects have no matching alternative and read as absent. The parser
// keeps 1 and 1.0 apart, so the first becomes an int64 and the second a double.
std::optional<DefaultsValue> fromJson(const json& value) {
    if (value.is_boolean()) return DefaultsValue(value.get<bool>());
    if (value.is_number_integer()) return DefaultsValue(value.get<std::int64_t>());
    if (value.is_number_float()) return DefaultsValue(value.get<double>());
    if (value.is_string()) return DefaultsValue(value.get<std::string>());
    return std::nullopt;
}

json toJson(const DefaultsValue& value) {
    return std::visit([](const auto& v) { return json(v); }, value);
}

// The stored object; an empty object when the file is missing; nothing when it
// cannot be read or is no JSON object (such a file is never overwritten).
std::optional<json> load(const std::filesystem::path& file) {
    FileRead read = readWholeFile(file);
    if (read.missing) return json::object();
    if (!read.data) return std::nullopt;
    // With exceptions turned off, bad text comes back as a discarded value. An existing but empty
    // file is bad text too, so it is refused, whereas a missing one gives an empty object.
    json parsed = json::parse(read.data->begin(), read.data->end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

bool store(const std::filesystem::path& file, const json& object) {
    try {
        // The folder must exist first, because the write puts its temporary file beside the
        // target.
        makePrivateFolder(file.parent_path());
        const std::string text = object.dump(2) + "\n";
        writeFilePrivately(file, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

std::optional<bool> Defaults::boolValue(const std::string& key) const {
    auto stored = value(key);
    if (!stored) return std::nullopt;
    if (auto* b = std::get_if<bool>(&*stored)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&*stored); i && (*i == 0 || *i == 1)) return *i == 1;
    return std::nullopt;
}

std::optional<std::string> Defaults::stringValue(const std::string& key) const {
    auto stored = value(key);
    if (!stored) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&*stored)) return *s;
    return std::nullopt;
}

std::optional<double> Defaults::doubleValue(const std::string& key) const {
    auto stored = value(key);
    if (!stored) return std::nullopt;
    if (auto* d = std::get_if<double>(&*stored)) return *d;
    // A whole number in the file parses as an integer, so a stored 3 has to be accepted here to
    // read as 3.0.
    if (auto* i = std::get_if<std::int64_t>(&*stored)) return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<DefaultsValue> MemoryDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

bool MemoryDefaults::set(const std::string& key, const DefaultsValue& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    return true;
}

bool MemoryDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
    return true;
}

FileDefaults::FileDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path FileDefaults::defaultFile() {
    return xdgFolder("XDG_CONFIG_HOME", ".config") / "Merisk" / "defaults.json";
}

std::optional<DefaultsValue> FileDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto object = load(file_);
    // A file that fails to load looks like an absent key here; set and remove report it as false.
    if (!object) return std::nullopt;
    auto found = object->find(key);
    if (found == object->end()) return std::nullopt;
    return fromJson(*found);
}

bool FileDefaults::set(const std::string& key, const DefaultsValue& value) {
    // The lock spans load and store, so two threads changing different keys through this object
    // cannot drop each other's change.
    std::lock_guard lock(mutex_);
    auto object = load(file_);
    if (!object) return false;
    (*object)[key] = toJson(value);
    return store(file_, *object);
}

bool FileDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto object = load(file_);
    if (!object) return false;
    // An absent key is already the wanted result, so nothing is written and a missing file is not
    // created.
    if (object->erase(key) == 0) return true;
    return store(file_, *object);
}

}  // namespace platform
