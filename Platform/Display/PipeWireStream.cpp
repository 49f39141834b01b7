#include "Platform/Display/PipeWireStream.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The formats libyuv reads as 32-bit BGRX/BGRA, the compositor's own, at
// up to `fps` pictures a second: as a range, or (`exactly`) that rate alone.
const spa_pod* enumFormat(spa_pod_builder& b, int width, int height, int fps, bool exactly) {
    spa_pod_frame object, choice;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);
    spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);
    spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRA);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
    spa_pod_builder_rectangle(&b, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_fraction(&b, 0, 1);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_maxFramerate, 0);
    if (exactly) {
        spa_pod_builder_fraction(&b, static_cast<std::uint32_t>(fps), 1);
        return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
    }
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_fraction(&b, static_cast<std::uint32_t>(fps), 1);
    spa_pod_builder_fraction(&b, 1, 1);
    spa_pod_builder_fraction(&b, static_cast<std::uint32_t>(fps), 1);
    spa_pod_builder_pop(&b, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// The formats asked for a consumer of `fps` pictures a second. The
// compositor records a painted picture only when its last one lies at least
// one interval of the agreed maximum rate back, and runs the monitor at that
// rate: at an equal rate, every paint that comes a little early is skipped
// (about two in five on a busy machine). So twice the rate is asked first,
// the rate itself as the fallback, and the pictures are paced onto the
// consumer's own frame slots here.
int formatParams(spa_pod_builder& b, int width, int height, int fps, const spa_pod* (&params)[2]) {
    fps = std::max(fps, 1);
    params[0] = enumFormat(b, width, height, std::min(2 * fps, 240), true);
    params[1] = enumFormat(b, width, height, fps, false);
    return 2;
}

// Shared memory only: a DMA-BUF is taken only when PipeWire could map it.
const spa_pod* bufferParams(spa_pod_builder& b) {
    spa_pod_frame object;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_builder_int(&b, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

const spa_pod* headerMeta(spa_pod_builder& b) {
    spa_pod_frame object;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&b, SPA_META_Header);
    spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
    spa_pod_builder_int(&b, sizeof(spa_meta_header));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// Room for the pointer's picture in each buffer's metadata: up to 512 pixels
// a side (256 points at two pixels a point).
constexpr int cursorMetaSize(int side) {
    return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

const spa_pod* cursorMeta(spa_pod_builder& b) {
    spa_pod_frame object, choice;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&b, SPA_META_Cursor);
    spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(&b, cursorMetaSize(256));
    spa_pod_builder_int(&b, cursorMetaSize(1));
    spa_pod_builder_int(&b, cursorMetaSize(512));
    spa_pod_builder_pop(&b, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// The bitmap of a cursor metadata (premultiplied) as ARGB; nothing when it is
// malformed (its sizes come from another program and are checked against
// the metadata's room) or in a format we do not read.
std::optional<CursorImage> cursorBitmap(const spa_meta_bitmap& bitmap, std::size_t room, int hotX, int hotY) {
    int red, green, blue, alpha;  // byte places within a pixel
    switch (bitmap.format) {
    case SPA_VIDEO_FORMAT_RGBA: red = 0, green = 1, blue = 2, alpha = 3; break;
    case SPA_VIDEO_FORMAT_BGRA: red = 2, green = 1, blue = 0, alpha = 3; break;
    case SPA_VIDEO_FORMAT_ARGB: red = 1, green = 2, blue = 3, alpha = 0; break;
    case SPA_VIDEO_FORMAT_ABGR: red = 3, green = 2, blue = 1, alpha = 0; break;
    default: return std::nullopt;
    }
    const std::uint64_t width = bitmap.size.width, height = bitmap.size.height;
    if (width == 0 || height == 0 || width > 4096 || height > 4096 || bitmap.stride < 0 ||
        static_cast<std::uint64_t>(bitmap.stride) < width * 4 || bitmap.offset < sizeof(spa_meta_bitmap) ||
        bitmap.offset + static_cast<std::uint64_t>(bitmap.stride) * (height - 1) + width * 4 > room)
        return std::nullopt;
    CursorImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.hotX = hotX;
    image.hotY = hotY;
    image.argb.resize(width * height);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&bitmap) + bitmap.offset;
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bytes + y * static_cast<std::uint64_t>(bitmap.stride);
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * 4;
            const std::uint32_t a = p[alpha];
            // Premultiplied, as the compositor gives it; a channel above its
            // alpha would overflow the blend and is held at it.
            const auto channel = [a](std::uint32_t v) { return std::min(v, a); };
            image.argb[y * width + x] =
                a << 24 | channel(p[red]) << 16 | channel(p[green]) << 8 | channel(p[blue]);
        }
    }
    return image;
}

// A buffer that carries a new picture (the compositor also sends buffers
// that only move the pointer, with no picture in them).
bool carriesPicture(const pw_buffer* buffer) {
    const spa_buffer* b = buffer->buffer;
    if (b->n_datas < 1 || !b->datas[0].data || !b->datas[0].chunk || b->datas[0].chunk->size == 0) return false;
    if (const auto* header = static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header))))
        if (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) return false;
    return true;
}

}  // namespace

