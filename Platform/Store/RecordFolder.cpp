/*
 * Reads, writes, lists and removes record files in a shared folder, keeping no state between
 * calls. Reading checks type and size before the first byte, holds to the limit while it reads,
 * and returns nothing on failure. Writing and removing throw instead, while prepare drops its
 * error, so a folder that could not be made shows up in later calls.
 */
#include "Platform/Store/RecordFolder.hpp"

#include "Platform/Store/PrivateFile.hpp"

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

// Mode 0644 passes and 0664 fails, so a file from writeWhole qualifies when this user owns it.
bool ownedSafely(const struct stat& info) {
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

void prepare(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
}

void writeWhole(const std::filesystem::path& folder, const std::string& name, ByteView data) {
    // Readable by the other devices' users, writable by this one alone; the
    // temporary name starts with "." and ends in random letters, so no reader
    // takes it for a record.
    writeFileWhole(folder / name, data, 0644);
}

std::optional<Read> readCapped(const std::filesystem::path& folder, const std::string& name, std::size_t maxBytes) {
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) return std::nullopt;
    const std::filesystem::path path = folder / name;
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open of a
    // named pipe from waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // fstat looks at the open file, so the checks and the reads concern the same one even if the
    // name is replaced meanwhile. With a limit of 100, 100 bytes pass and 101 do not.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::size_t>(info.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    Read read;
    // Both must qualify, because whoever can write to the folder can put another file under this
    // name.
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
        // Only the two dot entries are skipped; subfolders and temporary names stay in the list.
        if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(listing);
    return out;
}

void remove(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path path = folder / name;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail(errno, "could not remove", path);
}

}  // namespace platform::recordFolder
