#pragma once

#include <string>
#include <sys/types.h>

namespace tessary_test {

// Ends a child the test started: SIGTERM, then SIGKILL when it is still
// there after `seconds`; it is waited for either way.
void endChild(pid_t pid, double seconds = 5);

// An Xvfb server of the test's own on a display number the server picks itself
// (so tests running side by side never meet), ended when this goes.
class XvfbServer {
public:
    // With an authority file, the server lets in only clients that present its cookie.
    XvfbServer(int width, int height, const std::string& authFile = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty when the server did not start (see error()).
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace tessary_test
