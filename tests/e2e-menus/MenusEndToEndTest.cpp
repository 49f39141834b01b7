// The real host and the scripted client with a GTK window on the session's
// virtual display, read through a private accessibility bus the test starts:
// its menus listed, searched and chosen, a click into its text field
// announced with the caret's place, its window listed, its text drawn at the
// display's scale; at 1x and at 2x. And an app on another display is never
// the session's front app.

#include "Platform/Display/DisplayRegistry.hpp"
#include "tests/support/AccessibleDesktop.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using tessary_test::HostProcess;
using namespace std::chrono_literals;

// The client's screen: square, so that both plans keep its size in pixels.
constexpr int clientSide = 1024;

std::optional<platform::DisplayDescription> waitForDisplay(double seconds, std::optional<std::uint32_t> besides = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto id : platform::DisplayRegistry::online())
            if (auto shown = platform::DisplayRegistry::describe(id);
                shown && !shown->xDisplay.empty() && shown->id != besides)
                return shown;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The luma plane of the last picture of an HEVC byte stream of side x side.
std::optional<std::vector<std::uint8_t>> lastLuma(const std::filesystem::path& video, const tessary_test::ScratchFolder& folder) {
    const auto raw = folder / "video.gray";
    const std::string command = "ffmpeg -nostdin -v error -y -f hevc -i '" + video.string() +
                                "' -pix_fmt gray -f rawvideo '" + raw.string() + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t frame = static_cast<std::size_t>(clientSide) * clientSide;
    if (all.size() < frame) return std::nullopt;
    const auto last = all.begin() + static_cast<std::ptrdiff_t>((all.size() / frame - 1) * frame);
    return std::vector<std::uint8_t>(last, last + static_cast<std::ptrdiff_t>(frame));
}

// The rows of the box (picture pixels) holding a dark pixel: the height of
// the letters drawn there.
int darkRows(const std::vector<std::uint8_t>& luma, const platform::Rect& box) {
    int rows = 0;
    for (int y = std::max(0, static_cast<int>(box.y)); y < std::min(clientSide, static_cast<int>(box.maxY())); ++y)
        for (int x = std::max(0, static_cast<int>(box.x)); x < std::min(clientSide, static_cast<int>(box.maxX())); ++x)
            if (luma[static_cast<std::size_t>(y) * clientSide + static_cast<std::size_t>(x)] < 96) {
                ++rows;
                break;
            }
    return rows;
}

// A paired host with a private registry, and the scripted client.
class SessionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop_.missing().empty()) GTEST_SKIP() << "not installed: " << desktop_.missing();
        ASSERT_EQ(desktop_.error(), "");
        registry_ = folder_ / "displays";
        std::filesystem::create_directories(registry_);
        setenv("TESSARY_DISPLAY_REGISTRY", registry_.c_str(), 1);
        unsetenv("TESSARY_DISPLAY_BACKEND");
        port_ = tessary_test::freeUdpPort();
        const auto store = (folder_ / "store").string();
        host_.emplace(std::vector<std::string>{"--store-dir", store, "--port", port_}, home(),
                      std::map<std::string, std::string>{{"TESSARY_DISPLAY_REGISTRY", registry_.string()}});
        ASSERT_TRUE(host_->waitForOutput("listening on UDP " + port_, 20)) << host_->output();
        std::string said;
        const auto link = tessary_test::pairingLink(store, home(), &said);
        ASSERT_TRUE(link) << said;
        link_ = *link;
    }
    void TearDown() override { unsetenv("TESSARY_DISPLAY_REGISTRY"); }

    std::unique_ptr<HostProcess> client(std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port_, "--keys", (folder_ / "keys").string(),
                                              "--fps", "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<HostProcess>(arguments, home(), std::map<std::string, std::string>{},
                                             tessary_test::hostExecutable().parent_path() / "tessary-test-client");
    }
    std::filesystem::path home() const { return folder_ / "home"; }

    tessary_test::AccessibleDesktop desktop_;
    tessary_test::ScratchFolder folder_;
    std::filesystem::path registry_;
    std::string port_, link_;
    std::optional<HostProcess> host_;
};

// The display's scale: 1 (one pixel a point) or 2.
class SessionAtScale : public SessionEndToEnd, public ::testing::WithParamInterface<int> {};

