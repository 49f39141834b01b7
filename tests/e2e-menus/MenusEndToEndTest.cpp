// The real host reading the menus of a GTK window on the session's virtual
// display for the scripted client: listed, searched and chosen, through a
// private accessibility bus the test starts.

#include "Platform/Display/DisplayRegistry.hpp"
#include "tests/support/AccessibleDesktop.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <thread>

namespace {

using tessary_test::HostProcess;
using namespace std::chrono_literals;

std::optional<platform::DisplayDescription> waitForDisplay(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto id : platform::DisplayRegistry::online())
            if (auto shown = platform::DisplayRegistry::describe(id); shown && !shown->xDisplay.empty()) return shown;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST(MenusEndToEnd, TheClientListsSearchesAndChoosesTheMenusOfTheAppOnItsDisplay) {
    tessary_test::AccessibleDesktop desktop;
    if (!desktop.missing().empty()) GTEST_SKIP() << "not installed: " << desktop.missing();
    ASSERT_EQ(desktop.error(), "");
    tessary_test::ScratchFolder folder;
    const auto registry = folder / "displays";
    std::filesystem::create_directories(registry);
    setenv("TESSARY_DISPLAY_REGISTRY", registry.c_str(), 1);
    unsetenv("TESSARY_DISPLAY_BACKEND");

    const std::string port = tessary_test::freeUdpPort();
    const auto store = (folder / "store").string();
    const auto home = folder / "home";
    HostProcess host({"--store-dir", store, "--port", port}, home, {{"TESSARY_DISPLAY_REGISTRY", registry.string()}});
    ASSERT_TRUE(host.waitForOutput("listening on UDP " + port, 20)) << host.output();
    HostProcess pairing({"--store-dir", store, "--pair", "--no-window"}, home);
    ASSERT_TRUE(pairing.waitForOutput("Waiting for the device", 20)) << pairing.output();
    std::smatch link;
    const std::string said = pairing.output();
    ASSERT_TRUE(std::regex_search(said, link, std::regex(R"(tessary://pair\?\S+)"))) << said;

    auto client = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port, "--keys", (folder / "keys").string(),
                                              "--size", "640x360", "--fps", "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<HostProcess>(arguments, home, std::map<std::string, std::string>{},
                                             tessary_test::hostExecutable().parent_path() / "tessary-test-client");
    };
    // The first client makes the session and its display; the window opens
    // there; the same client coming back asks once it sees the picture.
    auto first = client({"--link", link.str(), "--seconds", "20"});
    ASSERT_TRUE(host.waitForOutput("capture started", 30)) << host.output();
    const auto shown = waitForDisplay(10);
    ASSERT_TRUE(shown) << host.output();
    ASSERT_TRUE(desktop.startWindow(shown->xDisplay, shown->authFile)) << desktop.error();

    auto asking = client({"--seconds", "4", "--menus", "--menu-search", "cafe", "--menu-choose", "File>Export>PDF"});
    ASSERT_EQ(asking->wait(30), 0) << asking->output() << host.output();
    const std::string out = asking->output();
    for (const char* line : {"menus of \"Menu Test\"", "menu [0] \"File\" >", "menu [0,0] \"New\" shortcut \u2303N",
                             "menu [0,1] \"Save As\u2026\" shortcut \u2303\u21E7S", "menu [0,2] ----",
                             "menu [1,0] \"Word Wrap\" mark \u2713", "menu [1,1] \"Zoom In\" disabled",
                             "menu search in \"Menu Test\": 1 found",
                             "menu [0,3,0] \"Caf\u00E9 Export\" in \"File \u203A Export\"",
                             "menu chose [0,3,1] \"PDF\""})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(desktop.nextLine(5000ms), "CHOSEN PDF");
    unsetenv("TESSARY_DISPLAY_REGISTRY");
}

}  // namespace
