#include "Platform/Display/Display.hpp"

#include "Platform/Desktop/DesktopSession.hpp"
#include "Platform/Display/DisplayX11.hpp"
#include "Platform/System/Process.hpp"

#include <X11/Xatom.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <string_view>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Display IDs: X-backed displays are 100 + their X display number, simulated
// ones count from 10000, so the two never meet in one registry.
constexpr std::uint32_t xDisplayBase = 100;
constexpr std::uint32_t simulatedBase = 10000;

DisplayDescription describeParameters(const Display::Parameters& p) {
    DisplayDescription d;
    d.vendor = p.vendor;
    d.product = p.product;
    d.serial = p.serial;
    d.name = p.name;
    d.pixelWidth = p.pixelWidth;
    d.pixelHeight = p.pixelHeight;
    d.pointWidth = p.pixelWidth;
    d.pointHeight = p.pixelHeight;
    d.owner = getpid();
    return d;
}

void setMode(DisplayDescription& d, int width, int height, double rate, bool hiDPI) {
    d.pixelWidth = width;
    d.pixelHeight = height;
    d.backingScale = hiDPI ? 2 : 1;
    d.pointWidth = hiDPI ? width / 2 : width;
    d.pointHeight = hiDPI ? height / 2 : height;
    d.refreshRate = rate;
}

// A hidden display's first mode is kept to itself; every later one is
// published, the first of them bringing the display into the list.
bool publishUnlessFirstUnseen(bool& unseen, DisplayRegistry::Entry& entry, const DisplayDescription& next) {
    if (unseen) {
        unseen = false;
        return true;
    }
    return entry.publish(next);
}

// A display that exists only in the registry; it takes any mode up to the
// largest it was made for.
class SimulatedDisplay final : public Display {
public:
    SimulatedDisplay(std::unique_ptr<DisplayRegistry::Entry> entry, DisplayDescription d, int maxW, int maxH, bool hidden)
        : entry_(std::move(entry)), description_(std::move(d)), maxW_(maxW), maxH_(maxH), unseen_(hidden) {
        description_.id = entry_->id();
    }

    std::uint32_t displayID() const override { return entry_->id(); }
    bool isHiDPI() const override { return description_.backingScale == 2; }

    bool apply(int width, int height, double rate, bool hiDPI) override {
        if (width < 1 || height < 1 || width > maxW_ || height > maxH_) return false;
        DisplayDescription next = description_;
        setMode(next, width, height, rate, hiDPI);
        if (!publishUnlessFirstUnseen(unseen_, *entry_, next)) return false;
        description_ = next;
        return true;
    }

private:
    std::unique_ptr<DisplayRegistry::Entry> entry_;
    DisplayDescription description_;
    int maxW_, maxH_;
    bool unseen_;
};

std::optional<std::string> findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path && *path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Cookie files are named "auth-<owner pid>-<serial>"; those of owners that
// were killed before they could remove them are removed here.
void removeOrphanedCookies(const fs::path& directory) {
    std::error_code error;
    for (const auto& item : fs::directory_iterator(directory, error)) {
        const std::string name = item.path().filename().string();
        if (!name.starts_with("auth-")) continue;
        const pid_t owner = static_cast<pid_t>(std::strtol(name.c_str() + 5, nullptr, 10));
        if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) unlink(item.path().c_str());
    }
}

// A display shown by an X server of its own. The X server cannot change its
// screen size once started, so a mode of another size is refused.
class XvfbDisplay final : public Display {
public:
    static std::unique_ptr<Display> make(const Parameters& p) {
        const auto xvfb = findInPath("Xvfb");
        if (!xvfb) return nullptr;
        std::unique_ptr<XvfbDisplay> self(new XvfbDisplay());
        removeOrphanedCookies(DisplayRegistry::directory());
        self->authFile_ = (DisplayRegistry::directory() /
                           ("auth-" + std::to_string(getpid()) + "-" + std::to_string(p.serial)))
                              .string();
        if (!x11::writeAuthority(self->authFile_)) return nullptr;

        Process::Options options;
        options.extraOutputFd = 3;
        options.diesWithParent = true;
        std::string error;
        const std::string screen = std::to_string(p.pixelWidth) + "x" + std::to_string(p.pixelHeight) + "x24";
        self->server_ = Process::spawn(*xvfb,
                                       {"-displayfd", "3", "-nolisten", "tcp", "-noreset", "-auth", self->authFile_,
                                        "-screen", "0", screen},
                                       options, error);
        if (!self->server_) return nullptr;

        const auto number = readDisplayNumber(self->server_->extraFd(), std::chrono::seconds(6));
        if (!number) return nullptr;
        self->xName_ = std::string(":").append(std::to_string(*number));
        self->connection_ = x11::open(self->xName_, self->authFile_);
        if (!self->connection_) return nullptr;

        self->entry_ = DisplayRegistry::claim(xDisplayBase + *number);
        if (!self->entry_) return nullptr;
        self->unseen_ = p.hidden;
        self->description_ = describeParameters(p);
        self->description_.id = self->entry_->id();
        self->description_.xDisplay = self->xName_;
        self->description_.authFile = self->authFile_;
        return std::unique_ptr<Display>(self.release());
    }