struct PipeWireStream::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    spa_hook coreListener{};
    spa_source* timer = nullptr;

    // All below under the loop's lock (the handlers run holding it).
    std::optional<std::pair<int, int>> agreed;
    spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
    bool failed = false;
    std::string failure;
    // The newest picture, kept until a newer one comes, so that a delivery
    // that starts on a still screen has its first picture at once.
    pw_buffer* held = nullptr;
    bool heldDelivered = false;
    // When what the held picture shows came to be (steady and wall
    // nanoseconds): a picture waiting for its frame slot is as old as that,
    // not as its delivery.
    std::int64_t heldSinceNanos = 0;
    std::uint64_t heldSinceWallNanos = 0;
    struct Consumer {
        int width = 0, height = 0;
        Clock::duration interval{};
        FrameHandler onFrame;
        StopHandler onStop;
        std::shared_ptr<PixelBufferPool> pool;
    };
    std::optional<Consumer> consumer;
    Clock::time_point nextAllowed{};
    std::vector<std::uint8_t> scratch;
    // The pointer: its picture (shared with the readers of `cursor`) and the
    // place of its top-left corner in the stream's pixels.
    bool showsCursor = true;
    std::shared_ptr<StreamCursor> cursor = std::make_shared<StreamCursor>();
    std::shared_ptr<const CursorImage> pointer;
    int pointerLeft = 0, pointerTop = 0;

    ~State() {
        consumer.reset();
        if (loop) pw_thread_loop_stop(loop);
        if (stream) pw_stream_destroy(stream);
        if (timer) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), timer);
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }

    void fail(const std::string& why) {
        if (failed) return;
        failed = true;
        failure = why;
        pw_thread_loop_signal(loop, false);
        if (consumer && consumer->onStop) {
            const auto handler = consumer->onStop;
            handler(why);
        }
    }

    void armTimer(Clock::duration after) {
        const auto ns = std::max<long long>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
        timespec value{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop), timer, &value, nullptr, false);
    }

    // The held picture has something to show that was not delivered yet.
    void heldChanged() {
        heldDelivered = false;
        heldSinceNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        heldSinceWallNanos = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    }

    // Hands the held picture over when its slot has come.
    void deliverHeld() {
        if (!consumer || !held || heldDelivered) return;
        const auto now = Clock::now();
        if (now < nextAllowed) {
            armTimer(nextAllowed - now);
            return;
        }
        auto picture = consumer->pool->take();
        if (!picture) {
            // Every buffer is still with the consumer; look again shortly.
            armTimer(std::chrono::milliseconds(2));
            return;
        }
        const spa_data& data = held->buffer->datas[0];
        const int stride = data.chunk->stride > 0 ? data.chunk->stride : agreed->first * 4;
        const auto* pixels = static_cast<const std::uint8_t*>(data.data) + data.chunk->offset;
        convertToNV12(pixels, stride, agreed->first, agreed->second, *picture, scratch);
        if (showsCursor && pointer)
            drawCursorOnNV12(*pointer, pointerLeft, pointerTop, agreed->first, agreed->second, *picture);
        heldDelivered = true;
        nextAllowed = nextFrameSlot(nextAllowed, now, consumer->interval);
        const auto handler = consumer->onFrame;
        if (handler) handler(std::move(picture), heldSinceNanos, heldSinceWallNanos);
    }

    // Takes the pointer from a buffer's metadata; true when what a picture
    // with the pointer in it shows has changed.
    bool readCursor(const spa_buffer* b) {
        const spa_meta* meta = spa_buffer_find_meta(b, SPA_META_Cursor);
        if (!meta || meta->size < sizeof(spa_meta_cursor)) return false;
        const auto* c = static_cast<const spa_meta_cursor*>(meta->data);
        if (!spa_meta_cursor_is_valid(c)) return false;
        bool changed = false;
        if (c->bitmap_offset >= sizeof(spa_meta_cursor) &&
            static_cast<std::uint64_t>(c->bitmap_offset) + sizeof(spa_meta_bitmap) <= meta->size) {
            const auto* bitmap = reinterpret_cast<const spa_meta_bitmap*>(static_cast<const std::uint8_t*>(meta->data) +
                                                                          c->bitmap_offset);
            std::shared_ptr<const CursorImage> image;
            if (bitmap->format != SPA_VIDEO_FORMAT_UNKNOWN) {
                // An offset of 0 is a hidden pointer.
                if (bitmap->offset != 0) {
                    auto read = cursorBitmap(*bitmap, meta->size - c->bitmap_offset, c->hotspot.x, c->hotspot.y);
                    if (!read) return false;
                    image = std::make_shared<const CursorImage>(std::move(*read));
                }
                changed = !(image == pointer || (image && pointer && *image == *pointer));
                if (changed) {
                    pointer = image;
                    cursor->set(image);
                }
            }
        }
        if (pointer) {
            // Numbers of another program: held to a range no sum overflows.
            const auto place = [](std::int64_t at, int hot) {
                return static_cast<int>(std::clamp<std::int64_t>(at - hot, -100000, 100000));
            };
            const int left = place(c->position.x, pointer->hotX), top = place(c->position.y, pointer->hotY);
            changed = changed || left != pointerLeft || top != pointerTop;
            pointerLeft = left;
            pointerTop = top;
        }
        return changed;
    }

    static void onProcess(void* data) {
        auto* s = static_cast<State*>(data);
        pw_buffer* newest = nullptr;
        bool pointerMoved = false;
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(s->stream)) {
            pointerMoved = s->readCursor(buffer->buffer) || pointerMoved;
            if (!carriesPicture(buffer) || !s->agreed) {
                pw_stream_queue_buffer(s->stream, buffer);
                continue;
            }
            if (newest) pw_stream_queue_buffer(s->stream, newest);
            newest = buffer;
        }
        if (!newest) {
            // The picture held shows the pointer where it was.
            if (pointerMoved && s->showsCursor && s->held) {
                s->heldChanged();
                s->deliverHeld();
            }
            return;
        }
        if (s->held) pw_stream_queue_buffer(s->stream, s->held);
        s->held = newest;
        s->heldChanged();
        pw_thread_loop_signal(s->loop, false);
        s->deliverHeld();
    }

    static void onRemoveBuffer(void* data, pw_buffer* buffer) {
        auto* s = static_cast<State*>(data);
        if (s->held == buffer) s->held = nullptr;
    }

    static void onTimer(void* data, std::uint64_t) { static_cast<State*>(data)->deliverHeld(); }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* s = static_cast<State*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        // A picture of the old size is no picture of the new one.
        if (s->held) {
            pw_stream_queue_buffer(s->stream, s->held);
            s->held = nullptr;
        }
        s->agreed = std::make_pair(static_cast<int>(info.size.width), static_cast<int>(info.size.height));
        s->format = info.format;
        std::uint8_t bytes[1024];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, bytes, sizeof bytes);
        const spa_pod* params[] = {bufferParams(b), headerMeta(b), cursorMeta(b)};
        pw_stream_update_params(s->stream, params, 3);
        pw_thread_loop_signal(s->loop, false);
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* s = static_cast<State*>(data);
        if (state == PW_STREAM_STATE_ERROR) s->fail(std::string("the screen-cast stream failed: ") + (error ? error : "?"));
        else if (state == PW_STREAM_STATE_UNCONNECTED) s->fail("the screen-cast stream ended");
    }

    static void onCoreError(void* data, std::uint32_t id, int, int, const char* message) {
        if (id != PW_ID_CORE) return;
        static_cast<State*>(data)->fail(std::string("PipeWire went away: ") + (message ? message : "?"));
    }
};

