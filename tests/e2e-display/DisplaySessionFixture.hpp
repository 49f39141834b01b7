#pragma once

// The real host giving a client its own virtual display, seen from the test
// through Xlib on that display's X server; and what the client received,
// decoded by ffmpeg.

#include <gtest/gtest.h>

#include "Platform/Display/DisplayRegistry.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

// Xlib's macros after every C++ header they would clash with.
#include "Platform/Display/DisplayX11.hpp"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessary_test {

inline constexpr int pictureWidth = 640;
inline constexpr int pictureHeight = 360;

inline std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last picture of the client's HEVC byte stream as 4:2:0 planes (luma,
// then a quarter each of Cb and Cr), at the fixture's picture size.
inline std::optional<std::vector<std::uint8_t>> lastPicture(const std::filesystem::path& video, const ScratchFolder& folder) {
    const auto raw = folder / "video.yuv";
    const std::string command = "ffmpeg -nostdin -v error -y -f hevc -i '" + video.string() +
                                "' -pix_fmt yuv420p -f rawvideo '" + raw.string() + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    const auto pictures = readAll(raw);
    const std::size_t luma = pictureWidth * pictureHeight, frame = luma + 2 * (luma / 4);
    if (pictures.size() < frame) return std::nullopt;
    const std::size_t last = (pictures.size() / frame - 1) * frame;
    return std::vector<std::uint8_t>(pictures.begin() + static_cast<std::ptrdiff_t>(last),
                                     pictures.begin() + static_cast<std::ptrdiff_t>(last + frame));
}

struct Chroma {
    double u = 0;
    double v = 0;
};

// The colour of the last decoded picture, averaged over its chroma planes.
inline std::optional<Chroma> lastPictureChroma(const std::filesystem::path& video, const ScratchFolder& folder) {
    const auto picture = lastPicture(video, folder);
    if (!picture) return std::nullopt;
    const std::size_t luma = pictureWidth * pictureHeight, quarter = luma / 4;
    Chroma chroma;
    for (std::size_t i = 0; i < quarter; ++i) {
        chroma.u += (*picture)[luma + i];
        chroma.v += (*picture)[luma + quarter + i];
    }
    chroma.u /= static_cast<double>(quarter);
    chroma.v /= static_cast<double>(quarter);
    return chroma;
}

// The first display of this test's registry that an X server shows, other
// than `besides`.
inline std::optional<platform::DisplayDescription> waitForDisplay(double seconds,
                                                                  std::optional<std::uint32_t> besides = std::nullopt) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto id : platform::DisplayRegistry::online())
            if (auto shown = platform::DisplayRegistry::describe(id);
                shown && !shown->xDisplay.empty() && shown->id != besides)
                return shown;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

class DisplaySessionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        registry_ = folder_ / "displays";
        std::filesystem::create_directories(registry_);
        setenv("TESSARY_DISPLAY_REGISTRY", registry_.c_str(), 1);
        unsetenv("TESSARY_DISPLAY_BACKEND");
    }
    void TearDown() override {
        if (x_) platform::x11::close(x_);
        unsetenv("TESSARY_DISPLAY_REGISTRY");
    }

    // Starts the host on `port` with these settings besides the registry,
    // pairs, and returns the pairing link.
    std::string startHost(const std::string& port, std::map<std::string, std::string> environment = {}) {
        const auto store = (folder_ / "store").string();
        environment["TESSARY_DISPLAY_REGISTRY"] = registry_.string();
        host_.emplace(std::vector<std::string>{"--store-dir", store, "--port", port}, home(), environment);
        EXPECT_TRUE(host_->waitForOutput("listening on UDP " + port, 20)) << host_->output();
        std::string said;
        const auto link = pairingLink(store, home(), &said);
        EXPECT_TRUE(link) << said;
        return link.value_or("");
    }

    std::unique_ptr<HostProcess> client(const std::string& port, std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port, "--keys", (folder_ / "keys").string(),
                                              "--size", std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight),
                                              "--fps", "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<HostProcess>(arguments, home(), std::map<std::string, std::string>{},
                                             hostExecutable().parent_path() / "tessary-test-client");
    }

    // Opens the session's display once the host says its capture runs.
    std::optional<platform::DisplayDescription> openSessionDisplay() {
        EXPECT_TRUE(host_->waitForOutput("capture started", 30)) << host_->output();
        auto shown = waitForDisplay(10);
        if (!shown) return std::nullopt;
        x_ = platform::x11::open(shown->xDisplay, shown->authFile);
        if (!x_) return std::nullopt;
        return shown;
    }

    std::filesystem::path home() const { return folder_ / "home"; }

    ScratchFolder folder_;
    std::filesystem::path registry_;
    std::optional<HostProcess> host_;
    ::Display* x_ = nullptr;
};

}  // namespace tessary_test
