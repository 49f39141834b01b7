/*
 * Writes received files, folders and links into a freshly made folder, and clears out such folders
 * once their process is gone. The handle taken at creation is the root for every write: an item's
 * parent is opened beneath it, and the item's last name is then created relative to that parent.
 * Missing parents are not made, so a folder must be listed before what it holds. The functions at
 * the end name a process's folder by pid and start time, and use that name to tell live folders
 * from abandoned ones.
 */
#include "Platform/Desktop/PasteboardFiles.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fstream>
#include <sstream>
#include <utility>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// A slash would let one component reach through several folders, and a NUL would cut the name
// short once it is passed as a C string.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Opens `relative` (plain names joined by "/") beneath `base` as a folder,
// following no link on the way.
int openBeneath(int base, const std::string& relative) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how);
    // Only a missing system call leads to the fallback; another failure, such as a link on the
    // way, is the answer itself and is returned as -1.
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    // Kernels before 5.6: one component at a time, none of them a link.
    int at = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    std::size_t start = 0;
    while (at >= 0 && start < relative.size()) {
        auto end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        // With O_PATH, O_NOFOLLOW alone would hand back the link itself; O_DIRECTORY turns that
        // into a failure.
        const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        at = next;
        start = end + 1;
    }
    return at;
}

bool writeWhole(int fd, ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, since retrying it could loop forever.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<ReceivedFolder> ReceivedFolder::create(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // mkdir fails on an existing name, which is how a folder already there is refused. Parents
    // that could not be made show up here as well, so `error` goes unread.
    if (::mkdir(path.c_str(), 0777) != 0) return std::nullopt;
    const int handle = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) return std::nullopt;
    return ReceivedFolder(path, handle);
}

ReceivedFolder::ReceivedFolder(ReceivedFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

ReceivedFolder& ReceivedFolder::operator=(ReceivedFolder&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

ReceivedFolder::~ReceivedFolder() {
    if (handle_ >= 0) ::close(handle_);
}

// Gives a new descriptor that the caller must close, even for the folder itself, which is
// duplicated so that `write` never closes `handle_`. {"a", "b", "c.txt"} opens "a/b"; {"c.txt"}
// leaves `relative` empty. The last name is checked too, though it is not opened here.
int ReceivedFolder::openParent(const std::vector<std::string>& path) {
    if (path.empty()) return -1;
    std::string relative;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (!plainName(path[i])) return -1;
        if (i + 1 < path.size()) relative += (relative.empty() ? "" : "/") + path[i];
    }
    if (relative.empty()) return ::fcntl(handle_, F_DUPFD_CLOEXEC, 0);
    return openBeneath(handle_, relative);
}

bool ReceivedFolder::write(const Item& item) {
    const int parent = openParent(item.path);
    if (parent < 0) return false;
    const std::string& name = item.path.back();
    bool made = false;
    switch (item.kind) {
        case Item::Kind::file: {
            // O_EXCL makes an existing name, a link included, fail instead of being opened.
            const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) break;
            made = writeWhole(fd, item.data);
            // fchmod is not narrowed by the umask, unlike the mode given to openat. If it fails,
            // the file still counts as made.
            if (made && item.isExecutable) (void)::fchmod(fd, 0755);
            ::close(fd);
            // A file cut short is not left behind as if it were whole.
            if (!made) ::unlinkat(parent, name.c_str(), 0);
            break;
        }
        case Item::Kind::folder:
            made = ::mkdirat(parent, name.c_str(), 0777) == 0;
            break;
        case Item::Kind::link:
            made = !item.target.empty() && item.target.find('\0') == std::string::npos &&
                   ::symlinkat(item.target.c_str(), parent, name.c_str()) == 0;
            break;
    }
    ::close(parent);
    return made;
}

// Results keep the index of `items`, not the order of writing: for link, folder, file the writes
// go 1, 2, 0. A failed item does not stop the others.
std::vector<bool> ReceivedFolder::writeAll(const std::vector<Item>& items) {
    std::vector<bool> made(items.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].kind != Item::Kind::link) made[i] = write(items[i]);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == Item::Kind::link) made[i] = write(items[i]);
    return made;
}

namespace received_folders {

namespace {

namespace fs = std::filesystem;

// The process's start time in clock ticks since boot, from /proc; nothing
// when it does not run.
std::optional<std::string> startTime(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The process name stands in parentheses and may itself hold spaces or ")", so the fields are
    // counted from the last one.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // After the name: state is field 3, the start time field 22.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    return field;
}

std::string ownerName(long pid) { return std::to_string(pid) + "-" + startTime(pid).value_or("0"); }

bool isUUID(const std::string& name) {
    if (name.size() != 36) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

// "<pid>-<start time>" of a process that still runs.
bool ownerRuns(const std::string& name) {
    const auto dash = name.find('-');
    if (dash == std::string::npos || dash == 0) return false;
    long pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || end != name.data() + dash || pid <= 0) return false;
    const auto started = startTime(pid);
    // For "4242-987654", a process 4242 that started at tick 1200000 is a different one, so the
    // name counts as ended.
    return started && name.compare(dash + 1, std::string::npos, *started) == 0;
}

bool isOwnerName(const std::string& name) {
    const auto dash = name.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == name.size()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); }) &&
           name.find('-', dash + 1) == std::string::npos;
}

}  // namespace

fs::path ofProcess(const fs::path& shared, long pid) { return shared / ownerName(pid); }

fs::path ofThisProcess(const fs::path& shared) { return ofProcess(shared, static_cast<long>(::getpid())); }

void removeLeftovers(const fs::path& shared) {
    std::error_code error;
    for (fs::directory_iterator it(shared, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // is_directory follows links, so a link to a folder needs its own test to be skipped.
        if (!it->is_directory(error) || it->is_symlink(error)) continue;
        if ((isOwnerName(name) && !ownerRuns(name)) || isUUID(name)) {
            // A separate code, so that a failed removal does not end the walk through `error`.
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

void keepOnly(const fs::path& shared, const fs::path& newest) {
    std::error_code error;
    for (fs::directory_iterator it(ofThisProcess(shared), error), end; !error && it != end; it.increment(error)) {
        // The path text is compared, not the folder it leads to: `newest` must be spelled as
        // `ofThisProcess(shared)` plus a name, or it is removed with the rest.
        if (it->path() == newest) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

}  // namespace received_folders

}  // namespace platform
