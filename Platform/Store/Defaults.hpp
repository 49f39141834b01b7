#pragma once

// User defaults: small typed settings by key. Nothing is registered with a
// default, so a key that was never set reads as absent and each reader decides
// what absence means.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace platform {

using DefaultsValue = std::variant<bool, std::int64_t, double, std::string>;

class Defaults {
public:
    virtual ~Defaults() = default;
    virtual std::optional<DefaultsValue> value(const std::string& key) const = 0;
    // False when the value could not be kept (the file cannot be written, or
    // holds something that is not a settings file and is left alone).
    virtual bool set(const std::string& key, const DefaultsValue& value) = 0;
    virtual bool remove(const std::string& key) = 0;

    // Typed reads; a value of another type counts as absent (a whole number
    // reads as a boolean when 0 or 1 and as a double).
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
};

class MemoryDefaults final : public Defaults {
public:
    std::optional<DefaultsValue> value(const std::string& key) const override;
    bool set(const std::string& key, const DefaultsValue& value) override;
    bool remove(const std::string& key) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue> values_;
};

// A JSON object in one file, read again at every look (so another copy of the
// program sees changes at once) and written whole at every change.
class FileDefaults final : public Defaults {
public:
    explicit FileDefaults(std::filesystem::path file);

    std::optional<DefaultsValue> value(const std::string& key) const override;
    bool set(const std::string& key, const DefaultsValue& value) override;
    bool remove(const std::string& key) override;

    const std::filesystem::path& file() const { return file_; }

    // $XDG_CONFIG_HOME/Merisk/defaults.json (default ~/.config/...).
    static std::filesystem::path defaultFile();

private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

}  // namespace platform
