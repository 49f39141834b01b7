#pragma once

// One remote-desktop session of the GNOME compositor (Mutter's RemoteDesktop
// interface), optionally with a screen cast of a virtual monitor on it
// (ScreenCast.RecordVirtual, the pointer as stream metadata). The monitor is
// made when the stream's consumer settles its format and sized by it; it goes
// with the session, which goes when it is stopped or our bus connection
// closes (also when this process dies).
//
// Input goes out through the session's Notify* calls, sent from the bus
// thread without waiting: MAIN posts it and carries on.

#include "Platform/Desktop/Gnome/GnomeBus.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class MutterSession : public std::enable_shared_from_this<MutterSession> {
public:
    // Starts a session; with `virtualMonitor`, records a virtual monitor on
    // it and waits for its PipeWire node. Blocks for the compositor's
    // answers, at most `timeout` in all: task threads only. Nothing, with the
    // reason in `error`, when the compositor refuses or does not answer.
    static std::shared_ptr<MutterSession> start(std::shared_ptr<GnomeBus> bus, bool virtualMonitor,
                                                std::chrono::milliseconds timeout, std::string& error);
    // Stops the session (without waiting).
    ~MutterSession();
    MutterSession(const MutterSession&) = delete;
    MutterSession& operator=(const MutterSession&) = delete;

    // The screen cast's PipeWire node; nothing without a virtual monitor.
    std::optional<std::uint32_t> nodeID() const { return node_; }
    // The stream's object path, which absolute positions are given on.
    const std::string& streamPath() const { return streamPath_; }
    // The bus and the session's object path, for what else is reached on the
    // session (its clipboard).
    const std::shared_ptr<GnomeBus>& bus() const { return bus_; }
    const std::string& sessionPath() const { return sessionPath_; }
    // Set once the compositor closed the session (or the bus went away).
    bool isClosed() const { return closed_.load(); }
    // Runs on the bus thread when the session closes; set once, before use.
    void setOnClosed(std::function<void()> onClosed);

    // Stops the session and waits for the compositor to take it (task
    // threads only); true when it answered.
    bool stop(std::chrono::milliseconds timeout);

    // Input, in the stream's pixels for absolute positions; evdev codes for
    // buttons (BTN_LEFT 0x110 ...) and keys; X keysyms for typed characters.
    // A call the compositor refuses is handed to `onRefused` (bus thread).
    void pointerMotionAbsolute(double x, double y);
    void pointerMotionRelative(double dx, double dy);
    void pointerButton(std::int32_t button, bool pressed);
    // Smooth scrolling in pixels of a standard mouse (10 is one wheel step).
    void pointerAxis(double dx, double dy);
    void keyboardKeycode(std::uint32_t keycode, bool pressed);
    void keyboardKeysym(std::uint32_t keysym, bool pressed);
    void setOnRefused(std::function<void(const std::string& method, const std::string& error)> onRefused);

private:
    MutterSession(std::shared_ptr<GnomeBus> bus) : bus_(std::move(bus)) {}
    void notify(const char* method, GVariant* arguments);
    void watchClosed();

    std::shared_ptr<GnomeBus> bus_;
    std::string sessionPath_, castPath_, streamPath_;
    std::optional<std::uint32_t> node_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> stopped_{false};
    // Guards the two handlers, set from the maker's thread and run on the bus thread.
    std::mutex handlersLock_;
    std::function<void()> onClosed_;
    std::function<void(const std::string&, const std::string&)> onRefused_;
    // Touched on the bus thread only.
    std::unique_ptr<GnomeBus::Subscription> closedWatch_;
};

}  // namespace platform
