#pragma once

// A message bus of the test's own (dbus-daemon on a Unix socket in a scratch
// folder), ended with this; and a stand-in login manager on such a bus.

#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <memory>
#include <string>

namespace tessary_test {

class PrivateBus {
public:
    PrivateBus();
    // Empty when the daemon did not start (see error()).
    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }

private:
    ScratchFolder folder_;
    std::unique_ptr<HostProcess> daemon_;
    std::string address_;
    std::string error_;
};

// A stand-in service (a python script in tests/support) on such a bus,
// which prints "ready" once it owns its name and a line for each thing it
// is asked.
class FakeBusService {
public:
    FakeBusService(const std::string& script, const std::string& busAddress);
    bool ready() const { return ready_; }
    bool waitForLine(const std::string& line, double seconds) { return process_->waitForOutput(line + "\n", seconds); }
    const std::string& output() const { return process_->output(); }

private:
    ScratchFolder folder_;
    std::unique_ptr<HostProcess> process_;
    bool ready_ = false;
};

// Answers logind's Inhibit and reports what it gave out; see
// tests/support/fake-logind.py for its lines.
class FakeLoginManager : public FakeBusService {
public:
    explicit FakeLoginManager(const std::string& busAddress) : FakeBusService("fake-logind.py", busAddress) {}
};

// Answers the GNOME session manager's Inhibit and Uninhibit; see
// tests/support/fake-gnome-session.py for its lines.
class FakeSessionManager : public FakeBusService {
public:
    explicit FakeSessionManager(const std::string& busAddress) : FakeBusService("fake-gnome-session.py", busAddress) {}
};

}  // namespace tessary_test
