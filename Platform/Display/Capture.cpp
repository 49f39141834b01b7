/*
 * Turns the changing contents of an X display, or of one area of its screen, into NV12 pictures at
 * a capped rate. open() sets up the connection and a shared-memory image; start() adds damage
 * reports and a thread, whose run() waits for a change, has read() fetch and convert the screen,
 * and hands a pooled buffer to the frame handler. The connection has one user at a time: stop()
 * joins the thread before touching it, and readPicture() declines while a thread exists. A pipe
 * wakes the thread when it sleeps without a time limit.
 */
#include "Platform/Display/Capture.hpp"

#include "Platform/Display/DisplayRegistry.hpp"
#include "Platform/Display/DisplayX11.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace platform {

// Room for one luma byte per pixel and a pair of chroma bytes per 2x2 block, with odd sizes
// rounded up: 5x3 takes 15 + 3 * 2 * 2 = 27 bytes.
PixelBuffer::PixelBuffer(int width, int height)
    : width_(width), height_(height),
      bytes_(static_cast<std::size_t>(width) * height + static_cast<std::size_t>((width + 1) / 2) * 2 * ((height + 1) / 2)) {}

// The pool has to be owned by a shared_ptr, because take() gives each buffer a weak reference back
// to it.
std::shared_ptr<PixelBufferPool> PixelBufferPool::make(int width, int height, int count) {
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, count));
}

// Hands out a free buffer, makes one while fewer than count_ exist, or returns null when all are
// in use. A reused buffer still holds its old picture.
std::shared_ptr<PixelBuffer> PixelBufferPool::take() {
    std::unique_lock guard(lock_);
    std::unique_ptr<PixelBuffer> owned;
    if (!free_.empty()) {
        owned = std::move(free_.back());
        free_.pop_back();
    } else if (made_ < count_) {
        // Counted before the lock is dropped for the allocation, so that two callers at once
        // cannot exceed count_.
        ++made_;
        guard.unlock();
        owned = std::make_unique<PixelBuffer>(width_, height_);
    } else {
        return nullptr;
    }
    PixelBuffer* buffer = owned.release();
    // Weak, so a consumer's buffer does not keep the pool alive; one that outlives the pool is
    // simply freed.
    std::weak_ptr<PixelBufferPool> home = weak_from_this();
    return std::shared_ptr<PixelBuffer>(buffer, [home](PixelBuffer* released) {
        std::unique_ptr<PixelBuffer> owned(released);  // freed here unless the pool takes it back
        if (auto pool = home.lock()) {
            std::lock_guard back(pool->lock_);
            pool->free_.push_back(std::move(owned));
        }
    });
}

// Scales the picture to the size of `out` if they differ, then converts it. The caller keeps
// `scratch` between calls, so its memory is reused from one frame to the next.
void convertToNV12(const std::uint8_t* bgrx, int stride, int width, int height, PixelBuffer& out,
                   std::vector<std::uint8_t>& scratch) {
    const std::uint8_t* source = bgrx;
    int sourceStride = stride;
    if (width != out.width() || height != out.height()) {
        scratch.resize(static_cast<std::size_t>(out.width()) * out.height() * 4);
        libyuv::ARGBScale(bgrx, stride, width, height, scratch.data(), out.width() * 4, out.width(), out.height(),
                          libyuv::kFilterBilinear);
        source = scratch.data();
        sourceStride = out.width() * 4;
    }
    libyuv::ARGBToNV12(source, sourceStride, out.luma(), out.lumaStride(), out.chroma(), out.chromaStride(),
                       out.width(), out.height());
}

