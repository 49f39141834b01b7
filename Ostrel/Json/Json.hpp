#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Typed JSON reading and writing for the protocol's records. Reading refuses a
// missing required key, a null where a value is required, a value of the wrong
// type and an integer outside its type's range; unknown keys are ignored. Writing
// leaves absent optionals out. Nothing here throws.
//
// A record takes part by giving
//     static std::optional<T> fromJson(const ostrel::Json::Value&);
//     ostrel::Json::Value toJson() const;
namespace ostrel::Json {

using Value = nlohmann::json;

// Parses JSON text; nothing for malformed text (including text that is not UTF-8).
std::optional<Value> parse(std::string_view text);
std::optional<Value> parse(ByteView bytes);

// Compact JSON text.
std::string dump(const Value& value);

template <typename T>
struct Codec;

template <typename T>
concept Record = requires(const T& record, const Value& value) {
    { T::fromJson(value) } -> std::same_as<std::optional<T>>;
    { record.toJson() } -> std::same_as<Value>;
};

template <typename T>
std::optional<T> read(const Value& value) {
    return Codec<T>::read(value);
}

template <typename T>
Value write(const T& value) {
    return Codec<T>::write(value);
}

// Reads a record from JSON text.
template <typename T>
std::optional<T> decode(std::string_view text) {
    auto value = parse(text);
    if (!value) return std::nullopt;
    return read<T>(*value);
}

template <typename T>
std::string encode(const T& value) {
    return dump(write(value));
}

template <std::integral T>
    requires(!std::same_as<T, bool>)
struct Codec<T> {
    static std::optional<T> read(const Value& value) {
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
            return static_cast<T>(v);
        }
        if (value.is_number_integer()) {
            const auto v = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return std::nullopt;
            } else {
                if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return std::nullopt;
            }
            return static_cast<T>(v);
        }
        return std::nullopt;
    }
    static Value write(T value) { return value; }
};

template <>
struct Codec<bool> {
    static std::optional<bool> read(const Value& value) {
        if (!value.is_boolean()) return std::nullopt;
        return value.get<bool>();
    }
    static Value write(bool value) { return value; }
};

template <>
struct Codec<double> {
    static std::optional<double> read(const Value& value) {
        if (!value.is_number()) return std::nullopt;
        const auto v = value.get<double>();
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    }
    static Value write(double value) { return value; }
};

template <>
struct Codec<std::string> {
    static std::optional<std::string> read(const Value& value) {
        if (!value.is_string()) return std::nullopt;
        return value.get<std::string>();
    }
    static Value write(const std::string& value) { return value; }
};

template <typename T>
struct Codec<std::vector<T>> {
    static std::optional<std::vector<T>> read(const Value& value) {
        if (!value.is_array()) return std::nullopt;
        std::vector<T> out;
        out.reserve(value.size());
        for (const auto& element : value) {
            auto item = Codec<T>::read(element);
            if (!item) return std::nullopt;
            out.push_back(std::move(*item));
        }
        return out;
    }
    static Value write(const std::vector<T>& values) {
        Value out = Value::array();
        for (const auto& item : values) out.push_back(Codec<T>::write(item));
        return out;
    }
};

template <Record T>
struct Codec<T> {
    static std::optional<T> read(const Value& value) { return T::fromJson(value); }
    static Value write(const T& value) { return value.toJson(); }
};

// Reads the fields of one JSON object. Any failed read marks the reader failed;
// the record's reader asks `ok()` once at the end.
class ObjectReader {
public:
    explicit ObjectReader(const Value& value) : value_(value), ok_(value.is_object()) {}

    template <typename T>
    T required(std::string_view key) {
        if (ok_) {
            const auto found = value_.find(key);
            if (found != value_.end()) {
                if (auto v = Codec<T>::read(*found)) return std::move(*v);
            }
        }
        ok_ = false;
        return T{};
    }

    // Absent or null gives nothing; a present value of the wrong type fails.
    template <typename T>
    std::optional<T> optional(std::string_view key) {
        if (!ok_) return std::nullopt;
        const auto found = value_.find(key);
        if (found == value_.end() || found->is_null()) return std::nullopt;
        auto v = Codec<T>::read(*found);
        if (!v) ok_ = false;
        return v;
    }

    bool ok() const { return ok_; }

private:
    const Value& value_;
    bool ok_;
};

// Builds one JSON object, leaving absent optionals out.
class ObjectWriter {
public:
    template <typename T>
    ObjectWriter& put(const char* key, const T& value) {
        value_[key] = Codec<T>::write(value);
        return *this;
    }
    template <typename T>
    ObjectWriter& put(const char* key, const std::optional<T>& value) {
        if (value) value_[key] = Codec<T>::write(*value);
        return *this;
    }
    Value take() { return std::move(value_); }

private:
    Value value_ = Value::object();
};

}  // namespace ostrel::Json
