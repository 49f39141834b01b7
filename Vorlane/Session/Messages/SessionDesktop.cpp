#include "Vorlane/Session/Messages/SessionDesktop.hpp"

#include "Platform/Display/DisplayRegistry.hpp"

#include <cstdlib>

namespace vorlane {

void SessionDesktop::setDisplay(std::optional<std::uint32_t> displayID) {
    std::lock_guard guard(lock_);
    displayID_ = displayID;
}

std::shared_ptr<platform::Desktop> SessionDesktop::desktop() {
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

std::shared_ptr<platform::Desktop> SessionDesktop::openX11(std::optional<std::uint32_t> displayID) {
    if (!displayID) {
        const char* display = std::getenv("DISPLAY");
        const char* authority = std::getenv("XAUTHORITY");
        if (!display || !*display) return nullptr;
        return platform::Desktop::openX11(display, authority ? authority : "", false);
    }
    const auto shown = platform::DisplayRegistry::describe(*displayID);
    if (!shown || shown->xDisplay.empty()) return nullptr;
    return platform::Desktop::openX11(shown->xDisplay, shown->authFile);
}

std::optional<platform::DesktopRect> SessionDesktop::listedBounds(std::uint32_t displayID) {
    const auto shown = platform::DisplayRegistry::describe(displayID);
    if (!shown) return std::nullopt;
    // Window frames on our X servers are in its pixels.
    return platform::DesktopRect{0, 0, static_cast<double>(shown->pixelWidth), static_cast<double>(shown->pixelHeight)};
}

}  // namespace vorlane
