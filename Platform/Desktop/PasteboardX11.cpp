/*
 * Ties one X11 selection to a pasteboard: it serves our copies to other clients and reads theirs
 * into `contents`, where callers find them. One thread runs the event loop and does the X work;
 * `clearContents` reaches it through `post`, which queues a job and wakes it. Taking ownership,
 * reading and serving large data are each spread over several events, with their state in
 * `pendingOwnership`, in `reading` and `conversion`, and in `outgoing`. Timeouts move stalled ones
 * along. The thread must be joined before the display is closed.
 */
#include "Platform/Display/DisplayX11.hpp"
#include "Platform/Desktop/Pasteboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A finished conversion's property: its type and its bytes (32-bit items as
// native 32-bit numbers, as Xlib hands them over as longs).
struct Raw {
    Atom type = None;
    int format = 8;
    Bytes data;
};

// How long a client may leave our chunked answer without taking the next piece.
constexpr double servingTimeout = 5.0;

}  // namespace

// Once the thread runs, X calls and the fields marked as thread only belong to it until it ends.
// Other threads keep to `contents`, `stopping`, the job queue and the wake pipe.
struct X11Pasteboard::Impl {
    ::Display* display = nullptr;
    // Never mapped: it owns the selection, receives converted data in its properties and gets the
    // events about both.
    Window window = None;
    Atom selection = None;
    int fixesEventBase = 0;
    // Read end, then write end; a byte in the pipe ends the thread's poll early.
    int wake[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::size_t chunk = 65536;

    Atom atomTargets = None, atomTimestamp = None, atomIncr = None, atomUtf8 = None, atomTransfer = None,
         atomStamp = None, atomAtom = XA_ATOM, atomMultiple = None;

    // What we serve while we own the selection (which ends when another
    // client takes it), and another client's copy as the thread last read it
    // whole: the caller reads it and never waits for a conversion. Replaced
    // (and the change count raised) only once every representation we use
    // has been read.
    PasteboardContents contents;
    using Copy = PasteboardContents::Copy;

    // Guards `jobs` and `dead` together, so a job is either queued before the last sweep or run by
    // its poster, and none is lost.
    std::mutex jobsLock;
    std::deque<std::function<void()>> jobs;

    // Thread only: the reading of the newest owner's copy. A newer owner
    // starts it over; `generation` tells stale conversion answers apart.
    struct Reading {
        Copy copy;
        std::deque<std::pair<std::string, std::vector<std::string>>> left;  // our type, the targets to try
        bool isNew = true;  // false for what was already copied when we opened
    };
    std::optional<Reading> reading;
    std::uint64_t generation = 0;

    // Thread only.
    Time ownedSince = CurrentTime;
    unsigned long ownershipSerial = 0;
    struct Ownership {
        std::function<void()> done;
        Clock::time_point started;
    };
    std::optional<Ownership> pendingOwnership;
    struct Conversion {
        Atom target = None;
        // Set once the owner has announced delivery in pieces; `raw` then gathers them.
        bool incremental = false;
        Raw raw;
        // Renewed by each piece, so the timeout limits the pause between pieces and not the whole
        // transfer.
        Clock::time_point lastActivity;
        std::function<void(std::optional<Raw>)> done;
    };
    std::optional<Conversion> conversion;
    struct Outgoing {
        Window requestor = None;
        Atom property = None;
        Atom type = None;
        std::shared_ptr<const Bytes> data;
        std::size_t at = 0;
        bool finished = false;  // the last piece went; the empty one ends it
        Clock::time_point lastActivity;
    };
    std::vector<Outgoing> outgoing;

    Atom atom(const char* name) { return XInternAtom(display, name, False); }

    // Set once the thread has ended: jobs then run at once and touch no X.
    bool dead = false;  // under jobsLock

    // Runs `job` on the thread, or right here once the thread has ended. The lock is released
    // before that direct call, because `beginOwnership` takes it again through `isDead`.
    void post(std::function<void()> job) {
        {
            std::unique_lock guard(jobsLock);
            if (dead) {
                guard.unlock();
                job();
                return;
            }
            jobs.push_back(std::move(job));
        }
        const char byte = 1;
        // The write may fail on a full pipe, but the bytes already in it wake the thread just as
        // well.
        [[maybe_unused]] auto ignored = ::write(wake[1], &byte, 1);
    }

    void run() {
        const int xfd = ConnectionNumber(display);
        while (!stopping.load()) {
            std::deque<std::function<void()>> ready;
            {
                std::lock_guard guard(jobsLock);
                // Taken out under the lock and run without it, so a job may itself post or ask
                // `isDead`.
                ready.swap(jobs);
            }
            for (auto& job : ready) job();
            // Xlib's own queue is drained before polling, because events already read from the
            // socket no longer make it readable.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            checkTimeouts();
            XFlush(display);
            if (x11::brokenConnection(display)) {
                failEverything();
                stopping = true;
                break;
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            // Waits 50 ms at most, so timeouts are checked even when nothing arrives, and so are
            // events that a round trip after the drain left in Xlib's queue.
            if (::poll(fds, 2, 50) > 0 && (fds[1].revents & POLLIN)) {
                char buffer[64];
                while (::read(wake[0], buffer, sizeof buffer) > 0) {
                }
            }
        }
        failEverything();
    }

    void failEverything() {
        if (conversion) finishConversion(std::nullopt);
        if (pendingOwnership) {
            pendingOwnership->done();
            pendingOwnership.reset();
        }
        std::deque<std::function<void()>> left;
        {
            std::lock_guard guard(jobsLock);
            // Set under the same lock that takes the queue: a later `post` sees it and runs its
            // job itself.
            dead = true;
            left.swap(jobs);
        }
        // Jobs answer their promises; with the connection gone their calls fail.
        for (auto& job : left) job();
    }

    void handle(XEvent& event) {
        if (event.type == fixesEventBase + XFixesSelectionNotify) {
            const auto& notice = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
            // Our own taking is skipped, and so is a selection left without an owner, which offers
            // nothing to read.
            if (notice.selection == selection && notice.owner != window && notice.owner != None) beginReading();
            return;
        }
        switch (event.type) {
            case SelectionClear:
                // A notice about an ownership we have since taken again is stale.
                if (event.xselectionclear.selection == selection && !pendingOwnership &&
                    event.xselectionclear.serial >= ownershipSerial) {
                    contents.lose();
                }
                break;
            case SelectionRequest:
                serve(event.xselectionrequest);
                break;
            case SelectionNotify:
                if (conversion && event.xselection.requestor == window && event.xselection.selection == selection)
                    conversionAnswered(event.xselection);
                break;
            case PropertyNotify:
                propertyChanged(event.xproperty);
                break;
            default:
                break;
        }
    }

    void checkTimeouts() {
        if (conversion && secondsSince(conversion->lastActivity) > conversionTimeout) {
            XDeleteProperty(display, window, atomTransfer);
            finishConversion(std::nullopt);
        }
        // No server time came back, so the selection is taken with CurrentTime rather than leaving
        // `done` waiting.
        if (pendingOwnership && secondsSince(pendingOwnership->started) > conversionTimeout) takeOwnership(CurrentTime);
        // A requestor that stopped taking pieces is forgotten; otherwise its data would be held
        // for as long as we run.
        std::erase_if(outgoing, [](const Outgoing& o) { return secondsSince(o.lastActivity) > servingTimeout; });
    }

    // --- Owning the selection.

    bool isDead() {
        std::lock_guard guard(jobsLock);
        return dead;
    }

    // Starts the taking; `takeOwnership` finishes it when the property event brings the time, or
    // when `checkTimeouts` gives up waiting for it. `done` says that the attempt is over, not that
    // it succeeded.
    void beginOwnership(std::function<void()> done) {
        if (isDead()) {
            done();
            return;
        }
        if (pendingOwnership) pendingOwnership->done();
        pendingOwnership = Ownership{std::move(done), Clock::now()};
        // A zero-length append makes the server tell us its time, which the
        // ownership must carry.
        XChangeProperty(display, window, atomStamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    }

    void takeOwnership(Time time) {
        // The number the next request will get, so it must be read before XSetSelectionOwner. With
        // 120 here, a SelectionClear with serial 117 tells of an earlier ownership and is ignored,
        // while one with 123 ends this one.
        ownershipSerial = NextRequest(display);
        XSetSelectionOwner(display, selection, window, time);
        ownedSince = time;
        // The server ignores a request whose time is older than the last change of owner, without
        // an error, so the outcome has to be asked for.
        if (XGetSelectionOwner(display, selection) != window) contents.lose();
        pendingOwnership->done();
        pendingOwnership.reset();
    }

    // --- Serving our copies.

    std::vector<Atom> targetsServed(const std::vector<std::string>& names) {
        std::vector<Atom> targets = {atomTargets, atomTimestamp};
        for (const auto& name : names) {
            const Atom a = atom(name.c_str());
            if (std::find(targets.begin(), targets.end(), a) == targets.end()) targets.push_back(a);
        }
        return targets;
    }

    // The bytes and the property type we answer `target` with, when we hold it.
    std::optional<std::pair<std::shared_ptr<const Bytes>, Atom>> lookUp(Atom target) {
        char* name = XGetAtomName(display, target);
        if (!name) return std::nullopt;
        const std::string wanted = name;
        XFree(name);
        auto data = contents.lookUp(wanted);
        if (!data) return std::nullopt;
        // "TEXT" lets the owner choose the encoding, so the answer must name the real type,
        // UTF8_STRING.
        return std::pair{std::make_shared<const Bytes>(std::move(*data)), wanted == "TEXT" ? atomUtf8 : target};
    }

    // A SelectionNotify goes out in each case; its `property` stays None, which means refused,
    // unless one of the branches has stored an answer.
    void serve(const XSelectionRequestEvent& request) {
        XSelectionEvent answer{};
        answer.type = SelectionNotify;
        answer.display = request.display;
        answer.requestor = request.requestor;
        answer.selection = request.selection;
        answer.target = request.target;
        answer.time = request.time;
        answer.property = None;
        // Older clients may name no property; by convention the target's atom then serves as its
        // name.
        const Atom property = request.property != None ? request.property : request.target;
        const auto ours = contents.ours();
        if (ours.owned && request.owner == window && request.selection == selection) {
            if (request.target == atomTargets) {
                const auto targets = targetsServed(ours.targets);
                // Xlib takes 32-bit items as an array of longs, whatever the size of a long.
                std::vector<long> items(targets.begin(), targets.end());
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
                answer.property = property;
            } else if (request.target == atomTimestamp) {
                long stamp = static_cast<long>(ownedSince);
                XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&stamp), 1);
                answer.property = property;
            } else if (auto found = lookUp(request.target)) {
                const auto& [data, type] = *found;
                if (data->size() <= chunk) {
                    XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace, data->data(),
                                    static_cast<int>(data->size()));
                } else {
                    // Too large for one request: the requestor takes it in
                    // pieces, deleting the property after each one.
                    XSelectInput(display, request.requestor, PropertyChangeMask);
                    // Events on the requestor's window are selected before this property is
                    // stored; otherwise its deletion, which asks for the first piece, could be
                    // missed.
                    long size = static_cast<long>(data->size());
                    XChangeProperty(display, request.requestor, property, atomIncr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    outgoing.push_back(Outgoing{request.requestor, property, type, data, 0, false, Clock::now()});
                }
                answer.property = property;
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
    }

    // Two flows meet here: new values on our own window carry the server's time or a piece sent to
    // us, and deletions on a requestor's window ask for our next piece.
    void propertyChanged(const XPropertyEvent& change) {
        if (change.window == window) {
            // A new `atomTransfer` value counts as a piece only once INCR was seen; before that it
            // is the direct answer, which SelectionNotify reports.
            if (change.atom == atomStamp && change.state == PropertyNewValue && pendingOwnership)
                takeOwnership(change.time);
            else if (change.atom == atomTransfer && change.state == PropertyNewValue && conversion &&
                     conversion->incremental)
                incrementalPiece();
            return;
        }
        if (change.state != PropertyDelete) return;
        for (auto it = outgoing.begin(); it != outgoing.end(); ++it) {
            if (it->requestor != change.window || it->property != change.atom) continue;
            it->lastActivity = Clock::now();
            // An empty property marks the end. For 150000 bytes and a chunk of 65536 the pieces
            // are 65536, 65536 and 18928; `finished` is then set, and the next deletion gets the
            // empty one.
            if (it->finished) {
                XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace, nullptr, 0);
                outgoing.erase(it);
            } else {
                const std::size_t n = std::min(chunk, it->data->size() - it->at);
                XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                                it->data->data() + it->at, static_cast<int>(n));
                it->at += n;
                it->finished = it->at == it->data->size();
            }
            return;
        }
    }

    // --- Reading another client's copy whole, one conversion at a time.

    void beginReading(bool isNew = true) {
        // Raised before the old conversion is finished, so that its callback sees a stale number
        // and does not carry the old reading on.
        const auto mine = ++generation;
        if (conversion) finishConversion(std::nullopt);
        reading = Reading{};
        reading->isNew = isNew;
        beginConversion(atomTargets, [this, mine](std::optional<Raw> raw) {
            if (mine != generation || !reading) return;
            std::optional<std::vector<std::string>> listed;
            if (raw && raw->format == 32) listed = atomNames(raw->data);
            planReading(listed);
            readNext(mine);
        });
    }

    // With the number raised and `reading` emptied first, the callback of the conversion ended
    // here returns without starting another.
    void stopReading() {
        ++generation;
        reading.reset();
        if (conversion) finishConversion(std::nullopt);
    }

    // What we read of the copy: the text (from the text targets on offer),
    // files, the picture (PNG, else TIFF) and rich text (HTML). Without a list of
    // targets only the text is tried.
    void planReading(std::optional<std::vector<std::string>> listed) {
        for (auto& read : pasteboard_targets::plan(listed, {"UTF8_STRING", pasteboard_type::text, "STRING"}))
            reading->left.emplace_back(std::move(read.type), std::move(read.targets));
        reading->copy.types = std::move(listed);
    }

    // Asks for one target and is called again from its answer until `left` is empty; only then
    // does the copy go to `contents`, so a half-read one is not seen there. A refused target
    // leaves its type at the front, so that type's next target is tried; an accepted one drops the
    // rest.
    void readNext(std::uint64_t mine) {
        while (!reading->left.empty() && reading->left.front().second.empty()) reading->left.pop_front();
        if (reading->left.empty()) {
            contents.read(std::move(reading->copy), reading->isNew);
            reading.reset();
            return;
        }
        auto& [type, targets] = reading->left.front();
        const std::string target = targets.front();
        targets.erase(targets.begin());
        beginConversion(atom(target.c_str()), [this, mine, type = type, target](std::optional<Raw> raw) {
            if (mine != generation || !reading) return;
            if (auto bytes = accepted(type, target, std::move(raw))) {
                reading->copy.data[type] = std::move(*bytes);
                reading->left.pop_front();
            }
            readNext(mine);
        });
    }

    // An answer's bytes, when it is what was asked for: some owners (xclip)
    // answer every target with the one thing they hold, so a text must come
    // typed as text and anything else typed as its target.
    std::optional<Bytes> accepted(const std::string& type, const std::string& target, std::optional<Raw> raw) {
        if (!raw || raw->format != 8) return std::nullopt;
        char* name = raw->type != None ? XGetAtomName(display, raw->type) : nullptr;
        const std::string answered = name ? name : "";
        if (name) XFree(name);
        if (type == pasteboard_type::text ? !pasteboard_targets::isText(answered) : answered != target) return std::nullopt;
        // STRING is Latin-1 by convention, so its bytes are converted; other types pass through as
        // they came.
        if (raw->type != XA_STRING) return std::move(raw->data);
        return pasteboard_targets::latin1ToUtf8(raw->data);
    }

    // --- Reading another client's copy.

    void beginConversion(Atom target, std::function<void(std::optional<Raw>)> done) {
        // One conversion at a time, as they share the `atomTransfer` property; the earlier caller
        // is told that nothing came.
        if (conversion) finishConversion(std::nullopt);
        if (isDead() || XGetSelectionOwner(display, selection) == None) {
            done(std::nullopt);
            return;
        }
        // A leftover from an abandoned conversion must not be read as this one's answer.
        XDeleteProperty(display, window, atomTransfer);
        conversion = Conversion{target, false, {}, Clock::now(), std::move(done)};
        XConvertSelection(display, selection, target, atomTransfer, window, CurrentTime);
    }

    // Needs `conversion` to be set. It is emptied before the callback runs, because the callback
    // may start the next conversion.
    void finishConversion(std::optional<Raw> raw) {
        auto done = std::move(conversion->done);
        conversion.reset();
        done(std::move(raw));
    }

    // Reads the transfer property, deleting it when `remove` is set, which an owner sending in
    // pieces takes as the request for the next. Gives nothing when the call fails or the property
    // is larger than a copy may be.
    std::optional<Raw> readProperty(bool remove) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* bytes = nullptr;
        // Asks for one 32-bit unit more than the most a copy may carry, so
        // a larger property shows as bytes left after it.
        if (XGetWindowProperty(display, window, atomTransfer, 0, static_cast<long>(maxCopyBytes / 4 + 1),
                               remove ? True : False, AnyPropertyType, &type, &format, &items, &after,
                               &bytes) != Success) {
            return std::nullopt;
        }
        // If a copy could carry 100 bytes, 26 units or 104 bytes would be asked for, and a
        // property of 200 would leave 96. The server deletes only a property read to its end, so
        // this one is deleted by hand.
        if (after > 0) {
            if (bytes) XFree(bytes);
            if (remove) XDeleteProperty(display, window, atomTransfer);
            return std::nullopt;
        }
        Raw raw;
        raw.type = type;
        raw.format = format;
        // Xlib hands 32-bit items over as longs and 16-bit ones as shorts.
        auto packed = [&](auto item, auto wire) {
            const auto* items_ = reinterpret_cast<const decltype(item)*>(bytes);
            // Where a long has 8 bytes, three 32-bit items arrive as 24 bytes and are stored as
            // 12.
            for (unsigned long i = 0; i < items; ++i) {
                const auto value = static_cast<decltype(wire)>(items_[i]);
                const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
                raw.data.insert(raw.data.end(), p, p + sizeof value);
            }
        };
        if (bytes && format == 8) raw.data.assign(bytes, bytes + items);
        else if (bytes && format == 32) packed(long{}, std::uint32_t{});
        else if (bytes && format == 16) packed(short{}, std::uint16_t{});
        if (bytes) XFree(bytes);
        return raw;
    }