// Blends a pointer image straight into a converted picture, scaling it as the picture was scaled.
// `left` and `top` are in source pixels and may be negative; parts outside the picture are cut
// off.
void drawCursorOnNV12(const CursorImage& cursor, int left, int top, int sourceWidth, int sourceHeight,
                      PixelBuffer& picture) {
    const std::size_t count = static_cast<std::size_t>(std::max(cursor.width, 0)) * std::max(cursor.height, 0);
    // The pixel count must match the stated size exactly, since sample() indexes by width and
    // height alone.
    if (count == 0 || cursor.argb.size() != count || sourceWidth <= 0 || sourceHeight <= 0) return;
    const double sx = static_cast<double>(picture.width()) / sourceWidth;
    const double sy = static_cast<double>(picture.height()) / sourceHeight;
    // The pointer's area in the picture, widened to whole 2x2 blocks so that
    // the chroma of each block is worked out once from its four pixels.
    const int x0 = std::max(0, static_cast<int>(std::floor(left * sx)) & ~1);
    // Clearing the lowest bit moves an odd start back to its block: a top edge at row 51 begins at
    // row 50.
    const int y0 = std::max(0, static_cast<int>(std::floor(top * sy)) & ~1);
    // One column beyond the edge is harmless, because sample() gives clear pixels outside the
    // pointer.
    const int x1 = std::min(picture.width(), static_cast<int>(std::ceil((left + cursor.width) * sx)) + 1);
    const int y1 = std::min(picture.height(), static_cast<int>(std::ceil((top + cursor.height) * sy)) + 1);
    // The pointer's premultiplied pixel behind a picture pixel, or clear.
    const auto sample = [&](int x, int y) -> std::uint32_t {
        // Maps the centre of a picture pixel back to the source: at half size, x = 10 looks at
        // source column 10.5 / 0.5 = 21, less the pointer's left edge.
        const int cx = static_cast<int>(std::floor((x + 0.5) / sx)) - left;
        const int cy = static_cast<int>(std::floor((y + 0.5) / sy)) - top;
        if (cx < 0 || cy < 0 || cx >= cursor.width || cy >= cursor.height) return 0;
        return cursor.argb[static_cast<std::size_t>(cy) * cursor.width + cx];
    };
    // BT.601 video range, as the conversion writes it; the constant parts
    // of a premultiplied colour are weighed by its alpha.
    for (int by = y0; by < y1; by += 2) {
        for (int bx = x0; bx < x1; bx += 2) {
            int sumA = 0, sumR = 0, sumG = 0, sumB = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = bx + dx, y = by + dy;
                    // In a picture of odd size the last block reaches past the edge.
                    if (x >= picture.width() || y >= picture.height()) continue;
                    const std::uint32_t argb = sample(x, y);
                    const int a = static_cast<int>(argb >> 24);
                    if (a == 0) continue;
                    const int r = static_cast<int>((argb >> 16) & 0xFF), g = static_cast<int>((argb >> 8) & 0xFF),
                              b = static_cast<int>(argb & 0xFF);
                    sumA += a;
                    sumR += r;
                    sumG += g;
                    sumB += b;
                    std::uint8_t& luma = picture.luma()[static_cast<std::size_t>(y) * picture.lumaStride() + x];
                    // The 16 is the video-range black level, scaled by alpha because the colour is
                    // already premultiplied. Opaque white gives 16 + 219 = 235.
                    const int own = (16 * a + 127) / 255 + ((66 * r + 129 * g + 25 * b + 128) >> 8);
                    luma = static_cast<std::uint8_t>(std::clamp(own + (luma * (255 - a) + 127) / 255, 0, 255));
                }
            }
            if (sumA == 0) continue;
            // Divided by four even when some pixels are clear or cut off, so a partly covered
            // block is tinted only partly: two opaque pixels give alpha 510 / 4 = 127, and about
            // half of the old chroma stays.
            const int a = sumA / 4, r = sumR / 4, g = sumG / 4, b = sumB / 4;
            // One chroma row serves two picture rows, and each pair takes two bytes, so the even
            // column bx is also the byte offset of the block's pair.
            std::uint8_t* uv = picture.chroma() + static_cast<std::size_t>(by / 2) * picture.chromaStride() + bx;
            const int cb = (128 * a + 127) / 255 + ((-38 * r - 74 * g + 112 * b + 128) >> 8);
            const int cr = (128 * a + 127) / 255 + ((112 * r - 94 * g - 18 * b + 128) >> 8);
            uv[0] = static_cast<std::uint8_t>(std::clamp(cb + (uv[0] * (255 - a) + 127) / 255, 0, 255));
            uv[1] = static_cast<std::uint8_t>(std::clamp(cr + (uv[1] * (255 - a) + 127) / 255, 0, 255));
        }
    }
}

// ---------------------------------------------------------------------------

struct DisplayCapture::State {
    ::Display* connection = nullptr;
    Window root = 0;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    bool attached = false;
    // Exists only between start() and stop(); 0 means there is nothing to destroy.
    Damage damage = 0;
    // First event number the server assigned to the damage extension; run() needs it to recognise
    // the reports.
    int damageEvent = 0;
    bool hasFixes = false;
    // The part of the root window that is the display: the whole screen of a
    // server of its own, a monitor's area on a shared screen.
    int areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
    bool isPartOfScreen = false;

