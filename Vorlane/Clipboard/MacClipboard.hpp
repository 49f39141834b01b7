#pragma once

// The pasteboard side of clipboard sharing: tells whether something new was
// copied here since the last look, reads it (text, a picture, or files),
// writes what the peer sent, and keeps the marks and counters that stop our
// own writes from being offered back. One queue uses an instance (the host's
// main queue).

#include "Ostrel/Clipboard/ClipboardOffer.hpp"
#include "Ostrel/Clipboard/ClipboardText.hpp"
#include "Ostrel/Wire/Bytes.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Clipboard/RichText.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorlane {

class MacClipboard {
public:
    // The rich part of a copy: a picture, or files.
    struct Rich {
        struct Image {
            ostrel::Bytes png;
            std::optional<std::string> text;  // copied with the picture
        };
        struct Files {
            std::vector<std::filesystem::path> urls;  // at most 500, in the pasteboard's order
            std::int64_t bytes = 0;                   // files plus the contents of folders
            std::optional<ostrel::Bytes> picture;     // from rich text copied with them
            // The newest modification time of everything measured (nanoseconds
            // since 1970), so that a file changed in place reads as a new copy.
            std::int64_t newestChange = 0;
            // What the payload adds to the files' bytes: headers, paths and
            // link targets, so that the offer announces what will arrive.
            std::int64_t overhead = 0;
        };
        std::variant<Image, Files> value;

        ostrel::ClipboardOffer::Kind kind() const;
        // What the offer announces: the payload's length as measured (the
        // files, their paths and headers; the picture with its text), at
        // least 1. The peer takes no more than a little above it.
        std::int64_t bytes() const;
        // Files: each one's last path component; an image: none.
        std::vector<std::string> names() const;
        // The encoded payload for the peer; nothing when it cannot be made.
        // Reads the files: call it off the main queue.
        std::optional<ostrel::Bytes> payload() const;
    };

    struct LocalCopy {
        std::optional<ostrel::ClipboardText> text;
        std::optional<Rich> rich;
    };

    struct Measured {
        std::int64_t entries = 0;
        std::int64_t bytes = 0;
        std::int64_t newestChange = 0;
        std::int64_t overhead = 0;  // entry headers, paths below the folder's parent, link targets
    };
    struct Sizes {
        std::vector<std::filesystem::path> files;
        std::int64_t bytes = 0;
        std::int64_t newestChange = 0;
        std::int64_t overhead = 0;
    };
    using FolderMeasure =
        std::function<std::optional<Measured>(const std::filesystem::path& folder, std::int64_t entriesLeft,
                                              std::int64_t bytesLeft)>;

    static constexpr const char* concealedType = platform::pasteboard_type::concealed;
    static constexpr const char* fromAnotherDeviceType = platform::pasteboard_type::fromAnotherDevice;
    static constexpr std::int64_t pictureLimit = 99'799'985;  // a picture must be shorter
    static constexpr std::int64_t pictureFileLimit = 30'000'000;
    static constexpr double measureDeadline = 1.0;
    static constexpr const char* slowFilesText =
        "the copied files did not answer within a second (a network or cloud folder?): not offered";

    // Where copied files are measured (work that may block), and the owner's
    // queue, where the answer comes back to.
    struct Measuring {
        platform::Executor& work;
        platform::Executor& replyOn;
    };

    // Whatever is on the pasteboard now counts as seen. Without a files
    // folder, received files go under the user's cache folder.
    MacClipboard(std::shared_ptr<platform::Pasteboard> pasteboard, std::optional<std::filesystem::path> filesFolder,
                 Measuring measuring);
    MacClipboard(const MacClipboard&) = delete;
    MacClipboard& operator=(const MacClipboard&) = delete;

    // Reading.
    std::int64_t changeCount();
    bool hasUnseenLocalChange();
    bool hasLocalChangeSinceOffer();
    void noteRemoteOffer();
    void forgetWhatWasSent();
    void skipCurrent();
    void startFresh();
    // A copy of files is measured off the owner's queue: the look that finds
    // it starts the measuring and reports nothing; a later look, once the
    // answer is back (or its deadline has passed), reports the copy. A newer
    // copy meanwhile drops it.
    std::optional<LocalCopy> newContent(bool ignoringOtherDevices);
    // Copied files, still to be measured, are left out.
    LocalCopy currentContent();
    // A copy of files whose measuring has not answered yet.
    bool isMeasuring() const { return pendingFiles_ && !pendingFiles_->answer->done; }
    std::optional<std::string> takeSlowFilesNote();
    const std::optional<std::string>& richTextNote() const { return richTextNote_; }
    std::int64_t localCopyCount() const { return localCopyCount_; }

