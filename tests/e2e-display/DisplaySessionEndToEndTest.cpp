// The real host giving a client its own virtual display: what the test draws
// on that display reaches the client's video, and the client's pointer and
// typing reach that display.

#include "tests/e2e-display/DisplaySessionFixture.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace {

using tessary_test::DisplaySessionEndToEnd;
using tessary_test::pictureHeight;
using tessary_test::pictureWidth;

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

    const auto chroma = tessary_test::lastPictureChroma(video, folder_);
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
