#include "Platform/Display/DisplayX11.hpp"

#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::x11 {
namespace {

constexpr char cookieName[] = "MIT-MAGIC-COOKIE-1";

std::mutex& lock() {
    static std::mutex m;
    return m;
}

// Connections whose server went away; guarded by lock(). They are never
// released (see close()).
std::set<::Display*>& broken() {
    static std::set<::Display*> set;
    return set;
}

int ignoreErrors(::Display*, XErrorEvent*) { return 0; }
int noteBroken(::Display*) { return 0; }
void dontExit(::Display* display, void*) {
    std::lock_guard guard(lock());
    broken().insert(display);
}

// Opening and closing connections run one at a time: the extension
// libraries keep process-wide lists of connections that concurrent closes on
// two threads have been seen to free twice.
std::mutex& connectionLock() {
    static std::mutex mutex;
    return mutex;
}

void prepareOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(ignoreErrors);
        XSetIOErrorHandler(noteBroken);
    });
}

}  // namespace

std::vector<char> cookieOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 2;  // family
    std::vector<char> field;
    for (int i = 0; i < 4; ++i) {
        if (at + 2 > bytes.size()) return {};
        const std::size_t length = (std::size_t(bytes[at]) << 8) | bytes[at + 1];
        at += 2;
        if (at + length > bytes.size()) return {};
        field.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
        at += length;
    }
    return field;  // address, number, name, data: the last one read
}

::Display* open(const std::string& name, const std::string& authFile) {
    prepareOnce();
    std::lock_guard connecting(connectionLock());
    std::lock_guard guard(lock());
    std::vector<char> cookie = authFile.empty() ? std::vector<char>{} : cookieOf(authFile);
    std::string cookieKind = cookieName;
    if (!cookie.empty()) XSetAuthorization(cookieKind.data(), static_cast<int>(cookieKind.size()), cookie.data(),
                                           static_cast<int>(cookie.size()));
    ::Display* display = XOpenDisplay(name.c_str());
    XSetAuthorization(nullptr, 0, nullptr, 0);
    if (display) XSetIOErrorExitHandler(display, dontExit, nullptr);
    return display;
}

bool brokenConnection(::Display* display) {
    std::lock_guard guard(lock());
    return broken().count(display) != 0;
}

bool serverClosed(::Display* display) {
    if (brokenConnection(display)) return true;
    pollfd watched{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&watched, 1, 0) <= 0) return false;
    char next = 0;
    const bool closed = (watched.revents & (POLLHUP | POLLERR)) != 0 ||
                        ::recv(watched.fd, &next, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    if (closed) {
        std::lock_guard guard(lock());
        broken().insert(display);
    }
    return closed;
}

void close(::Display* display) {
    if (!display) return;
    {
        // Xlib's own state of a connection whose server went away is not fit
        // for XCloseDisplay (it waits forever); its socket is closed and the
        // small record stays listed.
        std::lock_guard guard(lock());
        if (broken().count(display) != 0) {
            ::close(ConnectionNumber(display));
            return;
        }
    }
    std::lock_guard closing(connectionLock());
    XCloseDisplay(display);
}

bool writeAuthority(const std::string& path) {
    unsigned char cookie[16];
    if (getrandom(cookie, sizeof cookie, 0) != static_cast<ssize_t>(sizeof cookie)) return false;
    std::vector<unsigned char> entry;
    const auto put16 = [&](std::size_t v) {
        entry.push_back(static_cast<unsigned char>(v >> 8));
        entry.push_back(static_cast<unsigned char>(v));
    };
    put16(0xFFFF);  // any address
    put16(0);       // address
    put16(0);       // any display number
    put16(sizeof cookieName - 1);
    entry.insert(entry.end(), cookieName, cookieName + sizeof cookieName - 1);
    put16(sizeof cookie);
    entry.insert(entry.end(), cookie, cookie + sizeof cookie);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = fchmod(fd, 0600) == 0 && write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
    ::close(fd);
    return ok;
}

}  // namespace platform::x11