std::string fraction(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST_P(SessionAtScale, MenusFocusWindowsAndTextFollowTheDisplaysPoints) {
    const int scale = GetParam();
    const std::vector<std::string> screen = {"--size", std::to_string(clientSide) + "x" + std::to_string(clientSide),
                                             "--scale", scale == 1 ? "1" : "20"};
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), screen.begin(), screen.end());
        return client(extra);
    };
    // The first client makes the session and its display; the window opens
    // there; the same client coming back acts once it sees the picture.
    auto first = with({"--link", link_, "--seconds", "25"});
    ASSERT_TRUE(host_->waitForOutput("capture started", 30)) << host_->output();
    const auto shown = waitForDisplay(10);
    ASSERT_TRUE(shown) << host_->output();
    ASSERT_EQ(shown->backingScale, scale) << host_->output();
    ASSERT_EQ(shown->pixelWidth, clientSide);
    ASSERT_TRUE(desktop_.startWindow(shown->xDisplay, shown->authFile, scale)) << desktop_.error();
    // The first display lies at the origin: the toolkit's units are its points.
    const double points = shown->pointWidth;
    const platform::Rect& entry = desktop_.entry;
    const double clickX = (entry.x + entry.width / 2) / points, clickY = (entry.y + entry.height / 2) / points;

    // The click waits for the menus: an item pressed meanwhile may take the focus.
    const auto video = folder_ / "video.bin";
    auto asking = with({"--seconds", "5", "--menus", "--menu-search", "cafe", "--menu-choose", "File>Export>PDF",
                        "--windows", "--input-delay", "1.5", "--click", fraction(clickX) + "," + fraction(clickY),
                        "--video-out", video.string()});
    ASSERT_EQ(asking->wait(30), 0) << asking->output() << host_->output();
    const std::string out = asking->output();
    for (const char* line : {"menus of \"Menu Test\"", "menu [0] \"File\" >", "menu [0,0] \"New\" shortcut \u2303N",
                             "menu [0,1] \"Save As\u2026\" shortcut \u2303\u21E7S", "menu [0,2] ----",
                             "menu [1,0] \"Word Wrap\" mark \u2713", "menu [1,1] \"Zoom In\" disabled",
                             "menu search in \"Menu Test\": 1 found",
                             "menu [0,3,0] \"Caf\u00E9 Export\" in \"File \u203A Export\"",
                             "menu chose [0,3,1] \"PDF\"", "text field entered"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(desktop_.nextLine(5000ms), "CHOSEN PDF");

    // The caret's hint lies in the entry, as fractions of the display.
    std::smatch hint;
    std::optional<std::pair<double, double>> lastHint;
    for (auto at = out.cbegin(); std::regex_search(at, out.cend(), hint, std::regex(R"(focus hint (\S+) (\S+))"));
         at = hint.suffix().first)
        lastHint = std::pair{std::stod(hint[1]), std::stod(hint[2])};
    ASSERT_TRUE(lastHint) << out;
    EXPECT_GE(lastHint->first * points, entry.x - 2) << out;
    EXPECT_LE(lastHint->first * points, entry.maxX() + 2) << out;
    EXPECT_GE(lastHint->second * points, entry.y - 2) << out;
    EXPECT_LE(lastHint->second * points, entry.maxY() + 2) << out;

    // The window is listed in points: about as wide as its contents.
    std::smatch window;
    ASSERT_TRUE(std::regex_search(out, window, std::regex(R"(window \d+ "[^"]*" "Menu Test" (\d+)x(\d+))"))) << out;
    EXPECT_GE(std::stod(window[1]), desktop_.label.width) << out;
    EXPECT_LE(std::stod(window[1]), desktop_.label.width + 40) << out;

    // Its letters are drawn at the display's scale: twice as many pixels
    // high at 2x, where the picture has as many pixels as the display.
    const auto luma = lastLuma(video, folder_);
    ASSERT_TRUE(luma) << out;
    const platform::Rect& label = desktop_.label;
    const int drawn = darkRows(*luma, {label.x * scale, label.y * scale, label.width * scale, label.height * scale});
    ASSERT_GT(desktop_.inkHeight, 4);
    EXPECT_NEAR(drawn, desktop_.inkHeight * scale, 1 + 0.15 * desktop_.inkHeight * scale)
        << "letters " << desktop_.inkHeight << " high in the toolkit's units";
    first->wait(30);
}

INSTANTIATE_TEST_SUITE_P(Scales, SessionAtScale, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "x"; });

// The app lives on the second display; the first has no window in front:
// its client is told that no app is in front, and never sees the other's menus.
TEST_F(SessionEndToEnd, AnAppOnAnotherDisplayIsNeverTheSessionsFrontApp) {
    auto first = client({"--link", link_, "--seconds", "20", "--size", "640x360"});
    ASSERT_TRUE(host_->waitForOutput("capture started", 30)) << host_->output();
    const auto shown = waitForDisplay(10);
    ASSERT_TRUE(shown) << host_->output();
    auto second = client({"--second-display", "--seconds", "20", "--size", "640x360"});
    ASSERT_TRUE(host_->waitForOutput("second display: put right of the first, as last time", 30)) << host_->output();
    const auto secondShown = waitForDisplay(5, shown->id);
    ASSERT_TRUE(secondShown);
    ASSERT_TRUE(desktop_.startWindow(secondShown->xDisplay, secondShown->authFile, secondShown->backingScale))
        << desktop_.error();

    auto asking = client({"--seconds", "3", "--size", "640x360", "--menus", "--menu-search", "cafe"});
    ASSERT_EQ(asking->wait(30), 0) << asking->output() << host_->output();
    const std::string out = asking->output();
    EXPECT_NE(out.find("menu problem: No app is in front on the Mac."), std::string::npos) << out;
    EXPECT_EQ(out.find("Menu Test"), std::string::npos) << out;
    second->wait(30);
    first->wait(30);
}

}  // namespace