namespace {

const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = PipeWireStream::State::onStateChanged;
    events.param_changed = PipeWireStream::State::onParamChanged;
    events.process = PipeWireStream::State::onProcess;
    events.remove_buffer = PipeWireStream::State::onRemoveBuffer;
    return events;
}();

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = PipeWireStream::State::onCoreError;
    return events;
}();

// The loop's lock for a scope (recursive: handlers may call in).
class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

}  // namespace

std::unique_ptr<PipeWireStream> PipeWireStream::open(std::uint32_t nodeID, int width, int height, int fps,
                                                    std::string& error) {
    initialiseOnce();
    std::unique_ptr<PipeWireStream> made(new PipeWireStream());
    made->state_ = std::make_unique<State>();
    State& s = *made->state_;
    s.loop = pw_thread_loop_new("vantel.capture", nullptr);
    if (!s.loop) {
        error = "no PipeWire loop";
        return nullptr;
    }
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context || pw_thread_loop_start(s.loop) < 0) {
        error = "no PipeWire context";
        return nullptr;
    }
    LoopLock lock(s.loop);
    s.core = pw_context_connect(s.context, nullptr, 0);
    if (!s.core) {
        error = "PipeWire cannot be reached";
        return nullptr;
    }
    pw_core_add_listener(s.core, &s.coreListener, &coreEvents, &s);
    s.timer = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop), State::onTimer, &s);
    s.stream = pw_stream_new(s.core, "Tessary capture",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s.stream) {
        error = "no PipeWire stream";
        return nullptr;
    }
    pw_stream_add_listener(s.stream, &s.streamListener, &streamEvents, &s);
    std::uint8_t bytes[2048];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, bytes, sizeof bytes);
    const spa_pod* params[2];
    const int count = formatParams(b, width, height, fps, params);
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(s.stream, PW_DIRECTION_INPUT, nodeID, flags, params, static_cast<std::uint32_t>(count)) < 0) {
        error = "the screen-cast stream cannot be connected";
        return nullptr;
    }
    return made;
}

