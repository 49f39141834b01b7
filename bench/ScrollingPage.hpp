#pragma once

// Moving content for the pipeline benchmark: a window over a display's whole
// X screen showing a long page (lines of glyph-like text, headings, pictures)
// that scrolls by a few pixels every period, as a page being read does. The
// page is drawn once into a pixmap; each step is one copy inside the X server,
// so the drawing thread itself costs almost nothing, and what it costs is
// counted (cpuSeconds) so a measurement can leave it out.

#include "Platform/Display/DisplayRegistry.hpp"

// Xlib's macros after every C++ header they would clash with.
#include "Platform/Display/DisplayX11.hpp"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace tessary_bench {

class ScrollingPage {
public:
    // Nothing when the display has no X server this process can reach.
    static std::unique_ptr<ScrollingPage> start(std::uint32_t displayID, int step, std::chrono::microseconds period) {
        const auto shown = platform::DisplayRegistry::describe(displayID);
        if (!shown || shown->xDisplay.empty()) return nullptr;
        std::unique_ptr<ScrollingPage> page(new ScrollingPage());
        page->x_ = platform::x11::open(shown->xDisplay, shown->authFile);
        if (!page->x_ || !page->draw()) return nullptr;
        page->thread_ = std::thread([raw = page.get(), step, period] { raw->run(step, period); });
        return page;
    }

    ~ScrollingPage() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (!x_) return;
        if (gc_) XFreeGC(x_, gc_);
        if (pixmap_ != None) XFreePixmap(x_, pixmap_);
        if (window_ != None) XDestroyWindow(x_, window_);
        XSync(x_, False);
        platform::x11::close(x_);
    }
    ScrollingPage(const ScrollingPage&) = delete;
    ScrollingPage& operator=(const ScrollingPage&) = delete;

    std::int64_t steps() const { return steps_.load(); }
    // CPU time of the drawing thread so far.
    double cpuSeconds() const { return cpuSeconds_.load(); }

