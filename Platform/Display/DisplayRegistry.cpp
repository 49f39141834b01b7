/*
 * Keeps each display as a few small text files in one directory, where a flock on its .lock file
 * is the only sign that it is online. claim() and claimFree() take that lock and hand its
 * descriptor to an Entry, which publishes the .info file and removes the display's files when it
 * is destroyed. Readers in other processes test the lock before they read .info, so text left by a
 * killed owner is ignored. Origins have a file of their own, so a process that is not the owner
 * can place a display without touching .info; movers exist only in the memory of the process that
 * set them.
 */
#include "Platform/Display/DisplayRegistry.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// online() and removeLeftovers() parse the number back out of these names ("display-7.info" gives
// 7), so a change to the pattern has to be made there too.
fs::path lockPath(const fs::path& dir, std::uint32_t id) { return dir / ("display-" + std::to_string(id) + ".lock"); }
fs::path infoPath(const fs::path& dir, std::uint32_t id) { return dir / ("display-" + std::to_string(id) + ".info"); }
fs::path originPath(const fs::path& dir, std::uint32_t id) { return dir / ("display-" + std::to_string(id) + ".origin"); }

// Written to a temporary name first, so a reader sees the old text or the new.
bool writeWhole(const fs::path& final, const std::string& text) {
    // The temporary file lies in the same directory because rename() replaces a file in one step
    // only within one filesystem.
    const fs::path temporary = final.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        if (!file) return false;
        file << text;
        // Flushed before the second check, since a full disk may show only when the buffer is
        // written out; the old file then stays as it was.
        file.flush();
        if (!file) return false;
    }
    std::error_code error;
    fs::rename(temporary, final, error);
    return !error;
}

// An owner removes its lock file while it still holds the lock, so a lock
// taken on a file that is no longer at its path (removed meanwhile) claims
// nothing: the file at the path is tried afresh.
int tryLock(const fs::path& path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        // A flock lasts while any copy of its descriptor is open. Without O_CLOEXEC, a program
        // started by the owner would keep the display online after the owner ended.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return -1;
        }
        struct stat locked {}, named {};
        // Device and inode together identify a file, so a match means the descriptor and the path
        // still name the same one.
        if (fstat(fd, &locked) == 0 && stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino)
            return fd;
        close(fd);
    }
    return -1;
}

// Removes what belongs to the display, its lock last and while it is held.
void removeEntry(const fs::path& dir, std::uint32_t id, int lockFd) {
    // With the lock going last, no other process can claim the number and publish while its files
    // are still being deleted here. Files that do not exist are no error.
    std::error_code ignored;
    fs::remove(infoPath(dir, id), ignored);
    fs::remove(fs::path(infoPath(dir, id).string() + ".tmp"), ignored);
    fs::remove(originPath(dir, id), ignored);
    fs::remove(fs::path(originPath(dir, id).string() + ".tmp"), ignored);
    fs::remove(lockPath(dir, id), ignored);
    close(lockFd);
}

