#pragma once

// A folder of small record files that other devices may read and write at the
// same time (a synchronised or network folder). Writes are whole and atomic;
// reads are bounded and tell whether the file could have come from anyone but
// the user running this process.

#include "Platform/Codec/Bytes.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::recordFolder {

struct Read {
    Bytes data;
    // The file and the folder belong to this process's user and nobody else
    // may write to them, the rule ssh applies to its key files.
    bool ownedSafely = false;
};

// Creates the folder and its missing parents; a failure is ignored.
void prepare(const std::filesystem::path& folder);

// Writes `data` as the whole content of `folder/name` (mode 0644): a temporary
// name that starts with "." (made with O_EXCL, so never another's file),
// flushed, then renamed over the old one. Throws std::system_error; an old
// file stays.
void writeWhole(const std::filesystem::path& folder, const std::string& name, ByteView data);

// The file's content when it is a plain file (no link followed) of at most
// `maxBytes`; none for anything else or any problem.
std::optional<Read> readCapped(const std::filesystem::path& folder, const std::string& name, std::size_t maxBytes);

// The names in the folder, in listing order; empty when it cannot be listed.
std::vector<std::string> names(const std::filesystem::path& folder);

// Removes the file; a missing one is no failure. Throws std::system_error.
void remove(const std::filesystem::path& folder, const std::string& name);

}  // namespace platform::recordFolder
