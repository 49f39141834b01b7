#pragma once

// A window of the test's own over an X screen, with the pointer inside it and
// a pixmap cursor of a known picture: its left half red, its right half blue,
// 16 × 16 pixels, hot spot (3, 5). Header-only, for tests that link Xlib.

#include <X11/Xlib.h>

#include <vector>

namespace tessary_test {

class CursorWindow {
public:
    static constexpr int side = 16;
    static constexpr int hotX = 3;
    static constexpr int hotY = 5;

    // Over the top-left `width` × `height` of the screen of `x` (which the
    // caller keeps open), above everything, in `background`.
    CursorWindow(::Display* x, int width, int height, unsigned long background) : x_(x) {
        window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, background);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        XChangeWindowAttributes(x_, window_, CWOverrideRedirect, &attributes);
        XMapRaised(x_, window_);
        XSync(x_, False);
        XWarpPointer(x_, None, window_, 0, 0, 0, 0, width / 2, height / 2);
        XSync(x_, False);
    }
    ~CursorWindow() {
        for (const Cursor c : cursors_) XFreeCursor(x_, c);
        XDestroyWindow(x_, window_);
        XSync(x_, False);
    }
    CursorWindow(const CursorWindow&) = delete;
    CursorWindow& operator=(const CursorWindow&) = delete;

    // A new cursor of the known picture (each call a new one, so a new serial).
    void setPixmapCursor() {
        unsigned char source[side * side / 8] = {}, mask[side * side / 8];
        for (int row = 0; row < side; ++row) source[row * 2] = 0xFF;  // x 0..7 of each row
        for (auto& byte : mask) byte = 0xFF;
        const Window root = DefaultRootWindow(x_);
        Pixmap sourceMap = XCreateBitmapFromData(x_, root, reinterpret_cast<char*>(source), side, side);
        Pixmap maskMap = XCreateBitmapFromData(x_, root, reinterpret_cast<char*>(mask), side, side);
        XColor red{}, blue{};
        red.red = 0xFFFF;
        blue.blue = 0xFFFF;
        red.flags = blue.flags = DoRed | DoGreen | DoBlue;
        const Cursor made = XCreatePixmapCursor(x_, sourceMap, maskMap, &red, &blue, hotX, hotY);
        XFreePixmap(x_, sourceMap);
        XFreePixmap(x_, maskMap);
        cursors_.push_back(made);
        XDefineCursor(x_, window_, made);
        XSync(x_, False);
    }

    // Whether straight RGBA `pixels` of a picture drawn at `scale` pixels per
    // cursor pixel show the known picture; the first mismatch in `where`.
    template <typename Pixels>
    static bool showsKnownPicture(const Pixels& pixels, int width, int height, int scale, int& whereX, int& whereY) {
        if (width != side * scale || height != side * scale) return false;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
                const bool left = x < side * scale / 2;
                if (p[0] != (left ? 255 : 0) || p[1] != 0 || p[2] != (left ? 0 : 255) || p[3] != 255) {
                    whereX = x;
                    whereY = y;
                    return false;
                }
            }
        return true;
    }

private:
    ::Display* x_;
    Window window_ = 0;
    std::vector<Cursor> cursors_;
};

}  // namespace tessary_test