    ~State() {
        // Requests to the server are skipped on a broken connection; the image and the mapping on
        // this side are released either way.
        if (connection && !x11::brokenConnection(connection)) {
            if (damage) XDamageDestroy(connection, damage);
            if (attached) XShmDetach(connection, &segment);
            XSync(connection, False);
        }
        if (image) XDestroyImage(image);
        if (segment.shmaddr && segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
        x11::close(connection);
    }
};

// Builds everything a read needs but starts no thread. On failure it returns null with `error`
// set, and the State destructor releases whatever had been acquired by then.
std::unique_ptr<DisplayCapture> DisplayCapture::open(std::uint32_t displayID, std::string& error) {
    const auto description = DisplayRegistry::describe(displayID);
    if (!description || description->xDisplay.empty()) {
        error = "the display is not online on an X server";
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->connection = x11::open(description->xDisplay, description->authFile);
    if (!state->connection) {
        error = "the display's X server refused the connection";
        return nullptr;
    }
    ::Display* x = state->connection;
    int errorBase = 0;
    if (!XShmQueryExtension(x) || !XDamageQueryExtension(x, &state->damageEvent, &errorBase)) {
        error = "the display's X server offers no shared-memory reads or damage reports";
        return nullptr;
    }
    state->root = DefaultRootWindow(x);
    int fixesEvent = 0, fixesError = 0;
    state->hasFixes = XFixesQueryExtension(x, &fixesEvent, &fixesError) != 0;
    const int screen = DefaultScreen(x);
    int width = DisplayWidth(x, screen), height = DisplayHeight(x, screen);
    if (description->areaWidth > 0) {
        // The screen may have grown since this connection's setup: ask the root.
        Window root = 0;
        int ignoredX = 0, ignoredY = 0;
        unsigned screenWidth = 0, screenHeight = 0, border = 0, depth = 0;
        XGetGeometry(x, state->root, &root, &ignoredX, &ignoredY, &screenWidth, &screenHeight, &border, &depth);
        const auto& d = *description;
        // An area reaching past the root window would make the server reject the image read. For
        // example, an area at x 1920 that is 1920 wide needs a screen at least 3840 wide.
        if (d.areaX < 0 || d.areaY < 0 || d.areaHeight <= 0 || d.areaX + d.areaWidth > static_cast<int>(screenWidth) ||
            d.areaY + d.areaHeight > static_cast<int>(screenHeight)) {
            error = "the display's area lies outside its X screen";
            return nullptr;
        }
        state->areaX = d.areaX;
        state->areaY = d.areaY;
        state->isPartOfScreen = true;
        width = d.areaWidth;
        height = d.areaHeight;
    }
    state->areaWidth = width;
    state->areaHeight = height;
    state->image = XShmCreateImage(x, DefaultVisual(x, screen), static_cast<unsigned>(DefaultDepth(x, screen)), ZPixmap,
                                   nullptr, &state->segment, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height));
    // Both the pointer drawing and the conversion step through the image four bytes per pixel.
    if (!state->image || state->image->bits_per_pixel != 32) {
        error = "the display's pixels are not 32-bit";
        return nullptr;
    }
    // Sized by bytes_per_line rather than by width, since rows may be padded.
    state->segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(state->image->bytes_per_line) * height,
                                  IPC_CREAT | 0600);
    if (state->segment.shmid < 0) {
        error = "no shared memory for the picture";
        return nullptr;
    }
    state->segment.shmaddr = state->image->data = static_cast<char*>(shmat(state->segment.shmid, nullptr, 0));
    // Marked for removal at once: it goes when both sides have detached.
    shmctl(state->segment.shmid, IPC_RMID, nullptr);
    if (state->segment.shmaddr == reinterpret_cast<char*>(-1)) {
        // The failed address was also stored in the image, which must not be destroyed while
        // pointing at it.
        state->image->data = nullptr;
        error = "no shared memory for the picture";
        return nullptr;
    }
    state->segment.readOnly = False;
    state->attached = XShmAttach(x, &state->segment) != 0;
    // Makes the server handle the attach now instead of at the first picture.
    XSync(x, False);
    if (!state->attached || x11::brokenConnection(x)) {
        error = "the display's X server could not attach the picture memory";
        return nullptr;
    }

