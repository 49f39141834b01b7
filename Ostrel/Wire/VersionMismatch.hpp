#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::VersionMismatch {

// What a client shows when the host refused its protocol version.
std::string words(std::uint8_t hostVersion, std::string_view hostName, std::uint8_t mine);

}  // namespace ostrel::VersionMismatch
