/*
 * Reads and replaces whole files, creates folders with owner-only access and works out per-user
 * base folders. Reading reports trouble in its result, whereas writing and folder creation throw
 * through fail. A write goes to a temporary sibling, then through mode, data, flush, close and
 * rename in that order, and a failure at one of these steps unlinks the temporary file. The
 * target's folder must exist beforehand, as writing does not create it.
 */
#include "Platform/Store/PrivateFile.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

}  // namespace

FileRead readWholeFile(const std::filesystem::path& path) {
    FileRead result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) result.missing = true;
        else result.error = std::error_code(errno, std::generic_category());
        return result;
    }
    // Filled apart from the result, so an error midway returns no partial content. An empty file
    // ends with data that is present but empty.
    Bytes data;
    std::uint8_t buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = std::error_code(errno, std::generic_category());
            ::close(fd);
            return result;
        }
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
    }
    ::close(fd);
    result.data = std::move(data);
    return result;
}

void writeFilePrivately(const std::filesystem::path& path, ByteView data) { writeFileWhole(path, data, 0600); }

void writeFileWhole(const std::filesystem::path& path, ByteView data, unsigned mode) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string name = path.filename().string();
    name.insert(0, 1, '.');
    // For "defaults.json" the pattern is ".defaults.json.XXXXXX". mkostemp replaces the last six
    // characters in place, hence the writable, terminated buffer below.
    name.append(".XXXXXX");
    const std::string pattern = (folder / name).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkostemp creates the file with O_EXCL and mode 0600, so it is never another's
    // file and its content is readable by nobody else before the mode is set.
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) fail(errno, "could not create a file beside", path);
    const std::filesystem::path temporary(buffer.data());
    auto abandon = [&](int error, const char* what) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(error, what, path);
    };
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) abandon(errno, "could not set the mode of");
    std::size_t written = 0;
    while (written < data.size()) {
        // A write may take fewer bytes than offered: if 4096 of 10000 go out, the next call starts
        // at offset 4096 with 5904 left.
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "could not write");
        }
        written += static_cast<std::size_t>(n);
    }
    // Flushing before the rename keeps a crash from leaving the final name on data that never
    // reached the disk.
    if (::fsync(fd) != 0) abandon(errno, "could not flush");
    // Some file systems report a write error only at close. The descriptor must not be closed
    // twice, so abandon is not used from here on.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error, "could not write", path);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error, "could not replace", path);
    }
}

bool makePrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty()) fail(EINVAL, "no folder name given:", folder);
    std::filesystem::path partial;
    bool made = false;
    // For "/a/b" the root is skipped, then "/a" and "/a/b" are tried in turn. The flag made is
    // overwritten at each step, so it ends up describing the last folder.
    for (const auto& piece : folder) {
        if (piece.empty()) continue;  // a trailing separator
        partial /= piece;
        if (partial == partial.root_path() || partial.empty()) continue;
        made = ::mkdir(partial.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) fail(errno, "could not create the folder", partial);
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) fail(errno, "could not look at the folder", folder);
    // mkdir reports EEXIST for a plain file as well, so the type is checked here. stat follows
    // links, so a link to a folder passes.
    if (!S_ISDIR(info.st_mode)) fail(ENOTDIR, "not a folder:", folder);
    // The umask may have taken away the owner's own bits.
    if (made && ::chmod(folder.c_str(), 0700) != 0) fail(errno, "could not set the mode of the folder", folder);
    return made;
}

bool othersCanWriteInto(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || info.st_uid != ::geteuid();
}

std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
    // A relative or empty value is ignored, as the XDG rules ask.
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry && entry->pw_dir && *entry->pw_dir ? entry->pw_dir : "/";
    }
    std::filesystem::path folder(home);
    // The fallback has to be relative, since appending an absolute path would replace the home
    // folder.
    folder /= fallback;
    return folder;
}

}  // namespace platform