    std::unique_ptr<DisplayCapture> capture(new DisplayCapture());
    capture->displayWidth_ = width;
    capture->displayHeight_ = height;
    capture->state_ = std::move(state);
    return capture;
}

DisplayCapture::~DisplayCapture() { stop(); }

// Restarts cleanly if a capture is already running. The handlers are called on the capture thread,
// and `error` is set whenever this returns false.
bool DisplayCapture::start(const Configuration& configuration, FrameHandler onFrame, StopHandler onStop,
                           std::string& error) {
    stop();
    if (!state_) {
        error = "the capture has ended";
        return false;
    }
    // run() divides by fps, so a rate of zero must not get that far.
    if (configuration.width < 2 || configuration.height < 2 || configuration.fps < 1) {
        error = "invalid picture size or rate";
        return false;
    }
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        error = "no wake-up pipe";
        return false;
    }
    showsCursor_ = configuration.showsCursor;
    onFrame_ = std::move(onFrame);
    onStop_ = std::move(onStop);
    // This level reports only the change from no damage to some damage; no further report comes
    // until run() subtracts what has gathered.
    state_->damage = XDamageCreate(state_->connection, state_->root, XDamageReportNonEmpty);
    XSync(state_->connection, False);
    // Set before the thread exists, because run() leaves its loop as soon as it finds this false.
    running_ = true;
    thread_ = std::thread([this, configuration] { run(configuration); });
    return true;
}

// Ends the thread and gives back what start() made, leaving the connection and image ready for
// another start(). Calling it with nothing running is harmless.
void DisplayCapture::stop() {
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        // Called from a handler: the capture thread ends once it returns.
        running_ = false;
        // A thread cannot join itself, so the pipe and damage object stay until stop() is called
        // from another thread.
        return;
    }
    if (thread_.joinable()) {
        // Cleared before the write, so that the woken thread sees it when it looks at the flag.
        running_ = false;
        const char byte = 0;
        [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    // Closed only after the join, as the thread polls the read end. The -1 tells setShowsCursor()
    // that there is no pipe to write to.
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (state_ && state_->damage && !x11::brokenConnection(state_->connection)) {
        XDamageDestroy(state_->connection, state_->damage);
        XSync(state_->connection, False);
    }
    // Keeps the State destructor from destroying the same damage object a second time.
    if (state_) state_->damage = 0;
}

namespace {

// Where the pointer is and which shape it has; pictures change with either.
struct CursorState {
    int x = 0, y = 0;
    unsigned long serial = 0;
    bool operator==(const CursorState&) const = default;
};

struct CursorImageDeleter {
    void operator()(XFixesCursorImage* image) const { XFree(image); }
};
using FixesCursor = std::unique_ptr<XFixesCursorImage, CursorImageDeleter>;

// Blends the pointer's premultiplied ARGB image over a BGRX picture whose
// top-left corner is at (originX, originY) of the root window.
void drawCursor(const XFixesCursorImage& cursor, std::uint8_t* pixels, int stride, int width, int height, int originX,
                int originY) {
    // The server reports where the hot spot is; the image's corner lies up and to the left of it
    // by the hot spot's offset.
    const int left = cursor.x - cursor.xhot - originX, top = cursor.y - cursor.yhot - originY;
    for (int row = 0; row < cursor.height; ++row) {
        const int y = top + row;
        if (y < 0 || y >= height) continue;
        for (int column = 0; column < cursor.width; ++column) {
            const int x = left + column;
            if (x < 0 || x >= width) continue;
            // Xlib stores each 32-bit pixel in an unsigned long, which may be wider, so only the
            // low half counts there.
            const auto argb = static_cast<std::uint32_t>(cursor.pixels[row * cursor.width + column]);
            const std::uint32_t alpha = argb >> 24;
            if (alpha == 0) continue;
            std::uint8_t* out = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
            for (int channel = 0; channel < 3; ++channel) {
                // Channel 0 is blue, the lowest byte of the pixel and the first byte in the
                // picture, so both run in the same order.
                const std::uint32_t source = (argb >> (8 * channel)) & 0xFF;
                // The source is already multiplied by alpha and is added as it is: 100 at alpha
                // 128 over 200 gives 100 + 200 * 127 / 255 = 199.
                out[channel] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, source + out[channel] * (255 - alpha) / 255));
            }
        }
    }
}

}  // namespace

void DisplayCapture::setShowsCursor(bool shows) {
    showsCursor_ = shows;
    // The capture thread may be waiting with nothing to look at.
    if (thread_.joinable() && wake_[1] >= 0) {
        // The byte's value does not matter; run() tells a switch from a stop by running_.
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
    }
}

