#pragma once

#include <string_view>

namespace ostrel {

// The kind of path a client uses to reach the Mac.
enum class PathKind { localNetwork, vpn, direct, relay };

// The words a client shows for the path.
std::string_view words(PathKind kind);

}  // namespace ostrel
