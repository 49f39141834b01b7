#include "Platform/Desktop/Gnome/GnomePasteboard.hpp"

#include "Platform/Desktop/Gnome/GnomeBus.hpp"
#include "Platform/Desktop/Gnome/MutterSelection.hpp"
#include "Platform/Desktop/Gnome/MutterSession.hpp"
#include "Platform/System/Pipes.hpp"
#include "Platform/System/UniqueFd.hpp"

#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The text targets we read, in this order; the last one is Latin-1.
constexpr const char* latin1Text = "STRING";

// The desktop takes one read at a time and says so with this error; the
// next read is asked again after a pause.
constexpr const char* busyError = "org.freedesktop.DBus.Error.LimitsExceeded";
constexpr double busyPause = 0.02;

// How long the watch over transfers sleeps between looks.
constexpr double watchPeriod = 0.25;
// A ready pipe gives or takes at most this much at a time, so that the bus
// thread gets on with the desktop's other business in between.
constexpr std::size_t chunk = 65536;
constexpr int chunksAStep = 16;

// One pipe end of a transfer, watched on the bus thread's main context: the
// transfer's step runs whenever the pipe is ready, until it is over. Made,
// used and dropped on the bus thread.
class PipeTransfer : public std::enable_shared_from_this<PipeTransfer> {
public:
    virtual ~PipeTransfer() { unwatch(); }
    PipeTransfer(const PipeTransfer&) = delete;
    PipeTransfer& operator=(const PipeTransfer&) = delete;

    bool isOver() const { return over_; }
    // Ends the transfer as failed when nothing moved for `seconds`.
    void checkSilence(double seconds) {
        if (!over_ && std::chrono::duration<double>(SteadyClock::now() - lastMoved_).count() > seconds) end(false);
    }

protected:
    explicit PipeTransfer(UniqueFd fd) : fd_(std::move(fd)) {
        ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
    }

    void watch(GIOCondition condition) {
        source_ = g_unix_fd_source_new(fd_.get(), condition);
        auto weak = std::make_unique<std::weak_ptr<PipeTransfer>>(weak_from_this());
        g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&ready)),
                              weak.release(), dropWeak);
        g_source_attach(source_, g_main_context_get_thread_default());
    }
    void moved() { lastMoved_ = SteadyClock::now(); }
    // Closes the pipe and tells the outcome (last: the outcome may drop this).
    void end(bool success) {
        if (over_) return;
        over_ = true;
        unwatch();
        fd_.reset();
        finished(success);
    }
    virtual void step() = 0;
    virtual void finished(bool success) = 0;

    UniqueFd fd_;

private:
    static gboolean ready(gint, GIOCondition, gpointer data) {
        // Held for the step, which may end the transfer and drop it.
        const auto self = static_cast<std::weak_ptr<PipeTransfer>*>(data)->lock();
        if (!self || self->over_) return G_SOURCE_REMOVE;
        self->step();
        return self->over_ ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
    static void dropWeak(gpointer data) { std::unique_ptr<std::weak_ptr<PipeTransfer>> owned(static_cast<std::weak_ptr<PipeTransfer>*>(data)); }
    void unwatch() {
        if (!source_) return;
        g_source_destroy(source_);
        g_source_unref(source_);
        source_ = nullptr;
    }

    GSource* source_ = nullptr;
    SteadyClock::time_point lastMoved_ = SteadyClock::now();
    bool over_ = false;
};

// Reads a pipe to its end; fails past `limit` bytes.
class PipeReader final : public PipeTransfer {
public:
    using Done = std::function<void(std::optional<Bytes>)>;
    static std::shared_ptr<PipeReader> start(UniqueFd fd, std::size_t limit, Done done) {
        std::shared_ptr<PipeReader> made(new PipeReader(std::move(fd), limit, std::move(done)));
        made->watch(static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        return made;
    }

private:
    PipeReader(UniqueFd fd, std::size_t limit, Done done)
        : PipeTransfer(std::move(fd)), limit_(limit), done_(std::move(done)) {}

    void step() override {
        std::array<std::uint8_t, chunk> buffer;
        for (int i = 0; i < chunksAStep; ++i) {
            const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
            if (n > 0) {
                moved();
                if (data_.size() + static_cast<std::size_t>(n) > limit_) return end(false);
                data_.insert(data_.end(), buffer.begin(), buffer.begin() + n);
                continue;
            }
            if (n == 0) return end(true);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) end(false);
            return;
        }
    }
    void finished(bool success) override {
        auto done = std::move(done_);
        if (done) done(success ? std::optional<Bytes>(std::move(data_)) : std::nullopt);
    }

