#pragma once

// Values of the app's information list (the build's switches).

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::appInfo {

using Value = std::variant<bool, std::string>;

// The value under `key`, or nothing when the key is missing or holds another
// kind of value.
std::optional<Value> value(std::string_view key);

}  // namespace platform::appInfo
