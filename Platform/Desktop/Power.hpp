#pragma once

// Power-management assertions: while one is held, the displays do not dim or
// sleep for lack of local input (display assertion), or the system does not
// idle to sleep (system assertion). Each assertion has an ID of its own,
// never 0.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class PowerAssertionType { preventUserIdleSystemSleep, preventUserIdleDisplaySleep };

class PowerAssertions {
public:
    virtual ~PowerAssertions() = default;
    // The new assertion's ID, or nothing when it cannot be taken now.
    virtual std::optional<std::uint32_t> create(PowerAssertionType type, const std::string& name) = 0;
    virtual void release(std::uint32_t id) = 0;
    // Called now and then while assertions are held, so that they also reach
    // what came up since (a display made anew).
    virtual void refresh() {}
};

// In memory, for tests: what is held, and assertions refused on demand.
class SimulatedPowerAssertions final : public PowerAssertions {
public:
    std::optional<std::uint32_t> create(PowerAssertionType type, const std::string& name) override;
    void release(std::uint32_t id) override;

    bool holds(PowerAssertionType type) const;
    // The name of the held assertion of this type, or empty.
    std::string nameOf(PowerAssertionType type) const;
    int created() const { return created_; }
    int released() const { return released_; }
    void refuse(PowerAssertionType type, bool refused) { refused_[type] = refused; }

private:
    struct Held {
        PowerAssertionType type;
        std::string name;
    };
    std::map<std::uint32_t, Held> held_;
    std::map<PowerAssertionType, bool> refused_;
    std::uint32_t nextID_ = 1;
    int created_ = 0;
    int released_ = 0;
};

// A hold on the desktop session's own idleness (its screen blanking and
// locking), kept while the object lives.
class IdleHold {
public:
    virtual ~IdleHold() = default;
};
// Takes one; nothing when the desktop gives none now. On the caller's thread,
// without waiting for the desktop.
using IdleHolds = std::function<std::unique_ptr<IdleHold>()>;

// Linux: the display assertion suspends the X screen saver and switches DPMS
// off on every X display listed (held through one connection each, so a host
// that dies gives the saver back); the system assertion is a "sleep:idle"
// block inhibitor from logind over the system bus ($DBUS_SYSTEM_BUS_ADDRESS,
// else the standard one). Where no login manager answers, one line says so
// through `log` and the system assertion is not taken; each later call asks
// again. Where the desktop session has an idle inhibitor of its own
// (`idleHolds`), the display assertion holds one of those too.
//
// DPMS is a setting of the whole X server, which no connection gives back:
// while it is off, a record in `records` names the displays, so that a host
// killed meanwhile has it switched on again at the next start
// (putBackLeftovers).
class LinuxPowerAssertions final : public PowerAssertions {
public:
    struct XTarget {
        std::string display;   // ":N"
        std::string authFile;  // empty for the user's own display
        bool operator==(const XTarget&) const = default;
    };
    using Targets = std::function<std::vector<XTarget>()>;
    using Log = std::function<void(std::string_view)>;
    // A display's DPMS: whether it is on (nothing when the display has none
    // or cannot be reached), and switching it.
    struct Dpms {
        std::function<std::optional<bool>(const XTarget&)> isOn;
        std::function<void(const XTarget&, bool on)> set;
    };
    // Through a connection of its own to the display's X server.
    static Dpms x11Dpms();

    // The user's $DISPLAY and every virtual display of the registry.
    static std::vector<XTarget> userAndVirtualDisplays();
    // Where the records of DPMS switched off are kept: beside the displays.
    static std::filesystem::path defaultRecords();

    // `records` empty: nothing is recorded.
    LinuxPowerAssertions(Targets targets, Log log, std::filesystem::path records = {}, Dpms dpms = x11Dpms(),
                         IdleHolds idleHolds = {});
    ~LinuxPowerAssertions() override;
    LinuxPowerAssertions(const LinuxPowerAssertions&) = delete;
    LinuxPowerAssertions& operator=(const LinuxPowerAssertions&) = delete;

    std::optional<std::uint32_t> create(PowerAssertionType type, const std::string& name) override;
    void release(std::uint32_t id) override;
    void refresh() override;

    // Switches DPMS on again on the displays that processes now gone left
    // recorded as switched off, and drops their records; a running
    // process's record stays. `ownToo`: this process's record as well, for
    // its way out.
    static void putBackLeftovers(const std::filesystem::path& records, const Log& log, bool ownToo = false,
                                 const Dpms& dpms = x11Dpms());

private:
    struct HeldDisplay;
    struct DisplayAssertion;
    bool holdDisplays(DisplayAssertion& assertion, bool withIdle);
    // Brings the record in line with the displays whose DPMS is held off.
    void record();

    Targets targets_;
    Log log_;
    std::filesystem::path records_;
    Dpms dpms_;
    IdleHolds idleHolds_;
    std::string recorded_;  // the record's content as last written
    std::map<std::uint32_t, std::unique_ptr<DisplayAssertion>> displays_;
    std::map<std::uint32_t, int> inhibitors_;  // ID to the inhibitor's file descriptor
    std::uint32_t nextID_ = 1;
    bool saidNoLoginManager_ = false;  // since the last inhibitor taken
};

}  // namespace platform