    ~XvfbDisplay() override {
        desktop_.reset();
        entry_.reset();
        // A server that was killed closed our connection; we only send on
        // it, so we look before Xlib tries to say goodbye on it.
        const bool killed = server_ && !server_->isRunning();
        if (killed) x11::serverClosed(connection_);
        x11::close(connection_);
        if (server_) server_->end(std::chrono::milliseconds(500));
        if (killed) removeServerLeftovers();
        if (!authFile_.empty()) unlink(authFile_.c_str());
    }

    std::uint32_t displayID() const override { return entry_->id(); }
    bool isHiDPI() const override { return description_.backingScale == 2; }
    std::optional<std::string> desktopProblem() const override { return desktopProblem_; }
    bool desktopEnded() override { return desktop_ && !desktop_->isRunning(); }

    bool apply(int width, int height, double rate, bool hiDPI) override {
        if (width != DisplayWidth(connection_, 0) || height != DisplayHeight(connection_, 0)) return false;
        DisplayDescription next = description_;
        setMode(next, width, height, rate, hiDPI);
        writeRootProperties(next);
        if (!publishUnlessFirstUnseen(unseen_, *entry_, next)) return false;
        description_ = next;
        startDesktop(next.backingScale);
        return true;
    }

private:
    XvfbDisplay() = default;

    // The desktop comes with the first mode, when the scale it is drawn at is
    // known; a mode at another scale starts it again at that scale, so that
    // the apps it starts from then on draw at it too. The display works
    // without its desktop, only emptier.
    void startDesktop(int scale) {
        if (desktop_ && desktop_->scale() == scale) return;
        desktop_.reset();
        desktopProblem_.reset();
        std::string problem;
        desktop_ = DesktopSession::start(xName_, authFile_, scale, problem);
        if (!problem.empty()) desktopProblem_ = problem;
    }

    // A server that was killed leaves its socket and its lock file, which
    // would keep its number from the next server: the lock goes while it
    // still names that server, the socket while nobody listens on it (a
    // number taken again since is left alone).
    void removeServerLeftovers() {
        const std::string number = xName_.empty() ? std::string() : xName_.substr(1);
        if (number.empty()) return;
        const std::string lock = "/tmp/.X" + number + "-lock";
        long pid = 0;
        if (std::ifstream in(lock); in >> pid && pid == static_cast<long>(server_->pid())) unlink(lock.c_str());
        const std::string socketPath = "/tmp/.X11-unix/X" + number;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof address.sun_path) return;
        socketPath.copy(address.sun_path, socketPath.size());
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return;
        const bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                             errno == ECONNREFUSED;
        ::close(probe);
        if (refused) unlink(socketPath.c_str());
    }

    static std::optional<int> readDisplayNumber(int fd, std::chrono::milliseconds timeout) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[32];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            text.append(chunk, static_cast<std::size_t>(n));
            if (text.find('\n') != std::string::npos) break;
        }
        char* end = nullptr;
        const long number = std::strtol(text.c_str(), &end, 10);
        if (end == text.c_str() || number < 0) return std::nullopt;
        return static_cast<int>(number);
    }

    // The display's identity on its X server, for anyone who looks there.
    void writeRootProperties(const DisplayDescription& d) {
        const Window root = DefaultRootWindow(connection_);
        const auto put = [&](const char* name, long value) {
            const Atom atom = XInternAtom(connection_, name, False);
            XChangeProperty(connection_, root, atom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
        };
        put("_TESSARY_DISPLAY_VENDOR", d.vendor);
        put("_TESSARY_DISPLAY_PRODUCT", d.product);
        put("_TESSARY_DISPLAY_SERIAL", d.serial);
        put("_TESSARY_DISPLAY_BACKING_SCALE", d.backingScale);
        put("_TESSARY_DISPLAY_REFRESH_RATE", static_cast<long>(d.refreshRate));
        XSync(connection_, False);
    }

    std::string authFile_;
    std::string xName_;
    std::unique_ptr<Process> server_;
    ::Display* connection_ = nullptr;
    std::unique_ptr<DisplayRegistry::Entry> entry_;
    DisplayDescription description_;
    std::unique_ptr<DesktopSession> desktop_;
    std::optional<std::string> desktopProblem_;
    bool unseen_ = false;
};

bool simulated() {
    const char* backend = std::getenv("TESSARY_DISPLAY_BACKEND");
    return backend && std::string_view(backend) == "simulated";
}

}  // namespace

bool Display::canBeCaptured() { return !simulated() && findInPath("Xvfb").has_value(); }

std::unique_ptr<Display> Display::create(const Parameters& p) {
    if (p.pixelWidth < 1 || p.pixelHeight < 1) return nullptr;
    if (simulated()) {
        auto entry = DisplayRegistry::claimFree(simulatedBase);
        if (!entry) return nullptr;
        return std::make_unique<SimulatedDisplay>(std::move(entry), describeParameters(p), p.maxPixelsWide,
                                                  p.maxPixelsHigh, p.hidden);
    }
    return XvfbDisplay::make(p);
}

}  // namespace platform
