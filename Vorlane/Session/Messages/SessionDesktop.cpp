/*
 * Opens a desktop on demand and caches it by display ID, with one lock over both.
 */
#include "Vorlane/Session/Messages/SessionDesktop.hpp"

namespace vorlane {

void SessionDesktop::setDisplay(std::optional<std::uint32_t> displayID) {
    std::lock_guard guard(lock_);
    displayID_ = displayID;
}

std::shared_ptr<platform::Desktop> SessionDesktop::desktop() {
    // Held while the opener runs, so concurrent callers share one opening; the opener must not
    // call back into this object.
    std::lock_guard guard(lock_);
    if (usesUserDisplay_) {
        if (!openedUserDisplay_) {
            desktop_ = opener_(std::nullopt);
            openedUserDisplay_ = desktop_ != nullptr;
        }
        return desktop_;
    }
    if (!displayID_) return nullptr;
    if (openedFor_ != displayID_ || !desktop_) {
        desktop_ = opener_(displayID_);
        // A failed opening records no ID, so the next call tries again.
        openedFor_ = desktop_ ? displayID_ : std::nullopt;
    }
    return desktop_;
}

std::optional<platform::DesktopRect> SessionDesktop::targetBounds() {
    std::optional<std::uint32_t> id;
    {
        std::lock_guard guard(lock_);
        if (usesUserDisplay_) return std::nullopt;
        id = displayID_;
    }
    return id ? bounds_(*id) : std::nullopt;
}

}  // namespace vorlane
