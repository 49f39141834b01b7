/*
 * Describes a rich copy for its offer, encodes it for the peer, and measures copied files without
 * holding up the owner's queue. sizes() walks the files on the work queue and hands folders to
 * measureFolder, while a timer on the reply queue waits out the deadline; whichever finishes first
 * takes the single callback. A flag under sizesLock, shared by the whole process, admits one
 * measuring at a time. The totals keep file contents and overhead apart, and Rich::bytes adds them
 * up for the offer.
 */
#include "Vorlane/Clipboard/MacClipboard.hpp"

#include "Ostrel/Clipboard/Blob.hpp"
#include "Ostrel/Clipboard/ClipboardPayload.hpp"
#include "Ostrel/Clipboard/CopiedFiles.hpp"

#include <chrono>
#include <mutex>
#include <sys/stat.h>

namespace vorlane {

namespace fs = std::filesystem;

namespace {

// The most a payload spends on one entry besides its path and contents (a
// tree entry: kind, flag, path length, content length), on its own header
// (tag and count), and on an image's header.
constexpr std::int64_t entryHeaderBytes = 8;
constexpr std::int64_t payloadHeaderBytes = 5;
constexpr std::size_t imageHeaderBytes = 5;

// The seconds are widened to 64 bits before the multiplication, so 2 s and 5 ns give 2,000,000,005
// whatever the width of the system's time type.
std::int64_t changedAt(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace

ostrel::ClipboardOffer::Kind MacClipboard::Rich::kind() const {
    return std::holds_alternative<Files>(value) ? ostrel::ClipboardOffer::Kind::files : ostrel::ClipboardOffer::Kind::image;
}

std::int64_t MacClipboard::Rich::bytes() const {
    if (const auto* files = std::get_if<Files>(&value)) return std::max<std::int64_t>(files->bytes + files->overhead, 1);
    const auto& picture = std::get<Image>(value);
    // A PNG of 1,000 bytes copied with 20 bytes of text gives 1,025; without text, 1,005.
    return static_cast<std::int64_t>(picture.png.size() + imageHeaderBytes + (picture.text ? picture.text->size() : 0));
}

std::vector<std::string> MacClipboard::Rich::names() const {
    std::vector<std::string> out;
    if (const auto* files = std::get_if<Files>(&value))
        for (const auto& url : files->urls) out.push_back(url.filename().string());
    return out;
}

std::optional<ostrel::Bytes> MacClipboard::Rich::payload() const {
    if (const auto* picture = std::get_if<Image>(&value))
        return ostrel::ClipboardPayload{ostrel::ClipboardPayload::Image{picture->png, picture->text}}.encode();
    // Only paths are held here, so the payload carries the files as they are at this call, which
    // may differ from what was measured.
    const auto& files = std::get<Files>(value);
    return ostrel::CopiedFiles::payload(files.urls, files.picture);
}

std::optional<MacClipboard::Measured> MacClipboard::measure(const fs::path& folder, std::int64_t entriesLeft,
                                                            std::int64_t bytesLeft) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, error);
    if (error) return std::nullopt;
    const std::string top = folder.filename().string();
    // The folder itself is the first entry: "docs" starts with 1 entry and 8 + 4 = 12 bytes of
    // overhead.
    Measured measured{1, 0, 0, entryHeaderBytes + static_cast<std::int64_t>(top.size())};
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0) measured.newestChange = changedAt(info);
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        ++measured.entries;
        // The path is counted with the folder's name and a slash in front: "a.txt" in "docs" adds
        // 8 + 5 + 5 = 18.
        measured.overhead += entryHeaderBytes + static_cast<std::int64_t>(top.size() + 1) +
                             static_cast<std::int64_t>(fs::relative(it->path(), folder, error).string().size());
        // lstat looks at a link itself, so a link adds the length of its target's path and none of
        // the target's contents.
        if (::lstat(it->path().c_str(), &info) == 0) {
            measured.newestChange = std::max(measured.newestChange, changedAt(info));
            if (S_ISREG(info.st_mode)) measured.bytes += info.st_size;
            if (S_ISLNK(info.st_mode)) measured.overhead += info.st_size;  // the target's length
        }
        // Checked at each entry, so a huge tree is given up early. Landing exactly on a limit
        // still passes.
        if (measured.entries > entriesLeft || measured.bytes > bytesLeft) return std::nullopt;
    }
    return measured;
}