    void conversionAnswered(const XSelectionEvent& answer) {
        if (answer.target != conversion->target) return;
        if (answer.property == None) {
            finishConversion(std::nullopt);  // refused
            return;
        }
        auto raw = readProperty(true);
        if (!raw) {
            finishConversion(std::nullopt);
            return;
        }
        if (raw->type == atomIncr) {
            // Deleting the property (done by the read) asks for the first piece.
            conversion->incremental = true;
            conversion->raw.type = None;
            conversion->lastActivity = Clock::now();
            return;
        }
        finishConversion(std::move(raw));
    }

    void incrementalPiece() {
        auto piece = readProperty(true);
        if (!piece) {
            finishConversion(std::nullopt);
            return;
        }
        conversion->lastActivity = Clock::now();
        // An empty piece ends the transfer. If no other came before it, its type is used, so an
        // empty copy still has one.
        if (piece->data.empty()) {
            Raw whole = std::move(conversion->raw);
            if (whole.type == None) whole.type = piece->type;
            finishConversion(std::move(whole));
            return;
        }
        if (conversion->raw.data.size() + piece->data.size() > maxCopyBytes) {
            // An owner that keeps sending is not held in memory past the
            // largest copy anything takes.
            finishConversion(std::nullopt);
            return;
        }
        conversion->raw.type = piece->type;
        conversion->raw.format = piece->format;
        conversion->raw.data.insert(conversion->raw.data.end(), piece->data.begin(), piece->data.end());
    }