    std::size_t limit_;
    Done done_;
    Bytes data_;
};

// Writes all of its bytes into a pipe and closes it.
class PipeWriter final : public PipeTransfer {
public:
    using Done = std::function<void(bool success)>;
    static std::shared_ptr<PipeWriter> start(UniqueFd fd, std::shared_ptr<const Bytes> data, Done done) {
        std::shared_ptr<PipeWriter> made(new PipeWriter(std::move(fd), std::move(data), std::move(done)));
        made->watch(static_cast<GIOCondition>(G_IO_OUT | G_IO_HUP | G_IO_ERR));
        return made;
    }

private:
    PipeWriter(UniqueFd fd, std::shared_ptr<const Bytes> data, Done done)
        : PipeTransfer(std::move(fd)), data_(std::move(data)), done_(std::move(done)) {}

    void step() override {
        for (int i = 0; i < chunksAStep; ++i) {
            if (at_ == data_->size()) return end(true);
            const long n = writeToPipe(fd_.get(), data_->data() + at_, std::min(chunk, data_->size() - at_));
            if (n > 0) {
                moved();
                at_ += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) end(false);
            return;
        }
    }
    void finished(bool success) override {
        auto done = std::move(done_);
        if (done) done(success);
    }

    std::shared_ptr<const Bytes> data_;
    std::size_t at_ = 0;
    Done done_;
};

}  // namespace

struct GnomePasteboard::Impl : std::enable_shared_from_this<Impl> {
    using Copy = PasteboardContents::Copy;

    explicit Impl(std::shared_ptr<MutterSession> made) : session(std::move(made)) {}

    std::shared_ptr<MutterSession> session;
    // Ours while it is on the clipboard, else another app's copy, replaced
    // (and the change counted) once every type we use has been read.
    PasteboardContents contents;

    // Bus thread only.
    std::shared_ptr<MutterSelection> selection;
    std::uint64_t offeredVersion = 0;  // of our contents, last offered
    int offersUnanswered = 0;
    struct Reading {
        Copy copy;
        std::deque<pasteboard_targets::Read> left;
        bool isNew = true;  // false for what was copied before we looked
    };
    std::optional<Reading> reading;
    std::uint64_t generation = 0;  // tells the answers of an older reading apart
    std::shared_ptr<PipeReader> reader;
    std::vector<std::shared_ptr<PipeWriter>> writers;
    std::shared_ptr<Scheduled> watchdog;
    bool givingUpSilence = false;  // while the watch ends a silent read

    GnomeBus& bus() { return *session->bus(); }

    void enable(std::shared_ptr<std::promise<std::string>> answer) {
        std::weak_ptr<Impl> weak = weak_from_this();
        MutterSelection::Handlers handlers;
        handlers.ownerChanged = [weak](const MutterSelection::Owner& owner) {
            if (auto self = weak.lock()) self->ownerChanged(owner);
        };
        handlers.transferWanted = [weak](const std::string& type, std::uint32_t serial) {
            if (auto self = weak.lock()) self->transferWanted(type, serial);
        };
        handlers.enabled = [answer](const std::string& error) { answer->set_value(error); };
        selection = MutterSelection::enable(session, std::move(handlers));
    }

    void ownerChanged(const MutterSelection::Owner& owner) {
        TESSARY_EXPECT_ON(bus());
        if (owner.isOurs) return;
        // Told before our newer copy reached the desktop: that copy replaces it.
        if (offersUnanswered > 0 || !contents.lose(offeredVersion)) return;
        // Nothing copied any more: what was read stays, as when an app
        // that copied quits.
        if (!owner.types) return;
        beginReading(*owner.types, !owner.wasThere);
    }

