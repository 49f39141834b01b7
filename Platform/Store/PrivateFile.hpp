#pragma once

// Whole-file reads and crash-safe private writes for the host's small state files.

#include "Platform/Codec/Bytes.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

namespace platform {

struct FileRead {
    std::optional<Bytes> data;  // the whole content when it could be read
    bool missing = false;       // the file does not exist
    std::error_code error;      // why it could not be read (not set when missing)
};

FileRead readWholeFile(const std::filesystem::path& path);

// Writes `data` as the new whole content of `path`: a temporary file in the same
// folder, created with mode 0600 from its first byte, is written, flushed to disk
// and renamed over the old file, so readers see the old or the new content and
// never a part. Throws std::system_error naming the file; the old content stays.
void writeFilePrivately(const std::filesystem::path& path, ByteView data);
// The same with another mode for the new file (0644 for files that others read).
void writeFileWhole(const std::filesystem::path& path, ByteView data, unsigned mode);

// Creates the folder and any missing parents with mode 0700. A folder that
// exists already keeps its mode: it is the user's, who may have set it on
// purpose (read-only, or shared with a sticky bit). Returns true when the
// folder itself was made here. Throws std::system_error.
bool makePrivateFolder(const std::filesystem::path& folder);

// Someone other than the folder's owner, or another user than this process's,
// can put files into it: it is writable by its group or by everyone, or it
// belongs to another user. False when it cannot be looked at.
bool othersCanWriteInto(const std::filesystem::path& folder);

// $XDG_<kind>_HOME, else ~/<fallback> (".local/share", ".config", ...).
std::filesystem::path xdgFolder(const char* variable, const char* fallback);

}  // namespace platform
