#pragma once

// The real host started inside a test GNOME session (its bus, Wayland
// display and PipeWire; a store, home and display registry of its own), with
// a pairing offer open, and the scripted clients that use it.

#include "tests/support/GnomeSession.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary_test {

class GnomeHost {
public:
    explicit GnomeHost(const GnomeSession& session);
    // Empty once the host listens and the pairing link is open; else what
    // went wrong.
    const std::string& error() const { return error_; }
    HostProcess& process() { return *host_; }
    const std::string& link() const { return link_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // A scripted client of this host (its keys kept in the folder), with
    // these arguments after the address, the port and the keys.
    std::unique_ptr<HostProcess> client(const std::vector<std::string>& arguments) const;

private:
    ScratchFolder folder_;
    std::string port_, link_, error_;
    std::optional<HostProcess> host_;
};

}  // namespace tessary_test
