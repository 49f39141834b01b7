// The real host giving a client its own virtual display: what the test draws
// on that display reaches the client's video, and the client's pointer and
// typing reach that display.

#include <gtest/gtest.h>

#include "Platform/DisplayRegistry.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

// Xlib's macros after every C++ header they would clash with.
#include "Platform/DisplayX11.hpp"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using tessary_test::HostProcess;
using Bytes = std::vector<std::uint8_t>;

constexpr int pictureWidth = 640;
constexpr int pictureHeight = 360;

Bytes readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Chroma {
    double u = 0;
    double v = 0;
};

// The colour of the last decoded picture, averaged over its chroma planes.
std::optional<Chroma> lastPictureChroma(const std::filesystem::path& video, const tessary_test::ScratchFolder& folder) {
    // The client writes what it received as an HEVC byte stream.
    const auto raw = folder / "video.yuv";
    const std::string command = "ffmpeg -nostdin -v error -y -f hevc -i '" + video.string() +
                                "' -pix_fmt yuv420p -f rawvideo '" + raw.string() + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    const Bytes pictures = readAll(raw);
    const std::size_t luma = pictureWidth * pictureHeight, quarter = luma / 4, frame = luma + 2 * quarter;
    if (pictures.size() < frame) return std::nullopt;
    const std::size_t last = (pictures.size() / frame - 1) * frame;
    Chroma chroma;
    for (std::size_t i = 0; i < quarter; ++i) {
        chroma.u += pictures[last + luma + i];
        chroma.v += pictures[last + luma + quarter + i];
    }
    chroma.u /= static_cast<double>(quarter);
    chroma.v /= static_cast<double>(quarter);
    return chroma;
}

// The session's display as the registry of this test's host lists it.
std::optional<platform::DisplayDescription> waitForDisplay(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto id : platform::DisplayRegistry::online())
            if (auto shown = platform::DisplayRegistry::describe(id); shown && !shown->xDisplay.empty()) return shown;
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

    // Starts the host on `port`, pairs, and returns the pairing link.
    std::string startHost(const std::string& port) {
        const auto store = (folder_ / "store").string();
        host_.emplace(std::vector<std::string>{"--store-dir", store, "--port", port}, home(),
                      std::map<std::string, std::string>{{"TESSARY_DISPLAY_REGISTRY", registry_.string()}});
        EXPECT_TRUE(host_->waitForOutput("listening on UDP " + port, 20)) << host_->output();
        const std::string link = tessary_test::openPairing(store, home());
        EXPECT_FALSE(link.empty()) << "no pairing link";
        return link;
    }

    std::unique_ptr<HostProcess> client(const std::string& port, std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port, "--keys", (folder_ / "keys").string(),
                                              "--size", std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight),
                                              "--fps", "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<HostProcess>(arguments, home(), std::map<std::string, std::string>{},
                                             tessary_test::hostExecutable().parent_path() / "tessary-test-client");
    }

    // Opens the session's display once the host says its capture runs.
    std::optional<platform::DisplayDescription> openSessionDisplay() {
        EXPECT_TRUE(host_->waitForOutput("capture started", 30)) << host_->output();
        auto shown = waitForDisplay(10);
        if (!shown) return std::nullopt;
        x_ = platform::x11::open(shown->xDisplay, shown->authFile);
        if (!x_) return std::nullopt;
        // The display's desktop (its window manager) is up before the test
        // draws and sets the focus, which a window manager that starts later
        // would take back.
        const Atom check = XInternAtom(x_, "_NET_SUPPORTING_WM_CHECK", False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(x_, DefaultRootWindow(x_), check, 0, 1, False, AnyPropertyType, &type, &format, &count,
                               &after, &data);
            if (data) XFree(data);
            if (count > 0 || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return shown;
    }

    std::filesystem::path home() const { return folder_ / "home"; }

    tessary_test::ScratchFolder folder_;
    std::filesystem::path registry_;
    std::optional<HostProcess> host_;
    ::Display* x_ = nullptr;
};

TEST_F(DisplaySessionEndToEnd, WhatIsDrawnOnTheDisplayReachesTheClient) {
    const std::string port = tessary_test::freeUdpPort();
    const std::string link = startHost(port);
    const auto video = folder_ / "video.bin";
    auto watcher = client(port, {"--link", link, "--seconds", "6", "--video-out", video.string()});
    const auto shown = openSessionDisplay();
    ASSERT_TRUE(shown) << host_->output();

    // Pure red over the whole display: strongly red chroma in the picture.
    const Window cover = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, static_cast<unsigned>(shown->pixelWidth),
                                             static_cast<unsigned>(shown->pixelHeight), 0, 0, 0xFF0000);
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    XChangeWindowAttributes(x_, cover, CWOverrideRedirect, &attributes);
    XMapRaised(x_, cover);
    XSync(x_, False);

    ASSERT_EQ(watcher->wait(30), 0) << watcher->output();
    // The display's key labels, sent three times.
    EXPECT_NE(watcher->output().find(" keyLabels=3"), std::string::npos) << watcher->output();
    ASSERT_TRUE(host_->waitForOutput("session stopped", 15)) << host_->output();
    const std::string said = host_->output();
    EXPECT_NE(said.find("virtual display " + std::to_string(shown->id) + ": "), std::string::npos) << said;
    EXPECT_NE(said.find("virtual display " + std::to_string(shown->id) + " removed"), std::string::npos) << said;

    const auto chroma = lastPictureChroma(video, folder_);
    ASSERT_TRUE(chroma) << watcher->output();
    EXPECT_GT(chroma->v, 200) << "u " << chroma->u;
    EXPECT_LT(chroma->u, 110) << "v " << chroma->v;

    // The display went with the session.
    EXPECT_TRUE(platform::DisplayRegistry::online().empty());
}