// True when a live process holds the lock of this display.
bool isHeld(const fs::path& dir, std::uint32_t id) {
    // Opened without O_CREAT, so asking about an unknown display leaves no lock file behind.
    const int fd = open(lockPath(dir, id).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The test lock is shared so that two readers do not take each other for an owner; only an
    // exclusive lock makes it fail with EWOULDBLOCK. While it is held, though, tryLock() is
    // refused, which is why claim() retries.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// A line break inside a value would start a new key when read back: a name "A\nowner=1" is stored
// as "A owner=1".
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Succeeds only when the whole text is a number: "42" passes, while "" and "42px" do not.
template <typename T>
bool parseNumber(const std::string& text, T& out) {
    const auto* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end;
}

// Keys may come in any order and unknown ones are skipped. A missing key leaves the field's
// default, so a display published without an area reads back with areaWidth 0. Only a missing or
// malformed id rejects the file.
std::optional<DisplayDescription> readInfo(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    DisplayDescription d;
    std::string line;
    bool haveId = false;
    while (std::getline(in, line)) {
        // Split at the first '=', so a value may contain more of them: "name=a=b" gives "a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "id") haveId = parseNumber(value, d.id);
        else if (key == "vendor") parseNumber(value, d.vendor);
        else if (key == "product") parseNumber(value, d.product);
        else if (key == "serial") parseNumber(value, d.serial);
        else if (key == "pixelWidth") parseNumber(value, d.pixelWidth);
        else if (key == "pixelHeight") parseNumber(value, d.pixelHeight);
        else if (key == "pointWidth") parseNumber(value, d.pointWidth);
        else if (key == "pointHeight") parseNumber(value, d.pointHeight);
        else if (key == "refreshRate") d.refreshRate = std::strtod(value.c_str(), nullptr);
        else if (key == "backingScale") parseNumber(value, d.backingScale);
        else if (key == "name") d.name = value;
        else if (key == "xDisplay") d.xDisplay = value;
        else if (key == "authFile") d.authFile = value;
        else if (key == "owner") parseNumber(value, d.owner);
        else if (key == "areaX") parseNumber(value, d.areaX);
        else if (key == "areaY") parseNumber(value, d.areaY);
        else if (key == "areaWidth") parseNumber(value, d.areaWidth);
        else if (key == "areaHeight") parseNumber(value, d.areaHeight);
    }
    if (!haveId) return std::nullopt;
    return d;
}

// The movers of this process's displays, by ID.
struct Movers {
    std::mutex lock;  // guards byID
    std::map<std::uint32_t, DisplayMover> byID;
};
Movers& movers() {
    static Movers shared;
    return shared;
}

}  // namespace

// Takes ownership of lockFd, which must already hold the display's lock; the destructor closes it
// through removeEntry().
DisplayRegistry::Entry::Entry(fs::path directory, std::uint32_t id, int lockFd)
    : directory_(std::move(directory)), id_(id), lockFd_(lockFd) {
    // A new display starts unplaced, whatever an owner killed before left.
    std::error_code ignored;
    fs::remove(originPath(directory_, id_), ignored);
}

DisplayRegistry::Entry::~Entry() {
    {
        // The mover goes while the number is still locked. Once the lock is free, this process
        // could claim the same number again, and a late erase would drop the new display's mover.
        std::lock_guard guard(movers().lock);
        movers().byID.erase(id_);
    }
    removeEntry(directory_, id_, lockFd_);
}

// Writes the entry's own id rather than d.id, so the text agrees with the file name, as describe()
// requires. Each call replaces the whole description.
bool DisplayRegistry::Entry::publish(const DisplayDescription& d) {
    std::ostringstream out;
    out << "id=" << id_ << "\nvendor=" << d.vendor << "\nproduct=" << d.product << "\nserial=" << d.serial
        << "\npixelWidth=" << d.pixelWidth << "\npixelHeight=" << d.pixelHeight << "\npointWidth=" << d.pointWidth
        << "\npointHeight=" << d.pointHeight << "\nrefreshRate=" << d.refreshRate
        << "\nbackingScale=" << d.backingScale << "\nname=" << oneLine(d.name) << "\nxDisplay=" << oneLine(d.xDisplay)
        << "\nauthFile=" << oneLine(d.authFile) << "\nowner=" << d.owner;
    if (d.areaWidth > 0)
        out << "\nareaX=" << d.areaX << "\nareaY=" << d.areaY << "\nareaWidth=" << d.areaWidth
            << "\nareaHeight=" << d.areaHeight;
    out << "\n";
    return writeWhole(infoPath(directory_, id_), out.str());
}

void DisplayRegistry::Entry::setMover(DisplayMover mover) {
    std::lock_guard guard(movers().lock);
    movers().byID[id_] = std::move(mover);
}

fs::path DisplayRegistry::directory() {
    fs::path dir;
    // A variable set to an empty string counts as unset.
    if (const char* set = std::getenv("TESSARY_DISPLAY_REGISTRY"); set && *set) dir = set;
    else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        dir = fs::path(runtime) / "tessary-displays";
    else dir = "/tmp/tessary-displays-" + std::to_string(getuid());
    // An existing directory is the normal case. create_directories() covers missing parents, which
    // mkdir() does not make; if that fails too, the caller notices when it cannot open a file
    // there.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::error_code ignored;
        fs::create_directories(dir, ignored);
    }
    return dir;
}

