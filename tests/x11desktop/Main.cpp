// The test program, which also serves as the display helper of the separate
// displays it makes and as a host that holds a monitor until it is killed.

#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Vorlane/Screen/VirtualDisplay.hpp"
#include "Vorlane/Session/X11DesktopSessionEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// --hold-monitor DISPLAY RECORD-FOLDER: makes one monitor, says "READY <id>"
// and waits to be killed.
int holdMonitor(const std::string& display, const std::string& recordFolder) {
    platform::AsioDispatcher dispatcher;
    std::string reason;
    auto environment = vorlane::makeX11DesktopEnvironment(dispatcher, {}, reason, display, recordFolder);
    if (!environment) {
        std::printf("FAILED %s\n", reason.c_str());
        return 1;
    }
    auto shown = environment->makeDisplay("Tessary Display", 1024, 768, 30, 1);
    if (!shown) {
        std::printf("FAILED no display\n");
        return 1;
    }
    std::printf("READY %u\n", shown->displayID());
    std::fflush(stdout);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--display-helper")
        vorlane::VirtualDisplay::runHelper(std::vector<std::string>(argv + 2, argv + argc));
    if (argc == 4 && std::string_view(argv[1]) == "--hold-monitor") return holdMonitor(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
