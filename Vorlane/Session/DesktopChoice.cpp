#include "Vorlane/Session/DesktopChoice.hpp"

#include "Platform/Desktop/Gnome/GnomeBus.hpp"

#include <cstdlib>

namespace vorlane {

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

DesktopChoice chooseDesktop(const DesktopFacts& facts) {
    const auto& asked = facts.virtualDisplays;
    const bool wantsSeparate = asked && *asked == "separate";
    const bool wantsDesktop = asked && *asked == "desktop";
    if (!wantsSeparate && facts.waylandDisplay && facts.mutterScreenCast)
        return {DesktopKind::gnome, "desktop: sessions get virtual monitors of this GNOME desktop"};
    // An X11 desktop is used only when the user asks for it.
    if (wantsDesktop && facts.xDisplay && !facts.waylandDisplay) {
        if (x11DesktopBuilt) return {DesktopKind::x11, "desktop: sessions get monitors beside this X11 desktop's screens"};
        return {DesktopKind::separate,
                "desktop: this build cannot add monitors to an X11 desktop yet; sessions get separate displays"};
    }
    if (wantsSeparate) return {DesktopKind::separate, "desktop: sessions get separate displays, as set"};
    if (wantsDesktop)
        return {DesktopKind::separate, "desktop: no desktop this build can add monitors to; sessions get separate displays"};
    return {DesktopKind::separate, "desktop: sessions get separate displays"};
}

DesktopFacts desktopFacts(const platform::Defaults* defaults) {
    DesktopFacts facts;
    facts.waylandDisplay = set("WAYLAND_DISPLAY");
    facts.xDisplay = set("DISPLAY");
    if (defaults) facts.virtualDisplays = defaults->stringValue(virtualDisplaysKey);
    if (facts.waylandDisplay) facts.mutterScreenCast = platform::gnomeScreenCastAnswers();
    return facts;
}

}  // namespace vorlane