    // --- Serving our copy.

    void publish() {
        TESSARY_EXPECT_ON(bus());
        const auto ours = contents.ours();
        if (ours.version == offeredVersion) return;
        offeredVersion = ours.version;
        // The desktop takes no empty copy; an emptied board is filled next.
        if (!ours.owned || ours.targets.empty() || !selection) return;
        ++offersUnanswered;
        std::weak_ptr<Impl> weak = weak_from_this();
        selection->offer(ours.targets, [weak, version = ours.version](const std::string& error) {
            auto self = weak.lock();
            if (!self) return;
            --self->offersUnanswered;
            // Not on the clipboard after all.
            if (!error.empty()) self->contents.lose(version);
        });
    }

    void transferWanted(const std::string& type, std::uint32_t serial) {
        TESSARY_EXPECT_ON(bus());
        auto data = contents.lookUp(type);
        if (!selection) return;
        if (!data) {
            selection->finished(serial, false);
            return;
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        auto bytes = std::make_shared<const Bytes>(std::move(*data));
        selection->write(serial, [weak, serial, bytes](UniqueFd fd, const std::string&) {
            auto self = weak.lock();
            if (!self || !self->selection) return;
            if (!fd) {
                self->selection->finished(serial, false);
                return;
            }
            self->writers.push_back(PipeWriter::start(std::move(fd), bytes, [weak, serial](bool success) {
                if (auto alive = weak.lock(); alive && alive->selection) alive->selection->finished(serial, success);
            }));
            self->keepWatch();
        });
    }

    // --- Reading another app's copy whole, one type at a time.

    void beginReading(std::vector<std::string> types, bool isNew) {
        stopReading();
        reading = Reading{};
        reading->isNew = isNew;
        std::optional<std::vector<std::string>> listed = std::move(types);
        for (auto& read : pasteboard_targets::plan(listed, {pasteboard_type::text, "UTF8_STRING", "text/plain", latin1Text})) reading->left.push_back(std::move(read));
        reading->copy.types = std::move(listed);
        readNext(generation);
    }

    void stopReading() {
        ++generation;
        reading.reset();
        reader.reset();
    }

    void readNext(std::uint64_t mine) {
        TESSARY_EXPECT_ON(bus());
        while (!reading->left.empty() && reading->left.front().targets.empty()) reading->left.pop_front();
        if (reading->left.empty()) {
            contents.read(std::move(reading->copy), reading->isNew);
            reading.reset();
            return;
        }
        auto& next = reading->left.front();
        const std::string type = next.type;
        const std::string target = next.targets.front();
        next.targets.erase(next.targets.begin());
        std::weak_ptr<Impl> weak = weak_from_this();
        auto answered = [weak, mine, type, target](std::optional<Bytes> bytes) {
            auto self = weak.lock();
            if (!self || mine != self->generation || !self->reading) return;
            self->reader.reset();
            // An app silent on one type is on the others too: the copy
            // stands with what was read.
            if (!bytes && self->givingUpSilence) self->reading->left.clear();
            // An app that does not hold a type it listed gives nothing.
            if (bytes && !bytes->empty()) {
                self->reading->copy.data[type] =
                    target == latin1Text ? pasteboard_targets::latin1ToUtf8(*bytes) : std::move(*bytes);
                self->reading->left.pop_front();
            }
            self->readNext(mine);
        };
        ask(mine, target, std::move(answered), SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                                  std::chrono::duration<double>(readTimeout)));
    }

    // Asks the desktop for a pipe with `target` of the copy, again while it
    // is still busy with our previous read, until `until`.
    void ask(std::uint64_t mine, const std::string& target, std::function<void(std::optional<Bytes>)> answered,
             SteadyClock::time_point until) {
        std::weak_ptr<Impl> weak = weak_from_this();
        selection->read(target, [weak, mine, target, answered, until](UniqueFd fd, const std::string& error) {
            auto self = weak.lock();
            if (!self || mine != self->generation || !self->reading) return;
            if (!fd && error.find(busyError) != std::string::npos && SteadyClock::now() < until) {
                // It has closed our end of the pipe but not yet finished on its own.
                self->bus().postAfter(busyPause, [weak, mine, target, answered, until] {
                    auto alive = weak.lock();
                    if (alive && mine == alive->generation && alive->reading) alive->ask(mine, target, answered, until);
                });
                return;
            }
            if (!fd) {
                answered(std::nullopt);
                return;
            }
            self->reader = PipeReader::start(std::move(fd), maxCopyBytes, answered);
            self->keepWatch();
        });
    }