// Fetches the area into shared memory, adds the pointer if asked, and converts to the size of
// `picture`. It uses the connection without a lock, so only its one current user may call it.
bool DisplayCapture::read(PixelBuffer& picture, std::vector<std::uint8_t>& scratch, bool withCursor) {
    State& s = *state_;
    if (x11::brokenConnection(s.connection) || !XShmGetImage(s.connection, s.root, s.image, s.areaX, s.areaY, AllPlanes) ||
        x11::brokenConnection(s.connection))
        return false;
    if (withCursor && s.hasFixes) {
        // Drawn into the shared image itself, which the next fetch overwrites, so no old pointer
        // is left behind.
        if (FixesCursor cursor{XFixesGetCursorImage(s.connection)})
            drawCursor(*cursor, reinterpret_cast<std::uint8_t*>(s.image->data), s.image->bytes_per_line,
                       s.image->width, s.image->height, s.areaX, s.areaY);
    }
    convertToNV12(reinterpret_cast<const std::uint8_t*>(s.image->data), s.image->bytes_per_line, s.image->width,
                  s.image->height, picture, scratch);
    return true;
}

bool DisplayCapture::readPicture(PixelBuffer& picture) {
    // A capture thread that has finished but has not been joined still counts; stop() has to come
    // first.
    if (!state_ || thread_.joinable()) return false;
    std::vector<std::uint8_t> scratch;
    return read(picture, scratch, showsCursor_);
}

