#pragma once

// The desktop a session's apps and windows are read from: that of its
// virtual display (opened on first use, again when the display is made
// anew), or the user's own display for keyboard use. Shared by the session,
// which says which display it streams, and its message side, which reads it
// from the menus queue, MAIN and the preview task.

#include "Platform/Desktop/Desktop.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlane {

class SessionDesktop {
public:
    // Opens the desktop of the display listed under an ID, or of the user's
    // own display (no ID); null when it cannot be reached.
    using Opener = std::function<std::shared_ptr<platform::Desktop>(std::optional<std::uint32_t> displayID)>;
    // The bounds of the display listed under an ID, in its own points.
    using Bounds = std::function<std::optional<platform::DesktopRect>(std::uint32_t displayID)>;

    SessionDesktop(Opener opener, Bounds bounds, bool usesUserDisplay)
        : opener_(std::move(opener)), bounds_(std::move(bounds)), usesUserDisplay_(usesUserDisplay) {}

    // The display the session streams now; none while it has none.
    void setDisplay(std::optional<std::uint32_t> displayID);

    std::shared_ptr<platform::Desktop> desktop();
    // Where a chosen window goes: the session's display; none for keyboard use.
    std::optional<platform::DesktopRect> targetBounds();

private:
    const Opener opener_;
    const Bounds bounds_;
    const bool usesUserDisplay_;
    std::mutex lock_;  // guards the fields below
    std::optional<std::uint32_t> displayID_;
    std::optional<std::uint32_t> openedFor_;
    bool openedUserDisplay_ = false;
    std::shared_ptr<platform::Desktop> desktop_;
};

}  // namespace vorlane
