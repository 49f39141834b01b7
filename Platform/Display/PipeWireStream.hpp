#pragma once

// The consumer of one screen-cast stream (a PipeWire video node): it settles
// the stream's format at the size it is given, which for a virtual monitor is
// the monitor's size, and turns the pictures that arrive into NV12 for the
// capture's owner. The compositor sends a picture only when the screen
// changed, so a still screen delivers nothing; pictures are handed on at most
// one a frame slot (the newest one waits for its slot), each converted once
// from the stream's shared memory into a buffer of a small pool.
//
// The stream runs on a PipeWire loop thread of its own ("vantel.capture"),
// where the handlers run.

#include "Platform/Display/Capture.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The pointer as the stream's metadata last gave it, for a reader on another
// thread: its picture (in the stream's pixels) and a serial that moves only
// when that picture changes.
class StreamCursor {
public:
    std::uint32_t serial() const;
    // Nothing while the pointer is hidden or off the monitor, or before the
    // first metadata.
    std::shared_ptr<const CursorImage> image() const;
    // Stream thread: a new picture (nothing: hidden); the serial moves when
    // it differs from the last one.
    void set(std::shared_ptr<const CursorImage> image);

private:
    mutable std::mutex lock_;
    std::shared_ptr<const CursorImage> image_;
    std::uint32_t serial_ = 0;
};

class PipeWireStream {
public:
    using FrameHandler = DisplayCapture::FrameHandler;
    using StopHandler = DisplayCapture::StopHandler;

    // Connects to node `nodeID` asking for pictures of width x height at up
    // to `fps` a second; nothing, with the reason in `error`, when PipeWire
    // cannot be reached.
    static std::unique_ptr<PipeWireStream> open(std::uint32_t nodeID, int width, int height, int fps,
                                                std::string& error);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Waits at most `timeout` until the stream runs at width x height (the
    // producer agreed); false on time-out or when the stream failed. Blocks
    // for PipeWire's answer: not on MAIN or the stream's thread.
    bool waitForSize(int width, int height, std::chrono::milliseconds timeout);
    // Waits at most `timeout` until a picture of the format agreed now has
    // come (one that came before a new format does not count); the same
    // blocking rules as waitForSize.
    bool waitForPicture(std::chrono::milliseconds timeout);
    // Asks for another size (a new format on the stream).
    void resize(int width, int height, int fps);
    // The size agreed now; nothing before the producer answered.
    std::optional<std::pair<int, int>> size() const;

    // Starts handing pictures over, converted to width x height, at most fps
    // a second; the picture shown now comes at once when there is one.
    void deliver(int width, int height, int fps, FrameHandler onFrame, StopHandler onStop);
    // Ends delivery: no handler runs once this returns (from a handler, none
    // runs after it).
    void stopDelivery();
    // Whether the pictures carry the pointer (blended in from the metadata);
    // they do until told otherwise. A change shows in a picture at once.
    void setShowsCursor(bool shows);
    // The pointer's picture as the metadata gives it; lives as long as any
    // holder, past the stream.
    std::shared_ptr<const StreamCursor> cursor() const;

    struct State;

private:
    PipeWireStream() = default;
    std::unique_ptr<State> state_;
};

}  // namespace platform