private:
    ScrollingPage() = default;

    static std::uint32_t nextRandom(std::uint32_t& seed) {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }

    // The page in BGRX, `pageHeight_` rows and then its first screen again, so
    // that scrolling wraps without a jump.
    std::vector<std::uint32_t> renderPage() const {
        const int rows = pageHeight_ + height_;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width_) * rows, 0xFFFFFFu);
        auto at = [&](int x, int y) -> std::uint32_t& { return pixels[static_cast<std::size_t>(y) * width_ + x]; };
        auto fill = [&](int x0, int y0, int w, int h, std::uint32_t colour) {
            for (int y = std::max(0, y0); y < std::min(pageHeight_, y0 + h); ++y)
                for (int x = std::max(0, x0); x < std::min(width_, x0 + w); ++x) at(x, y) = colour;
        };
        // 64 glyphs of 7x11: stems, bars and dots, like letters at a glance.
        std::uint32_t seed = 12345;
        std::vector<std::uint16_t> glyphs(64 * 11);
        for (int g = 0; g < 64; ++g) {
            std::uint16_t rows11[11] = {};
            const int stems = 1 + static_cast<int>(nextRandom(seed) % 2);
            for (int s = 0; s < stems; ++s) {
                const int column = static_cast<int>(nextRandom(seed) % 7);
                const int top = static_cast<int>(nextRandom(seed) % 4);
                for (int r = top; r < 11; ++r) rows11[r] |= static_cast<std::uint16_t>(1u << column);
            }
            for (int b = 0; b < 2; ++b) {
                const int row = 3 + static_cast<int>(nextRandom(seed) % 8);
                rows11[row] |= 0x7F;
            }
            for (int r = 0; r < 11; ++r) glyphs[static_cast<std::size_t>(g) * 11 + r] = rows11[r];
        }
        const int margin = width_ / 12, lineHeight = 18, cell = 9;
        int y = 40, line = 0;
        while (y + 240 < pageHeight_) {
            if (line % 40 == 39) {
                // A picture: a smooth gradient with a little grain.
                const int w = std::min(width_ - 2 * margin, 480), h = 220;
                for (int row = 0; row < h; ++row)
                    for (int column = 0; column < w; ++column) {
                        const std::uint32_t grain = nextRandom(seed) % 24;
                        const std::uint32_t r = (row * 255 / h + grain) & 0xFF, g = (column * 255 / w) & 0xFF,
                                            b = (160 + grain) & 0xFF;
                        at(margin + column, y + row) = (r << 16) | (g << 8) | b;
                    }
                y += h + lineHeight;
                ++line;
                continue;
            }
            const bool heading = line % 15 == 0;
            const std::uint32_t ink = heading ? 0x1A4A8Au : 0x202020u;
            const int end = margin + static_cast<int>((width_ - 2 * margin) * (heading ? 0.4 : 0.75 + (nextRandom(seed) % 25) / 100.0));
            int x = margin;
            while (x + cell * 3 < end) {
                const int letters = 2 + static_cast<int>(nextRandom(seed) % 8);
                for (int l = 0; l < letters && x + cell < end; ++l, x += cell) {
                    const std::size_t glyph = nextRandom(seed) % 64;
                    for (int r = 0; r < 11; ++r)
                        for (int c = 0; c < 7; ++c)
                            if (glyphs[glyph * 11 + r] & (1u << c)) {
                                at(x + c, y + r) = ink;
                                if (heading) at(x + c + 1, y + r) = ink;
                            }
                }
                x += cell;
            }
            y += lineHeight + (line % 6 == 5 ? lineHeight : 0);
            ++line;
        }
        fill(0, 0, width_, 24, 0xE8E8E8u);  // a toolbar strip at the top of the page
        std::memcpy(&at(0, pageHeight_), &at(0, 0), static_cast<std::size_t>(width_) * height_ * 4);
        return pixels;
    }

    bool draw() {
        const int screen = DefaultScreen(x_);
        width_ = DisplayWidth(x_, screen);
        height_ = DisplayHeight(x_, screen);
        pageHeight_ = 2 * height_;
        window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, static_cast<unsigned>(width_),
                                      static_cast<unsigned>(height_), 0, 0, 0xFFFFFF);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(x_, window_, CWOverrideRedirect, &attributes);
        XMapRaised(x_, window_);
        gc_ = XCreateGC(x_, window_, 0, nullptr);
        const int rows = pageHeight_ + height_;
        pixmap_ = XCreatePixmap(x_, window_, static_cast<unsigned>(width_), static_cast<unsigned>(rows),
                                static_cast<unsigned>(DefaultDepth(x_, screen)));
        auto pixels = renderPage();
        XImage* image = XCreateImage(x_, DefaultVisual(x_, screen), static_cast<unsigned>(DefaultDepth(x_, screen)), ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(width_),
                                     static_cast<unsigned>(rows), 32, width_ * 4);
        if (!image) return false;
        XPutImage(x_, pixmap_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(rows));
        image->data = nullptr;  // the vector owns the pixels
        XDestroyImage(image);
        XCopyArea(x_, pixmap_, window_, gc_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, 0);
        XSync(x_, False);
        return !platform::x11::brokenConnection(x_);
    }

    void run(int step, std::chrono::microseconds period) {
        int offset = 0;
        auto deadline = std::chrono::steady_clock::now();
        while (running_.load()) {
            offset = (offset + step) % pageHeight_;
            XCopyArea(x_, pixmap_, window_, gc_, 0, offset, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, 0);
            // Waits for the server, so steps never pile up in its queue.
            XSync(x_, False);
            ++steps_;
            timespec cpu{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            cpuSeconds_ = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
            deadline += period;
            std::this_thread::sleep_until(deadline);
            if (std::chrono::steady_clock::now() > deadline + 10 * period) deadline = std::chrono::steady_clock::now();
        }
    }

    ::Display* x_ = nullptr;
    Window window_ = None;
    Pixmap pixmap_ = None;
    GC gc_ = nullptr;
    int width_ = 0, height_ = 0, pageHeight_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<std::int64_t> steps_{0};
    std::atomic<double> cpuSeconds_{0};
    std::thread thread_;
};

}  // namespace tessary_bench
