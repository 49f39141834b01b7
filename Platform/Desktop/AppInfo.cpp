#include "Platform/Desktop/AppInfo.hpp"

namespace platform::appInfo {

// The host runs here as a plain executable, never from an app bundle, so there
// is no information list and every key is missing.
std::optional<Value> value(std::string_view) { return std::nullopt; }

}  // namespace platform::appInfo
