/*
 * Keeps records as plain files in one folder. A record is written to a hidden temporary file
 * beside its target, flushed and renamed over it, so a reader opens either the old content or the
 * new. Reading checks kind and size on the open file and reports whether the folder and the file
 * belong to this user alone. Writing and removing throw std::system_error on failure, while
 * reading and listing answer with nothing.
 */
#include "Platform/RecordFolder.hpp"

#include "Platform/Crypto.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform::recordFolder {
namespace {

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Wants this process's effective user as owner and no write bit for group or others: mode 0644
// passes, 0664 does not.
bool ownedSafely(const struct stat& info) {
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// A failure is dropped here; when the folder is still absent, writeWhole throws as it tries to
// create its file.
void prepare(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
}

void writeWhole(const std::filesystem::path& folder, const std::string& name, ByteView data) {
    const std::filesystem::path target = folder / name;
    int fd = -1;
    std::filesystem::path temporary;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // A hidden name that no reader takes for a record.
        std::string hidden = "." + name + ".";
        // Each random byte gives one hex digit from its low four bits, so 0xA7 adds a 7.
        for (const auto byte : crypto::randomBytes(6)) hidden += "0123456789abcdef"[byte & 0x0F];
        hidden += ".tmp";
        temporary = folder / hidden;
        // O_EXCL refuses a name already present, and EEXIST then leads to a new random name; other
        // errors end the attempts at once.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) fail(errno, "could not create a file beside", target);
    }
    if (fd < 0) fail(EEXIST, "could not create a file beside", target);
    // Takes the error by value, since close and unlink may change errno before it is thrown.
    auto abandon = [&](int error, const char* what) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(error, what, target);
    };
    // Readable by the other devices' users, writable by this one alone.
    if (::fchmod(fd, 0644) != 0) abandon(errno, "could not set the mode of");
    std::size_t written = 0;
    while (written < data.size()) {
        // write may take fewer bytes than offered, so the loop goes on from what was written.
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "could not write");
        }
        written += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the record's name on
    // an incomplete file.
    if (::fsync(fd) != 0) abandon(errno, "could not flush");
    // Does not go through abandon, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error, "could not write", target);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error, "could not replace", target);
    }
}

std::optional<Read> readCapped(const std::filesystem::path& folder, const std::string& name, std::size_t maxBytes) {
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) return std::nullopt;
    const std::filesystem::path path = folder / name;
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the
    // open from waiting on a pipe without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // Looks at the open descriptor, not the path, so the answer is about the very file read below.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::size_t>(info.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    Read read;
    read.ownedSafely = ownedSafely(folderInfo) && ownedSafely(info);
    std::uint8_t buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        // A file that grew after the look at its size is not read either.
        if (read.data.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            return std::nullopt;
        }
        read.data.insert(read.data.end(), buffer, buffer + n);
    }
    ::close(fd);
    return read;
}

std::vector<std::string> names(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return out;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(listing);
    return out;
}

void remove(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path path = folder / name;
    // A record that is already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail(errno, "could not remove", path);
}

}  // namespace platform::recordFolder
