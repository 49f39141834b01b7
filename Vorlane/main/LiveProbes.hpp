#pragma once

// Commands that drive the live displays and input the way a session would,
// without a client: reading and pressing the front app's menus, resizing a
// test display, reading every display's menu bar, posting a special key.
// Each prints its result and returns the exit status (0 fine, 1 usage or no
// display, 3 a check that failed).

#include "Vorlane/main/EntrySeams.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vorlane::liveProbes {

int resizeTest();
int menubarProbe(const std::string& path);
// "--pointer-shape [FILE]": the pointer's shape, its picture written to FILE.
int pointerShape(const std::optional<std::string>& path);
int press(const std::string& name, bool accessibilityTrusted, const CommandContext& context);

// "--menus": the front app's menu bar and the first items of each menu, on
// the user's $DISPLAY, after waiting `delaySeconds`.
int menus(std::uint32_t delaySeconds);
// "--menu-choose A>B>C": finds the item by its titles and presses it, once
// with a stale title (which must be refused) and once with its own.
int menuChoose(const std::string& pathText);

}  // namespace vorlane::liveProbes