    // Takes the 32-bit values in native byte order, as `readProperty` packed them. None and atoms
    // without a name are left out, and a tail shorter than 4 bytes is ignored.
    std::vector<std::string> atomNames(const Bytes& packed) {
        std::vector<std::string> names;
        for (std::size_t at = 0; at + 4 <= packed.size(); at += 4) {
            std::uint32_t value;
            std::copy_n(packed.data() + at, 4, reinterpret_cast<std::uint8_t*>(&value));
            if (value == None) continue;
            if (char* name = XGetAtomName(display, static_cast<Atom>(value))) {
                names.emplace_back(name);
                XFree(name);
            }
        }
        return names;
    }
};

// Sets up the display, window and atoms on the calling thread and starts the loop last, so the
// thread finds them complete. Gives nullptr when the display cannot be opened, XFixes is missing
// or the pipe cannot be made.
std::unique_ptr<X11Pasteboard> X11Pasteboard::open(const std::string& displayName, const std::string& selection,
                                                   const std::string& authFile) {
    auto impl = std::make_unique<Impl>();
    impl->display = x11::open(displayName, authFile);
    if (!impl->display) return nullptr;
    int errorBase = 0;
    if (!XFixesQueryExtension(impl->display, &impl->fixesEventBase, &errorBase) || ::pipe2(impl->wake, O_NONBLOCK) != 0) {
        x11::close(impl->display);
        return nullptr;
    }
    auto& d = impl->display;
    impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    // Without property events, neither the server time for `beginOwnership` nor the pieces of an
    // incremental transfer would be noticed.
    XSelectInput(d, impl->window, PropertyChangeMask);
    impl->selection = impl->atom(selection.c_str());
    impl->atomTargets = impl->atom("TARGETS");
    impl->atomTimestamp = impl->atom("TIMESTAMP");
    impl->atomIncr = impl->atom("INCR");
    impl->atomUtf8 = impl->atom("UTF8_STRING");
    impl->atomTransfer = impl->atom("TESSARY_TRANSFER");
    impl->atomStamp = impl->atom("TESSARY_STAMP");
    impl->atomMultiple = impl->atom("MULTIPLE");
    const long maxRequest = XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
    // The server counts request sizes in units of 4 bytes. 16384 units give 65536 - 1024 = 64512
    // bytes, while very large limits are held to 262144.
    impl->chunk = static_cast<std::size_t>(std::clamp<long>(maxRequest * 4 - 1024, 4096, 262144));
    XFixesSelectSelectionInput(d, impl->window, impl->selection, XFixesSetSelectionOwnerNotifyMask);
    XFlush(d);
    auto* raw = impl.get();
    // What is copied already is read too, but is no change.
    if (const Window owner = XGetSelectionOwner(d, impl->selection); owner != None && owner != impl->window)
        raw->post([raw] { raw->beginReading(false); });
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<X11Pasteboard>(new X11Pasteboard(std::move(impl)));
}

