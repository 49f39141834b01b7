#pragma once

// Picture capture of one virtual display (a server of its own, or a monitor's
// area of a shared screen): the display's X server is read
// through shared memory whenever it reports damage, so a still screen
// delivers nothing; each picture is converted to NV12 in video range at the
// asked size into a buffer of a small pool.

#include "Platform/Display/Cursor.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// Why a capture ends when its display's X server is gone: the display will
// not come back, unlike after a passing failure.
inline constexpr const char* xServerWentAway = "the display's X server went away";

// A two-plane 4:2:0 picture: full-size luma, then interleaved Cb/Cr at half
// size both ways, video range.
class PixelBuffer {
public:
    PixelBuffer(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    std::uint8_t* luma() { return bytes_.data(); }
    const std::uint8_t* luma() const { return bytes_.data(); }
    int lumaStride() const { return width_; }
    std::uint8_t* chroma() { return bytes_.data() + static_cast<std::size_t>(width_) * height_; }
    const std::uint8_t* chroma() const { return bytes_.data() + static_cast<std::size_t>(width_) * height_; }
    int chromaStride() const { return ((width_ + 1) / 2) * 2; }
    int chromaHeight() const { return (height_ + 1) / 2; }

private:
    int width_, height_;
    std::vector<std::uint8_t> bytes_;
};

// At most a fixed number of buffers of one size; a buffer taken goes back to
// the pool when its last holder releases it. Buffers are made when first
// needed: a capture's first picture should not wait for the whole pool (six
// at 2732x2048 are 50 MB to clear).
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    static std::shared_ptr<PixelBufferPool> make(int width, int height, int count);
    // Nothing when every buffer is held.
    std::shared_ptr<PixelBuffer> take();

private:
    PixelBufferPool(int width, int height, int count) : width_(width), height_(height), count_(count) {}
    const int width_, height_, count_;
    // Guards the two below.
    std::mutex lock_;
    int made_ = 0;
    std::vector<std::unique_ptr<PixelBuffer>> free_;
};

// The slot of the next picture of a screen that keeps changing, read at
// `began` in the slot `slot`: one interval after this slot while the read
// came less than an interval late, so that the time a read takes does not
// stretch every frame; one interval after `began` once it fell further behind,
// so that no burst follows.
inline std::chrono::steady_clock::time_point nextFrameSlot(std::chrono::steady_clock::time_point slot,
                                                           std::chrono::steady_clock::time_point began,
                                                           std::chrono::steady_clock::duration interval) {
    return began - slot < interval ? slot + interval : began + interval;
}

// Converts a 32-bit BGRX picture to NV12 video range at the destination's
// size, scaling (without keeping the aspect ratio) when the sizes differ.
// `scratch` holds the scaled picture between calls.
void convertToNV12(const std::uint8_t* bgrx, int stride, int width, int height, PixelBuffer& destination,
                   std::vector<std::uint8_t>& scratch);

// Blends a pointer picture into an NV12 picture that was converted from a
// source of sourceWidth x sourceHeight pixels, the picture's top-left corner
// at (left, top) of that source; the pointer is scaled as the source was.
// Only the pointer's own area of the picture is touched.
void drawCursorOnNV12(const CursorImage& cursor, int left, int top, int sourceWidth, int sourceHeight,
                      PixelBuffer& picture);

class DisplayCapture {
public:
    struct Configuration {
        int width = 0;   // size of the pictures
        int height = 0;
        int fps = 60;    // at most this many pictures a second
        bool showsCursor = true;
    };
    // The picture, its presentation time (monotonic nanoseconds) and its
    // capture time (wall-clock nanoseconds since 1970, taken at hand-over).
    using FrameHandler = std::function<void(std::shared_ptr<const PixelBuffer>, std::int64_t, std::uint64_t)>;
    using StopHandler = std::function<void(const std::string& error)>;

    // Connects to the display of this ID; nothing while it is not offered for
    // capture (offline, simulated, or its X server lacks shared memory or
    // damage reports).
    static std::unique_ptr<DisplayCapture> open(std::uint32_t displayID, std::string& error);
    ~DisplayCapture();
    DisplayCapture(const DisplayCapture&) = delete;
    DisplayCapture& operator=(const DisplayCapture&) = delete;

    int displayWidth() const { return displayWidth_; }
    int displayHeight() const { return displayHeight_; }

    // Starts delivering pictures on the capture thread ("vantel.capture").
    // The first picture comes at once; later ones when the screen changed.
    bool start(const Configuration& configuration, FrameHandler onFrame, StopHandler onStop, std::string& error);
    void setShowsCursor(bool shows);
    // Reads the screen as it is now into `picture`, converted to its size;
    // false when the server did not answer. Only while no stream runs.
    bool readPicture(PixelBuffer& picture);
    // Ends delivery; no handler runs once this returns (called from a
    // handler, delivery ends when that handler returns).
    void stop();
    // True on the capture thread (inside a handler).
    bool isCaptureThread() const { return thread_.get_id() == std::this_thread::get_id(); }

private:
    struct State;
    DisplayCapture() = default;
    void run(Configuration configuration);
    bool read(PixelBuffer& picture, std::vector<std::uint8_t>& scratch, bool withCursor);

    std::unique_ptr<State> state_;
    int displayWidth_ = 0, displayHeight_ = 0;
    std::atomic<bool> showsCursor_{true};
    std::atomic<bool> running_{false};
    int wake_[2] = {-1, -1};
    FrameHandler onFrame_;
    StopHandler onStop_;
    std::thread thread_;
};

}  // namespace platform
