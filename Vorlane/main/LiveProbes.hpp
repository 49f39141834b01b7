#pragma once

// Commands that drive the live displays and input the way a session would,
// without a client: resizing a test display, reading every display's menu
// bar, posting a special key. Each prints its result and returns the exit
// status (0 fine, 1 usage or no display, 3 a check that failed).

#include "Vorlane/main/EntrySeams.hpp"

#include <optional>
#include <string>

namespace vorlane::liveProbes {

int resizeTest();
int menubarProbe(const std::string& path);
// "--pointer-shape [FILE]": the pointer's shape, its picture written to FILE.
int pointerShape(const std::optional<std::string>& path);
int press(const std::string& name, bool accessibilityTrusted, const CommandContext& context);

// The probes that need what this build does not have yet: says so and why.
int notAvailable(const std::string& command);

}  // namespace vorlane::liveProbes