// Body of the capture thread. `dirty` means the last picture sent is out of date; it stays set
// through rate limiting, a lack of buffers and failed reads, so a change is delayed but not
// forgotten.
void DisplayCapture::run(Configuration configuration) {
    pthread_setname_np(pthread_self(), "vantel.capture");
    using Clock = std::chrono::steady_clock;
    State& s = *state_;
    ::Display* x = s.connection;
    // At most six pictures are out with the consumer at once, which bounds the memory a slow one
    // can tie up.
    auto pool = PixelBufferPool::make(configuration.width, configuration.height, 6);
    std::vector<std::uint8_t> scratch;
    // Whole nanoseconds, rounded down: 60 frames a second gives 16,666,666.
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / configuration.fps);
    auto nextAllowed = Clock::now();
    bool dirty = true;  // the first picture shows the screen as it is
    // The pointer is not part of the damage reports; while it is drawn, it
    // is looked at once a frame interval.
    bool drewCursor = showsCursor_;
    CursorState cursorShown;
    const auto cursorNow = [&]() -> std::optional<CursorState> {
        if (!s.hasFixes) return std::nullopt;
        FixesCursor cursor{XFixesGetCursorImage(x)};
        if (!cursor) return std::nullopt;
        // On a shared screen the pointer away from the area is one state,
        // wherever it goes there.
        constexpr int margin = 64;
        const int left = cursor->x - s.areaX, top = cursor->y - s.areaY;
        // The margin keeps following a pointer whose hot spot has left the area while its image
        // may still reach in. With the area at x 1920, a pointer at 1800 gives left = -120 and
        // counts as away.
        if (s.isPartOfScreen && (left < -margin || top < -margin || left >= s.areaWidth + margin ||
                                 top >= s.areaHeight + margin))
            return CursorState{-margin - 1, -margin - 1, 0};
        return CursorState{left, top, cursor->cursor_serial};
    };
    // Whether damage reported since the last look touches the area: on a
    // shared screen the rest of it changes without concern to this display.
    const auto damageInArea = [&]() {
        // Any damage concerns a display that fills its screen. Nothing is subtracted here, so no
        // new report arrives until the picture is about to be read.
        if (!s.isPartOfScreen) return true;
        if (!s.hasFixes) return true;
        const XserverRegion parts = XFixesCreateRegion(x, nullptr, 0);
        // Moves all gathered damage into `parts` and empties the damage object, which lets the
        // server report the next change.
        XDamageSubtract(x, s.damage, None, parts);
        int count = 0;
        XRectangle* rectangles = XFixesFetchRegion(x, parts, &count);
        bool touches = false;
        for (int i = 0; i < count && rectangles; ++i) {
            const XRectangle& r = rectangles[i];
            // Edges that only meet do not count: for an area starting at x 1920, a rectangle from
            // 1900 that is 20 wide ends just outside.
            touches = touches || (r.x < s.areaX + s.areaWidth && r.x + r.width > s.areaX &&
                                  r.y < s.areaY + s.areaHeight && r.y + r.height > s.areaY);
        }
        if (rectangles) XFree(rectangles);
        XFixesDestroyRegion(x, parts);
        return touches;
    };

    const auto ended = [&](const std::string& why) {
        // Cleared before the handler runs. The thread itself still has to be joined by a later
        // stop().
        running_ = false;
        if (onStop_) onStop_(why);
    };

    while (running_) {
        // Nanoseconds to wait; negative: until something happens.
        std::int64_t timeout = showsCursor_ && s.hasFixes ? std::chrono::nanoseconds(interval).count() : -1;
        // With a change pending, sleep just until the next frame is allowed; a slot already past
        // gives 0 and no wait.
        if (dirty) timeout = std::max<std::int64_t>(0, std::chrono::nanoseconds(nextAllowed - Clock::now()).count());
        // Events that Xlib has already read into its queue no longer make the socket readable, so
        // polling with some queued could sleep over them.
        if (XPending(x) == 0 && !x11::brokenConnection(x)) {
            pollfd fds[2] = {{ConnectionNumber(x), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // To the nanosecond: a wait cut to whole milliseconds wakes early
            // and spins, or late and loses frames.
            const timespec until{static_cast<time_t>(timeout / 1'000'000'000), static_cast<long>(timeout % 1'000'000'000)};
            // A signal may interrupt the wait; the loop then carries on with nothing marked ready.
            if (ppoll(fds, 2, timeout < 0 ? nullptr : &until, nullptr) < 0 && errno != EINTR) break;
            if (fds[1].revents) {
                char drained[16];
                // Emptied so that the next wait does not return at once; bytes beyond the sixteen
                // only cause another turn.
                [[maybe_unused]] auto n = ::read(wake_[0], drained, sizeof drained);
                if (!running_) break;
            }
        }
        bool damaged = false;
        // Takes every queued event, so a burst of reports leads to one picture.
        while (!x11::brokenConnection(x) && XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == s.damageEvent + XDamageNotify) damaged = true;
        }
        if (damaged && !x11::brokenConnection(x) && damageInArea()) dirty = true;
        if (x11::brokenConnection(x)) {
            ended(xServerWentAway);
            return;
        }
        if (showsCursor_ != drewCursor) dirty = true;
        std::optional<CursorState> cursor;
        if (showsCursor_) {
            // Looked at before the screen is read: a pointer that moves in between differs from
            // the recorded state at the next look and is drawn again.
            cursor = cursorNow();
            if (cursor && !(*cursor == cursorShown)) dirty = true;
        }
        // Too early for the next frame: the change stays pending and the next wait is cut to the
        // time left.
        if (!dirty || Clock::now() < nextAllowed) continue;

        auto buffer = pool->take();
        if (!buffer) {
            // Every buffer is still with the consumer; look again shortly.
            nextAllowed = Clock::now() + std::chrono::milliseconds(2);
            continue;
        }
        // Worked out before the read, so the time spent reading does not enter into it.
        const auto nextSlot = nextFrameSlot(nextAllowed, Clock::now(), interval);
        // Cleared before the read, so a change during the read is seen again.
        XDamageSubtract(x, s.damage, None, None);
        // Taken once: a switch while the picture is read is a change the
        // next look sees, not one this picture is counted as showing.
        const bool withCursor = showsCursor_;
        const bool done = read(*buffer, scratch, withCursor);
        if (x11::brokenConnection(x)) {
            ended(xServerWentAway);
            return;
        }
        if (!done) {
            // Try again at the next interval rather than at once.
            nextAllowed = Clock::now() + interval;
            continue;
        }
        drewCursor = withCursor;
        if (cursor) cursorShown = *cursor;
        // Loses no change made during the read: the damage was emptied beforehand, so such a
        // change brings a new report, which the next turn picks up.
        dirty = false;
        nextAllowed = nextSlot;
        // Both times are taken after the read: this one from the steady clock, for spacing
        // pictures, and the other from the wall clock.
        const auto presentation = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
        const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        // Runs on this thread, so a slow handler holds up the next look at the screen. It may call
        // stop(), which ends the loop at its next test.
        if (onFrame_)
            onFrame_(std::move(buffer), presentation.count(), static_cast<std::uint64_t>(wall.count()));
    }
}

}  // namespace platform
