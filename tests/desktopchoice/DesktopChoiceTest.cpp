// Which kind of display the sessions get, from what the machine shows and
// the user default "virtualDisplays".

#include "Vorlane/Session/DesktopChoice.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

struct Case {
    const char* what;
    DesktopFacts facts;
    DesktopKind kind;
    const char* line;
};

TEST(DesktopChoice, FollowsTheDesktopAndTheUsersDefault) {
    const std::string gnome = "desktop: sessions get virtual monitors of this GNOME desktop";
    const std::string separate = "desktop: sessions get separate displays";
    const Case cases[] = {
        {"GNOME on Wayland", {true, true, false, std::nullopt}, DesktopKind::gnome, gnome.c_str()},
        {"GNOME on Wayland with Xwayland", {true, true, true, std::nullopt}, DesktopKind::gnome, gnome.c_str()},
        {"GNOME, desktop asked", {true, true, false, "desktop"}, DesktopKind::gnome, gnome.c_str()},
        {"GNOME, separate asked", {true, true, true, "separate"}, DesktopKind::separate,
         "desktop: sessions get separate displays, as set"},
        {"GNOME, an unknown value", {true, true, false, "mirror"}, DesktopKind::gnome, gnome.c_str()},
        {"another Wayland desktop", {true, false, true, std::nullopt}, DesktopKind::separate, separate.c_str()},
        {"another Wayland desktop, desktop asked", {true, false, true, "desktop"}, DesktopKind::separate,
         "desktop: no desktop this build can add monitors to; sessions get separate displays"},
        // X11 stays separate unless asked.
        {"X11", {false, false, true, std::nullopt}, DesktopKind::separate, separate.c_str()},
        {"X11, desktop asked", {false, false, true, "desktop"}, DesktopKind::x11,
         "desktop: sessions get monitors beside this X11 desktop's screens"},
        {"X11 with a stray compositor on the bus", {false, true, true, std::nullopt}, DesktopKind::separate,
         separate.c_str()},
        {"no desktop", {false, false, false, std::nullopt}, DesktopKind::separate, separate.c_str()},
        {"no desktop, desktop asked", {false, false, false, "desktop"}, DesktopKind::separate,
         "desktop: no desktop this build can add monitors to; sessions get separate displays"},
    };
    for (const auto& c : cases) {
        const auto choice = chooseDesktop(c.facts);
        EXPECT_EQ(choice.kind, c.kind) << c.what;
        EXPECT_EQ(choice.line, c.line) << c.what;
    }
}

}  // namespace
}  // namespace vorlane