TEST_F(DisplaySessionEndToEnd, ClientPointerAndTypingReachTheDisplay) {
    const std::string port = tessary_test::freeUdpPort();
    const std::string link = startHost(port);
    // A fresh session: the pointer is sent once the first picture is there,
    // when the session's injector exists.
    auto first = client(port, {"--link", link, "--seconds", "8", "--point", "0.75,0.25"});
    const auto shown = openSessionDisplay();
    ASSERT_TRUE(shown) << host_->output();
    ASSERT_TRUE(first->waitForOutput("input sent after the first picture", 15)) << first->output();
    const auto pointer = [&] {
        Window root, child;
        int rootX = 0, rootY = 0, windowX, windowY;
        unsigned mask;
        XQueryPointer(x_, DefaultRootWindow(x_), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
        return std::pair{rootX, rootY};
    };
    const auto near = [&](double x, double y) {
        const auto [atX, atY] = pointer();
        return std::abs(atX - x * shown->pixelWidth) <= 1.0 && std::abs(atY - y * shown->pixelHeight) <= 1.0;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!near(0.75, 0.25) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(near(0.75, 0.25)) << pointer().first << "," << pointer().second << "\n" << host_->output();

    // A window that has the focus and records what is typed into it.
    const Window recorder = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 200, 100, 0, 0, 0xFFFFFF);
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    XChangeWindowAttributes(x_, recorder, CWOverrideRedirect, &attributes);
    XSelectInput(x_, recorder, KeyPressMask | ExposureMask);
    XMapRaised(x_, recorder);
    XSync(x_, False);
    XSetInputFocus(x_, recorder, RevertToParent, CurrentTime);
    XSync(x_, False);

    // The same device comes back into the running session and types.
    ASSERT_TRUE(host_->waitForOutput("input: the client's input goes to X display " + shown->xDisplay, 10))
        << host_->output();
    auto second = client(port, {"--seconds", "4", "--point", "0.25,0.5", "--type", "tessary"});

    // Read back while the session (and so its display) still runs.
    std::string typed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (typed.size() < 7 && std::chrono::steady_clock::now() < deadline) {
        while (XPending(x_) > 0) {
            XEvent event;
            XNextEvent(x_, &event);
            if (event.type != KeyPress) continue;
            char text[8] = {};
            KeySym symbol;
            const int n = XLookupString(&event.xkey, text, sizeof text, &symbol, nullptr);
            typed.append(text, static_cast<std::size_t>(std::max(n, 0)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(typed, "tessary") << host_->output();

    EXPECT_TRUE(near(0.25, 0.5)) << pointer().first << "," << pointer().second;

    ASSERT_EQ(second->wait(30), 0) << second->output();
    first->wait(15);
    EXPECT_TRUE(host_->waitForOutput("session stopped", 15)) << host_->output();
}

}  // namespace
