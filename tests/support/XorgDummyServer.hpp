#pragma once

#include "Platform/System/Process.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <memory>

#include <string>

namespace tessary_test {

// An Xorg server of the test's own with the dummy video driver: one output
// of width x height pixels (one of the driver's built-in modes), a screen that may grow (the config's virtual size
// of 8192x4096), RandR as on a real desktop. Its config, config folder and
// log live in a scratch folder; it takes a free display number itself, never
// listens on TCP and is ended when this goes.
class XorgDummyServer {
public:
    XorgDummyServer(int width, int height);
    ~XorgDummyServer();
    XorgDummyServer(const XorgDummyServer&) = delete;
    XorgDummyServer& operator=(const XorgDummyServer&) = delete;

    // Non-empty when Xorg or the dummy driver is not installed (the test skips).
    const std::string& missing() const { return missing_; }
    // ":N", or empty when the server did not start (see error()).
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

private:
    ScratchFolder folder_;
    std::unique_ptr<platform::Process> process_;
    std::string display_;
    std::string missing_;
    std::string error_;
};

}  // namespace tessary_test