    // Writing. Empty text changes nothing; a concealed text keeps its mark.
    void apply(const ostrel::ClipboardText& text);
    // Words for what was put on the pasteboard, or nothing when nothing was.
    std::optional<std::string> apply(ostrel::ByteView payload);

    static std::string signature(const LocalCopy& copy);
    // The PNG of rich text that holds exactly one picture and nothing else.
    static std::optional<ostrel::Bytes> onlyPicture(ostrel::ByteView richText);
    // One line on rich text that gave no picture, or nothing.
    static std::optional<std::string> shape(ostrel::ByteView richText);
    // The same of rich text parsed (nothing: it did not read) of `bytes` bytes.
    static std::optional<ostrel::Bytes> onlyPicture(const std::optional<RichText>& rich);
    static std::optional<std::string> shape(const std::optional<RichText>& rich, std::size_t bytes);
    // (png, tiff) of an image file, for pasting a single received picture.
    static std::optional<std::pair<ostrel::Bytes, ostrel::Bytes>> picture(const std::filesystem::path& file);

    // Copied files measured on `work` against a deadline; `done` runs once,
    // on `replyOn`: with the sizes, or with nothing when the deadline passed
    // first or a measuring is already under way (one at a time in the
    // process; a measuring that missed its deadline still counts until it
    // ends).
    static void sizes(std::vector<std::filesystem::path> files, double deadline, platform::Executor& work,
                      platform::Executor& replyOn, std::function<void(std::optional<Sizes>)> done,
                      FolderMeasure measureFolder = measure);
    static std::optional<Measured> measure(const std::filesystem::path& folder, std::int64_t entriesLeft,
                                           std::int64_t bytesLeft);

    // The folder received files go to (nothing is made here), and the folder
    // the last payload was written into.
    std::optional<std::filesystem::path> sharedFolder() const;
    const std::optional<std::filesystem::path>& lastFilesFolder() const { return lastFilesFolder_; }

private:
    // The rich text on the pasteboard, ours or else HTML: parsed (nothing
    // when it does not read) and its length; nothing when there is none.
    struct BoardRichText {
        std::optional<RichText> parsed;
        std::size_t bytes = 0;
    };
    std::optional<BoardRichText> richText();
    LocalCopy read();
    // What newContent reports of a copy it read: nothing for files the peer
    // sent or a copy already reported.
    std::optional<LocalCopy> report(LocalCopy copy);
    // The copy of files whose measuring answered.
    LocalCopy measuredCopy();
    std::optional<ostrel::Bytes> picture();
    bool typesContain(const char* type);
    // Clears the pasteboard and runs `write`; the counters as a write moves them.
    void write(const std::function<void()>& write);
    std::optional<std::string> applyImage(ostrel::Bytes png, const std::optional<std::string>& text);

    std::shared_ptr<platform::Pasteboard> pasteboard_;
    std::optional<std::filesystem::path> filesFolder_;
    std::int64_t seenCount_;
    std::optional<std::string> lastSignature_;
    std::optional<std::string> richTextNote_;
    std::int64_t countAtOffer_;
    std::int64_t localCopyCount_ = 0;
    std::optional<std::string> slowFilesNote_;
    std::optional<std::filesystem::path> lastFilesFolder_;
    Measuring measuring_;
    // The copy of files being measured: its change count, the picture of
    // rich text copied with it, and the answer, which the measuring fills in
    // on the owner's queue.
    struct PendingFiles {
        struct Answer {
            bool done = false;
            std::optional<Sizes> sizes;
        };
        std::int64_t count = 0;
        std::optional<ostrel::Bytes> richPicture;
        std::shared_ptr<Answer> answer;
    };
    std::optional<PendingFiles> pendingFiles_;

    static std::mutex sizesLock;
    static bool sizesUnderWay;  // under sizesLock
};

}  // namespace vorlane