X11Pasteboard::X11Pasteboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// After the join no other thread uses the display or the pipe, so both can be closed; the loop has
// run `failEverything` on its way out.
X11Pasteboard::~X11Pasteboard() {
    impl_->stopping = true;
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(impl_->wake[1], &byte, 1);
    impl_->thread.join();
    if (!x11::brokenConnection(impl_->display)) XDestroyWindow(impl_->display, impl_->window);
    x11::close(impl_->display);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

std::int64_t X11Pasteboard::changeCount() { return impl_->contents.changeCount(); }

std::optional<std::vector<std::string>> X11Pasteboard::types() { return impl_->contents.types(); }

std::optional<Bytes> X11Pasteboard::data(const std::string& type) { return impl_->contents.data(type); }

// Empties `contents` at once on the calling thread; the selection is taken later by the loop, and
// nothing here waits for it.
void X11Pasteboard::clearContents() {
    impl_->contents.clear();
    // A plain pointer is enough for the job: the destructor joins the thread, which runs the jobs
    // left over, before `impl_` is freed.
    Impl* impl = impl_.get();
    impl->post([impl] {
        impl->stopReading();  // what it would read is no longer on the pasteboard
        impl->beginOwnership([] {});
    });
}

// Only stores the item: `serve` asks `contents` at each request, so what is added here is offered
// without taking the selection again.
bool X11Pasteboard::writeItem(std::vector<PasteboardRepresentation> item) { return impl_->contents.add(std::move(item)); }

}  // namespace platform
