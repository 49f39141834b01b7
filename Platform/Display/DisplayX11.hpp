#pragma once

// Connections to the X servers of our virtual displays. Xlib keeps the
// authorization to present in process-wide state, so every connection of the
// process is opened through here, one at a time.

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace platform::x11 {

// Opens `name` (":N") presenting the cookie of `authFile` (an authority file
// as our helper writes it; empty for none). Null when the server refuses.
// The connection never ends the process on an I/O error: brokenConnection()
// then reports it and the owner only closes it.
::Display* open(const std::string& name, const std::string& authFile);
bool brokenConnection(::Display* display);
// Whether the server of a connection that only sends (and so never reads of
// its end) has closed it; such a connection then counts as broken. Only for
// a connection no other thread reads.
bool serverClosed(::Display* display);

// The cookie of the first entry of an authority file; empty when there is none.
std::vector<char> cookieOf(const std::string& authFile);
void close(::Display* display);

// Writes an authority file with one wildcard MIT-MAGIC-COOKIE-1 entry and a
// fresh random cookie; mode 0600. False when it cannot.
bool writeAuthority(const std::string& path);

}  // namespace platform::x11