    // --- Transfers that stay silent are given up.

    void keepWatch() {
        if (watchdog) return;
        std::weak_ptr<Impl> weak = weak_from_this();
        watchdog = bus().postAfter(watchPeriod, [weak] {
            if (auto self = weak.lock()) self->look();
        });
    }

    void look() {
        TESSARY_EXPECT_ON(bus());
        watchdog.reset();
        if (auto current = reader) {
            givingUpSilence = true;
            current->checkSilence(readTimeout);
            givingUpSilence = false;
        }
        for (auto writer : std::vector(writers)) writer->checkSilence(writeTimeout);
        std::erase_if(writers, [](const auto& writer) { return writer->isOver(); });
        if (reader || !writers.empty()) keepWatch();
    }

    void shutDown() {
        if (watchdog) watchdog->cancel();
        watchdog.reset();
        stopReading();
        writers.clear();
        selection.reset();
    }
};

namespace {

// The boards made, by session: a session's clipboard is enabled once.
std::mutex boardsLock;
std::map<const MutterSession*, std::pair<std::weak_ptr<MutterSession>, std::weak_ptr<GnomePasteboard>>> boards;

}  // namespace

std::shared_ptr<GnomePasteboard> GnomePasteboard::of(const std::shared_ptr<MutterSession>& session,
                                                     std::chrono::milliseconds timeout, std::string& error) {
    if (session->bus()->isCurrent()) {
        // The wait below is for work of that thread.
        error = "the clipboard was asked for on the bus thread";
        return nullptr;
    }
    std::lock_guard guard(boardsLock);
    std::erase_if(boards, [](const auto& entry) { return entry.second.second.expired(); });
    if (const auto found = boards.find(session.get()); found != boards.end() && found->second.first.lock() == session)
        if (auto board = found->second.second.lock()) return board;
    if (session->isClosed()) {
        error = "the remote-desktop session is closed";
        return nullptr;
    }
    auto impl = std::make_shared<Impl>(session);
    std::shared_ptr<GnomePasteboard> board(new GnomePasteboard(impl));
    auto answer = std::make_shared<std::promise<std::string>>();
    auto answered = answer->get_future();
    std::weak_ptr<Impl> weak = impl;
    impl->bus().post([weak, answer] {
        if (auto self = weak.lock()) self->enable(answer);
    });
    if (answered.wait_for(timeout) != std::future_status::ready) {
        error = "the desktop did not enable the clipboard in time";
        return nullptr;
    }
    error = answered.get();
    if (!error.empty()) return nullptr;
    boards[session.get()] = {session, board};
    return board;
}

GnomePasteboard::~GnomePasteboard() {
    // The transfers and the selection belong to the bus thread: they go there.
    auto& bus = impl_->bus();
    bus.post([impl = std::move(impl_)] { impl->shutDown(); });
}

std::int64_t GnomePasteboard::changeCount() { return impl_->contents.changeCount(); }

std::optional<std::vector<std::string>> GnomePasteboard::types() { return impl_->contents.types(); }

std::optional<Bytes> GnomePasteboard::data(const std::string& type) { return impl_->contents.data(type); }

void GnomePasteboard::clearContents() {
    impl_->contents.clear();
    std::weak_ptr<Impl> weak = impl_;
    impl_->bus().post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->stopReading();  // what it would read is no longer on the clipboard
        self->publish();
    });
}

bool GnomePasteboard::writeItem(std::vector<PasteboardRepresentation> item) {
    if (!impl_->contents.add(std::move(item))) return false;
    std::weak_ptr<Impl> weak = impl_;
    impl_->bus().post([weak] {
        if (auto self = weak.lock()) self->publish();
    });
    return true;
}

}  // namespace platform