void MacClipboard::sizes(std::vector<fs::path> files, double deadline, platform::Executor& work,
                         platform::Executor& replyOn, std::function<void(std::optional<Sizes>)> done,
                         FolderMeasure measureFolder) {
    {
        std::lock_guard guard(sizesLock);
        if (sizesUnderWay) {
            // Posted instead of called, so a refusal also reaches the caller on replyOn.
            replyOn.post([done = std::move(done)] { done(std::nullopt); });
            return;
        }
        sizesUnderWay = true;
    }
    // Whichever answers first, the measuring or its deadline, takes `done`.
    struct Once {
        std::mutex lock;
        std::function<void(std::optional<Sizes>)> done;  // under lock
        std::function<void(std::optional<Sizes>)> take() {
            std::lock_guard guard(lock);
            // The exchange leaves an empty function behind, which tests false for whoever comes
            // second.
            return std::exchange(done, nullptr);
        }
    };
    auto once = std::make_shared<Once>();
    once->done = std::move(done);
    // The timer already runs on replyOn, so it may call the answer directly; the work below has to
    // post it.
    auto deadlineTask = replyOn.postAfter(deadline, [once] {
        if (auto answer = once->take()) answer(std::nullopt);
    });
    // The work may outlive a missed deadline (a volume that does not answer);
    // until it ends, every new measuring yields nothing at once.
    work.post([once, deadlineTask, &replyOn, files = std::move(files), measureFolder = std::move(measureFolder)] {
        Sizes found;
        found.overhead = payloadHeaderBytes;
        const auto entriesLimit = static_cast<std::int64_t>(ostrel::ClipboardPayload::maxEntries);
        const auto bytesLimit = static_cast<std::int64_t>(ostrel::Blob::maxBytes);
        std::int64_t entries = 0;
        for (const auto& file : files) {
            // A file with an unfit name, or one that stat cannot reach, is left out, and the rest
            // of the copy is still measured.
            if (!ostrel::ClipboardPayload::isSafe(file.filename().string())) continue;
            struct stat info {};
            // stat follows links: a copied link to a file is measured as that file, unlike the
            // links found inside a folder.
            if (::stat(file.c_str(), &info) != 0) continue;
            if (S_ISREG(info.st_mode)) {
                found.files.push_back(file);
                found.bytes += info.st_size;
                found.newestChange = std::max(found.newestChange, changedAt(info));
                found.overhead += entryHeaderBytes + static_cast<std::int64_t>(file.filename().string().size());
                entries += 1;
            } else if (S_ISDIR(info.st_mode)) {
                // A folder gets what the items before it left of both limits. When it yields
                // nothing it is left out and the totals stay as they were.
                const auto measured = measureFolder(file, entriesLimit - entries, bytesLimit - found.bytes);
                if (!measured) continue;
                found.files.push_back(file);
                entries += measured->entries;
                found.bytes += measured->bytes;
                found.newestChange = std::max(found.newestChange, measured->newestChange);
                found.overhead += measured->overhead;
            }
        }
        {
            // Cleared before the answer is posted, so a callback that starts the next measuring is
            // not refused on account of this one.
            std::lock_guard guard(sizesLock);
            sizesUnderWay = false;
        }
        if (auto answer = once->take()) {
            deadlineTask->cancel();
            // replyOn was captured by reference: the executor must outlive this work, even work
            // that missed its deadline.
            replyOn.post([answer = std::move(answer), found = std::move(found)]() mutable { answer(std::move(found)); });
        }
    });
}

}  // namespace vorlane