PipeWireStream::~PipeWireStream() = default;

bool PipeWireStream::waitForSize(int width, int height, std::chrono::milliseconds timeout) {
    State& s = *state_;
    LoopLock lock(s.loop);
    timespec until{};
    pw_thread_loop_get_time(s.loop, &until, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    while (!s.failed && s.agreed != std::make_pair(width, height)) {
        if (pw_thread_loop_timed_wait_full(s.loop, &until) != 0) break;
    }
    return !s.failed && s.agreed == std::make_pair(width, height);
}

bool PipeWireStream::waitForPicture(std::chrono::milliseconds timeout) {
    State& s = *state_;
    LoopLock lock(s.loop);
    timespec until{};
    pw_thread_loop_get_time(s.loop, &until, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    while (!s.failed && !s.held) {
        if (pw_thread_loop_timed_wait_full(s.loop, &until) != 0) break;
    }
    return !s.failed && s.held;
}

void PipeWireStream::resize(int width, int height, int fps) {
    State& s = *state_;
    LoopLock lock(s.loop);
    std::uint8_t bytes[2048];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, bytes, sizeof bytes);
    const spa_pod* params[2];
    const int count = formatParams(b, width, height, fps, params);
    pw_stream_update_params(s.stream, params, static_cast<std::uint32_t>(count));
}

std::optional<std::pair<int, int>> PipeWireStream::size() const {
    LoopLock lock(state_->loop);
    return state_->agreed;
}

void PipeWireStream::deliver(int width, int height, int fps, FrameHandler onFrame, StopHandler onStop) {
    State& s = *state_;
    LoopLock lock(s.loop);
    State::Consumer consumer;
    consumer.width = width;
    consumer.height = height;
    consumer.interval = std::chrono::nanoseconds(1'000'000'000 / std::max(fps, 1));
    consumer.onFrame = std::move(onFrame);
    consumer.onStop = std::move(onStop);
    consumer.pool = PixelBufferPool::make(width, height, 6);
    s.consumer = std::move(consumer);
    s.nextAllowed = Clock::now();
    // The picture shown now, from the stream's thread.
    s.heldChanged();
    s.armTimer(std::chrono::nanoseconds(1));
}

void PipeWireStream::stopDelivery() {
    LoopLock lock(state_->loop);
    state_->consumer.reset();
}

void PipeWireStream::setShowsCursor(bool shows) {
    State& s = *state_;
    LoopLock lock(s.loop);
    if (s.showsCursor == shows) return;
    s.showsCursor = shows;
    // The picture shown now, with or without the pointer, from the stream's
    // thread.
    if (s.consumer && s.held && s.pointer) {
        s.heldChanged();
        s.armTimer(std::chrono::nanoseconds(1));
    }
}

std::shared_ptr<const StreamCursor> PipeWireStream::cursor() const {
    LoopLock lock(state_->loop);
    return state_->cursor;
}

std::uint32_t StreamCursor::serial() const {
    std::lock_guard guard(lock_);
    return serial_;
}

std::shared_ptr<const CursorImage> StreamCursor::image() const {
    std::lock_guard guard(lock_);
    return image_;
}

void StreamCursor::set(std::shared_ptr<const CursorImage> image) {
    std::lock_guard guard(lock_);
    const bool same = image == image_ || (image && image_ && *image == *image_);
    image_ = std::move(image);
    if (!same) ++serial_;
}

}  // namespace platform