// tryLock() does not tell a reader's brief lock from an owner's, so a number that is really taken
// costs 50 tries of 10 ms, about half a second, before null is returned.
std::unique_ptr<DisplayRegistry::Entry> DisplayRegistry::claim(std::uint32_t id) {
    const fs::path dir = directory();
    // A reader checking the lock holds it for a moment; try a little longer.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (const int fd = tryLock(lockPath(dir, id)); fd >= 0)
            return std::unique_ptr<Entry>(new Entry(dir, id, fd));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

// Tries each number once without waiting: with 5 and 6 held, claimFree(5) takes 7. A number that a
// reader is testing at that moment is passed over as well.
std::unique_ptr<DisplayRegistry::Entry> DisplayRegistry::claimFree(std::uint32_t first) {
    const fs::path dir = directory();
    for (std::uint32_t id = first; id < first + 100000; ++id) {
        if (const int fd = tryLock(lockPath(dir, id)); fd >= 0) return std::unique_ptr<Entry>(new Entry(dir, id, fd));
    }
    return nullptr;
}

void DisplayRegistry::removeLeftovers() {
    const fs::path dir = directory();
    // The numbers are gathered first, so that files are not deleted from a directory still being
    // listed.
    std::vector<std::uint32_t> ids;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(dir, error)) {
        const std::string name = item.path().filename().string();
        constexpr std::string_view prefix = "display-";
        if (!name.starts_with(prefix)) continue;
        // The first dot ends the number, so "display-7.info.tmp" also yields 7 and any single
        // leftover file is enough to find its display.
        const auto dot = name.find('.', prefix.size());
        std::uint32_t id = 0;
        if (dot == std::string::npos || !parseNumber(name.substr(prefix.size(), dot - prefix.size()), id)) continue;
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    // A display whose lock can be taken has no owner: its files are a dead
    // owner's. A live owner's lock is never free, so its files stay.
    for (const auto id : ids)
        if (const int fd = tryLock(lockPath(dir, id)); fd >= 0) removeEntry(dir, id, fd);
}

std::vector<std::uint32_t> DisplayRegistry::online(std::size_t limit) {
    const fs::path dir = directory();
    std::vector<std::uint32_t> ids;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(dir, error)) {
        const std::string name = item.path().filename().string();
        constexpr std::string_view prefix = "display-", suffix = ".info";
        // Only .info files count, so a display that is claimed but not yet published is not
        // listed.
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
        std::uint32_t id = 0;
        if (!parseNumber(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), id)) continue;
        if (isHeld(dir, id)) ids.push_back(id);
    }
    // Sorted before it is cut, since a directory lists its files in no set order: the limit keeps
    // the lowest numbers.
    std::sort(ids.begin(), ids.end());
    if (ids.size() > limit) ids.resize(limit);
    return ids;
}

std::optional<DisplayDescription> DisplayRegistry::describe(std::uint32_t id) {
    const fs::path dir = directory();
    if (!isHeld(dir, id)) return std::nullopt;
    auto description = readInfo(infoPath(dir, id));
    if (description && description->id != id) return std::nullopt;
    return description;
}

std::optional<std::uint32_t> DisplayRegistry::find(std::uint32_t vendor, std::uint32_t serial) {
    for (const auto id : online()) {
        const auto d = describe(id);
        // A display can end between online() and describe(), so d may be empty here.
        if (d && d->vendor == vendor && d->serial == serial) return id;
    }
    return std::nullopt;
}

std::optional<Rect> DisplayRegistry::bounds(std::uint32_t id) {
    const auto shown = describe(id);
    if (!shown) return std::nullopt;
    return bounds(*shown);
}

Rect DisplayRegistry::bounds(const DisplayDescription& shown) {
    Rect bounds{0, 0, static_cast<double>(shown.pointWidth), static_cast<double>(shown.pointHeight)};
    std::ifstream in(originPath(directory(), shown.id));
    double x = 0, y = 0;
    // A missing or malformed origin file leaves the display at (0, 0); x and y are taken together
    // or not at all.
    if (in >> x >> y && std::isfinite(x) && std::isfinite(y)) {
        bounds.x = x;
        bounds.y = y;
    }
    return bounds;
}

bool DisplayRegistry::setOrigin(std::uint32_t id, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y) || !describe(id)) return false;
    DisplayMover mover;
    {
        std::lock_guard guard(movers().lock);
        if (const auto found = movers().byID.find(id); found != movers().byID.end()) mover = found->second;
    }
    // Asked outside the lock: a mover talks to its X server.
    if (mover && (!mover(x, y) || !std::isfinite(x) || !std::isfinite(y))) return false;
    // Stores x and y as the mover left them: if (100, 0) was asked for and the mover settled on
    // (120, 0), 120 is kept. Without a mover in this process the requested place is recorded as it
    // is.
    return noteOrigin(id, x, y);
}

bool DisplayRegistry::noteOrigin(std::uint32_t id, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y) || !describe(id)) return false;
    std::ostringstream out;
    // 17 significant digits bring any double back unchanged; the default of 6 would turn 1234567.5
    // into 1.23457e+06.
    out.precision(17);
    out << x << ' ' << y << '\n';
    return writeWhole(originPath(directory(), id), out.str());
}

}  // namespace platform
