#include "Platform/Display/Cursor.hpp"

#include "Platform/Display/DisplayX11.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace platform {

struct XFixesCursorSource::State {
    ::Display* display = nullptr;
    int eventBase = 0;
    int scale = 1;
    std::int32_t seed = 0;
};

std::unique_ptr<XFixesCursorSource> XFixesCursorSource::open(const std::string& displayName,
                                                             const std::string& authFile, int scale) {
    ::Display* display = x11::open(displayName, authFile);
    if (!display) return nullptr;
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
        x11::close(display);
        return nullptr;
    }
    int major = 4, minor = 0;
    XFixesQueryVersion(display, &major, &minor);
    auto state = std::make_unique<State>();
    state->display = display;
    state->eventBase = eventBase;
    state->scale = scale < 1 ? 1 : scale;
    // Each cursor change sends a notice with the new cursor's serial, so the
    // seed is read from the event queue without a round trip.
    XFixesSelectCursorInput(display, DefaultRootWindow(display), XFixesDisplayCursorNotifyMask);
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
        state->seed = static_cast<std::int32_t>(image->cursor_serial);
        XFree(image);
    }
    return std::unique_ptr<XFixesCursorSource>(new XFixesCursorSource(std::move(state)));
}

XFixesCursorSource::XFixesCursorSource(std::unique_ptr<State> state) : state_(std::move(state)) {}

XFixesCursorSource::~XFixesCursorSource() { x11::close(state_->display); }

std::optional<std::int32_t> XFixesCursorSource::seed() {
    State& s = *state_;
    if (x11::brokenConnection(s.display)) return s.seed;
    while (XPending(s.display) > 0) {
        XEvent event;
        XNextEvent(s.display, &event);
        if (event.type == s.eventBase + XFixesCursorNotify)
            s.seed = static_cast<std::int32_t>(reinterpret_cast<XFixesCursorNotifyEvent&>(event).cursor_serial);
    }
    return s.seed;
}

std::optional<CursorImage> XFixesCursorSource::current() {
    State& s = *state_;
    if (x11::brokenConnection(s.display)) return std::nullopt;
    XFixesCursorImage* raw = XFixesGetCursorImage(s.display);
    if (!raw) return std::nullopt;
    std::unique_ptr<XFixesCursorImage, int (*)(void*)> image(raw, XFree);
    CursorImage out;
    out.width = image->width;
    out.height = image->height;
    out.hotX = image->xhot;
    out.hotY = image->yhot;
    out.scale = s.scale;
    // The sizes come from another program: copy only what they plainly cover.
    if (out.width > 0 && out.height > 0 && out.width <= 4096 && out.height <= 4096 && image->pixels) {
        const std::size_t count = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
        out.argb.resize(count);
        for (std::size_t i = 0; i < count; ++i) out.argb[i] = static_cast<std::uint32_t>(image->pixels[i]);
    }
    return out;
}

std::optional<std::int32_t> SimulatedCursorSource::seed() {
    if (!hasSeed_) return std::nullopt;
    return seed_;
}

std::optional<CursorImage> SimulatedCursorSource::current() {
    ++reads_;
    return image_;
}

void SimulatedCursorSource::set(std::optional<CursorImage> image) {
    image_ = std::move(image);
    ++seed_;
}

}  // namespace platform
