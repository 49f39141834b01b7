#pragma once

// Whether this process may post input events into the desktop. The host asks
// before every input packet, so a permission granted while it runs takes
// effect at the next packet.

#include <atomic>

namespace platform {

class Accessibility {
public:
    virtual ~Accessibility() = default;
    virtual bool isProcessTrusted() const = 0;
};

// A permission that is whatever it was last set to: the backend's answer
// where it is fixed for the run (an injection backend either reaches its
// display or not), and a switch for tests.
class SettableAccessibility final : public Accessibility {
public:
    explicit SettableAccessibility(bool trusted) : trusted_(trusted) {}
    bool isProcessTrusted() const override { return trusted_.load(); }
    void set(bool trusted) { trusted_.store(trusted); }

private:
    std::atomic<bool> trusted_;
};

}  // namespace platform
