#pragma once

// How a session's clipboard room follows the session: it gets the pasteboard
// of each display the session comes to.

#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Session/Clipboard/SessionClipboard.hpp"
#include "Vorlane/Session/SessionEnvironment.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vorlane {

// Task threads (opening a display's X connection may take a moment): hands
// the pasteboard of this display (none: the session has no display) to the
// room on MAIN.
void sharePasteboardOf(const std::shared_ptr<SessionClipboard>& room, SessionEnvironment& environment,
                       platform::Executor& main, std::optional<std::uint32_t> displayID);

}  // namespace vorlane
