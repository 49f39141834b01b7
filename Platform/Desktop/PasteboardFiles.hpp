#pragma once

// Writing received files and folder trees into a folder of our own, whatever
// the names hold: every path is resolved beneath the folder's handle with no
// symbolic link followed, nothing replaces what exists, and links are made
// after everything else, so no write can pass through one.

#include "Platform/Codec/Bytes.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class ReceivedFolder {
public:
    struct Item {
        enum class Kind { file, folder, link };
        std::vector<std::string> path;  // components below the folder
        Kind kind = Kind::file;
        ByteView data;                  // a file's bytes
        bool isExecutable = false;      // a file: mode 0755
        std::string target;             // a link's target, unchanged
    };

    // Makes the folder (its parents as needed); nothing when it exists already
    // or cannot be made.
    static std::optional<ReceivedFolder> create(const std::filesystem::path& path);
    ReceivedFolder(ReceivedFolder&& other) noexcept;
    ReceivedFolder& operator=(ReceivedFolder&& other) noexcept;
    ReceivedFolder(const ReceivedFolder&) = delete;
    ReceivedFolder& operator=(const ReceivedFolder&) = delete;
    ~ReceivedFolder();

    const std::filesystem::path& path() const { return path_; }

    // One item; false when a component is not a plain name, a parent is
    // missing or is a link, something is there already, or the write fails.
    bool write(const Item& item);
    // All items, links last; tells for each whether it was made.
    std::vector<bool> writeAll(const std::vector<Item>& items);

private:
    ReceivedFolder(std::filesystem::path path, int handle) : path_(std::move(path)), handle_(handle) {}
    // The handle of the item's parent folder, or -1.
    int openParent(const std::vector<std::string>& path);

    std::filesystem::path path_;
    int handle_ = -1;
};

// Where received payloads go beneath the shared folder: one folder a host
// process, named by its pid and start time, so hosts running side by side
// never remove each other's live payloads and those of ended hosts can go.
namespace received_folders {

// The folder of a process beneath `shared` (nothing is made here).
std::filesystem::path ofProcess(const std::filesystem::path& shared, long pid);
std::filesystem::path ofThisProcess(const std::filesystem::path& shared);
// Removes the folders of processes no longer running (a reused pid shows
// another start time), and the bare payload folders of older hosts.
void removeLeftovers(const std::filesystem::path& shared);
// Removes everything in this process's folder but `newest`.
void keepOnly(const std::filesystem::path& shared, const std::filesystem::path& newest);

}  // namespace received_folders

}  // namespace platform
