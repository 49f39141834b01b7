#pragma once

// The session bus as the GNOME desktop's interfaces are reached on it: one
// connection of our own (GDBus), served by one thread of its own running a
// GLib main context ("vantel.gnome.bus"). Calls, their replies and the
// desktop's signals all run on that thread; what a caller elsewhere needs is
// posted back to it or, for the blocking makers of a session's task
// threads, handed to a bounded wait for the desktop's answer.
//
// The connection is the desktop's notion of who we are: the compositor ends
// the remote-desktop sessions (and their virtual monitors) made on it when it
// closes, also when this process is killed.

#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/System/UniqueFd.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace platform {

// One reference to a GLib variant, released with this.
class Variant {
public:
    Variant() = default;
    // Takes a reference of its own (a floating one is sunk).
    static Variant take(GVariant* value);
    Variant(const Variant& other);
    Variant& operator=(Variant other) noexcept;
    ~Variant();
    GVariant* get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }

private:
    GVariant* value_ = nullptr;
};

// Whether the GNOME compositor's screen-cast interface is on the session bus
// of $DBUS_SESSION_BUS_ADDRESS; asks within a second, blocking the caller (for
// the choice at start).
bool gnomeScreenCastAnswers();

class GnomeBus final : public Executor, public std::enable_shared_from_this<GnomeBus> {
public:
    // Connects to the session bus of $DBUS_SESSION_BUS_ADDRESS; nothing, with
    // the reason in `error`, when there is none or it does not answer.
    static std::shared_ptr<GnomeBus> connect(std::string& error);
    ~GnomeBus() override;
    GnomeBus(const GnomeBus&) = delete;
    GnomeBus& operator=(const GnomeBus&) = delete;

    // Executor: work on the bus thread.
    void post(Task task) override;
    std::shared_ptr<Scheduled> postAfter(double seconds, Task task) override;
    bool isCurrent() const override;
    const Clock& clock() const override { return systemClock(); }

    struct Call {
        std::string destination, path, interface, method;
        Variant arguments;  // a tuple, or empty for none
    };
    // The reply (a tuple), or empty with the error's text.
    using Reply = std::function<void(Variant reply, const std::string& error)>;

    // Sends the call from the bus thread; `done` (may be empty) runs there.
    void call(Call call, Reply done);
    // The same for a call whose reply hands over a Unix fd (its first one,
    // owned by `done`; none when the reply carries none).
    using FdReply = std::function<void(Variant reply, UniqueFd fd, const std::string& error)>;
    void callForFd(Call call, FdReply done);
    // Sends the call and waits at most `timeout` for the desktop's answer;
    // for the makers on the task threads, never on MAIN or the bus thread.
    Variant callAndWait(Call call, std::chrono::milliseconds timeout, std::string& error);

    // A signal subscription, ended when released (from any thread).
    class Subscription {
    public:
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

    private:
        friend class GnomeBus;
        Subscription(std::weak_ptr<GnomeBus> bus, unsigned id) : bus_(std::move(bus)), id_(id) {}
        std::weak_ptr<GnomeBus> bus_;
        unsigned id_;
    };
    // The handler gets the signal's arguments on the bus thread. Only on the
    // bus thread (where the signal is then sure to be caught from the next
    // message on).
    std::unique_ptr<Subscription> subscribe(const std::string& sender, const std::string& path,
                                            const std::string& interface, const std::string& member,
                                            std::function<void(Variant arguments)> handler);

    // False once the connection closed (the bus went away).
    bool isOpen() const;
    // The connection itself, for waits on a main context of the caller's own.
    GDBusConnection* connection() const { return connection_; }

private:
    GnomeBus();

    // The main context, its loop and the connection; held by the bus thread
    // too, which releases them last. The connection is GDBus's own
    // thread-safe object: calls go out on it from any thread.
    std::shared_ptr<struct GnomeBusCore> core_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    std::thread::id threadID_;
};

}  // namespace platform
