// A small X program for the desktop tests: one window of a class, title, size
// and colour given on the command line, painted in that colour, with the
// properties a desktop app sets (_NET_WM_PID, WM_CLASS, _NET_WM_NAME).
// With a RECORD file, what is typed into the window is appended to it as
// text, and each press of a pointer button as "[click]".
//
//   test-desktop-app CLASS TITLE WIDTHxHEIGHT RRGGBB [OPACITY [RECORD]]
//
// It runs until it is ended or its X server goes.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s CLASS TITLE WIDTHxHEIGHT RRGGBB [OPACITY [RECORD]]\n", argv[0]);
        return 2;
    }
    unsigned width = 0, height = 0;
    if (std::sscanf(argv[3], "%ux%u", &width, &height) != 2) return 2;
    const unsigned long colour = std::strtoul(argv[4], nullptr, 16);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const Window root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, 0, 0, width, height, 0, 0, colour);

    std::string instance = argv[1];
    for (auto& c : instance) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    XClassHint hint{instance.data(), argv[1]};
    XSetClassHint(display, window, &hint);
    XStoreName(display, window, argv[2]);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<unsigned char*>(argv[2]), static_cast<int>(std::strlen(argv[2])));
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (argc > 5) {
        const long opacity = static_cast<long>(std::strtod(argv[5], nullptr) * 4294967295.0);
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&opacity), 1);
    }
    FILE* record = argc > 6 ? std::fopen(argv[6], "a") : nullptr;
    XSelectInput(display, window,
                 ExposureMask | StructureNotifyMask | (record ? KeyPressMask | ButtonPressMask : NoEventMask));
    XMapWindow(display, window);
    XFlush(display);

    const GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, colour);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);  // a server that goes ends us
        if (record && event.type == KeyPress) {
            char text[16];
            const int length = XLookupString(&event.xkey, text, sizeof text, nullptr, nullptr);
            std::fwrite(text, 1, static_cast<std::size_t>(length > 0 ? length : 0), record);
            std::fflush(record);
        } else if (record && event.type == ButtonPress) {
            std::fputs("[click]", record);
            std::fflush(record);
        }
        if (event.type == Expose || event.type == ConfigureNotify || event.type == MapNotify) {
            XWindowAttributes a{};
            XGetWindowAttributes(display, window, &a);
            XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
            XFlush(display);
        }
    }
}
