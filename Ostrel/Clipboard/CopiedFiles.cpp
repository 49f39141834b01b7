/*
 * Reads copied files and folders from disk and encodes them as one payload. If an item is a
 * folder, everything goes into a tree; otherwise the files form a flat list, with the picture as a
 * fallback when none could be read. Items that can't be read are left out, but exceeding the byte
 * limit gives up the whole payload.
 */
#include "Ostrel/Clipboard/CopiedFiles.hpp"

#include "Ostrel/Clipboard/Blob.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::CopiedFiles {

namespace fs = std::filesystem;

namespace {

using Entry = ClipboardPayload::Entry;

// Both fields are shared by the whole recursion. `total` counts file contents only; paths and
// headers are added up when the tree is encoded.
struct TreeBuilder {
    std::vector<Entry> entries;
    std::uint64_t total = 0;

    // False only when the byte limit is broken.
    bool add(const fs::path& item, std::vector<std::string> path) {
        // Leaving an item out returns true so that its siblings still get their turn; for a
        // folder, its whole subtree is left out.
        if (!ClipboardPayload::isSafe(path.back()) || entries.size() >= ClipboardPayload::maxEntries) return true;
        std::error_code error;
        // Does not follow links, so a link to a folder is recorded as a link and a cycle of links
        // can't trap the recursion.
        const auto status = fs::symlink_status(item, error);
        if (error) return true;
        if (fs::is_symlink(status)) {
            const auto target = fs::read_symlink(item, error);
            if (error) return true;
            // Tests the link with just its parent folders, so that one bad link is dropped here
            // and doesn't fail the final check. For top/a/l the trial holds top, top/a and the
            // link. A link copied as a top-level item has no parents and is dropped.
            std::vector<Entry> trial;
            for (std::size_t n = 1; n < path.size(); ++n)
                trial.push_back(Entry{std::vector<std::string>(path.begin(), path.begin() + static_cast<long>(n)),
                                      Entry::Folder{}});
            trial.push_back(Entry{path, Entry::Link{target.string()}});
            if (!ClipboardPayload::isSafe(trial)) return true;
            entries.push_back(Entry{std::move(path), Entry::Link{target.string()}});
            return true;
        }
        if (fs::is_directory(status)) {
            // Added before its children, as the tree check requires.
            entries.push_back(Entry{path, Entry::Folder{}});
            std::vector<std::string> children;
            for (fs::directory_iterator it(item, error), end; !error && it != end; it.increment(error))
                children.push_back(it->path().filename().string());
            // Directory order is unspecified; sorting makes the result repeatable.
            std::sort(children.begin(), children.end());
            for (const auto& child : children) {
                auto childPath = path;
                childPath.push_back(child);
                if (!add(item / child, std::move(childPath))) return false;
            }
            return true;
        }
        if (!fs::is_regular_file(status)) return true;
        auto data = readWhole(item);
        if (!data) return true;
        total += data->size();
        if (total > Blob::maxBytes) return false;
        const bool executable = ::access(item.c_str(), X_OK) == 0;
        entries.push_back(Entry{std::move(path), Entry::File{std::move(*data), executable}});
        return true;
    }
};

}  // namespace

std::optional<Bytes> readWhole(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<Bytes> out;
    // The size comes from the open descriptor and fixes how much is read: bytes appended later are
    // left off.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= Blob::maxBytes) {
        Bytes data(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // A file that shrank while read is taken as far as it goes.
        data.resize(done);
        out = std::move(data);
    }
    ::close(fd);
    return out;
}

std::optional<std::vector<Entry>> tree(const std::vector<fs::path>& items) {
    TreeBuilder builder;
    for (const auto& item : items)
        if (!builder.add(item, {item.filename().string()})) return std::nullopt;
    if (!ClipboardPayload::isSafe(builder.entries)) return std::nullopt;
    // The move is needed because a member is returned, which would otherwise be copied with all
    // its file data.
    return std::move(builder.entries);
}

std::optional<Bytes> payload(const std::vector<fs::path>& items, const std::optional<Bytes>& picture) {
    // A link to a folder doesn't count as one. In the flat list it is then skipped as not regular,
    // while a link to a file is followed and its contents are sent under the link's name.
    const bool anyFolder = std::any_of(items.begin(), items.end(), [](const fs::path& item) {
        std::error_code error;
        return fs::is_directory(fs::symlink_status(item, error));
    });
    if (anyFolder) {
        auto entries = tree(items);
        if (!entries) return std::nullopt;
        return ClipboardPayload{ClipboardPayload::Tree{std::move(*entries)}}.encode();
    }
    ClipboardPayload::Files files;
    std::uint64_t total = 0;
    for (const auto& item : items) {
        auto data = readWhole(item);
        if (!data) continue;
        total += data->size();
        if (total > Blob::maxBytes) return std::nullopt;
        files.files.push_back(ClipboardPayload::File{item.filename().string(), std::move(*data)});
    }
    if (files.files.empty() && picture) return ClipboardPayload{ClipboardPayload::Image{*picture, std::nullopt}}.encode();
    // With no file read and no picture, the list is empty and encoding gives nothing.
    return ClipboardPayload{std::move(files)}.encode();
}

}  // namespace ostrel::CopiedFiles
