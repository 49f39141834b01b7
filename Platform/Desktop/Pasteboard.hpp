#pragma once

// The pasteboard: what was copied, by type, and writing one item of several
// representations. One queue uses a pasteboard at a time (the host's main queue).
//
// Types are named as the X11 targets name them, so the X11 backend passes them
// through; text is one logical type (the backend maps it to the text targets).

#include "Platform/Codec/Bytes.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace pasteboard_type {
inline constexpr const char* text = "text/plain;charset=utf-8";
inline constexpr const char* png = "image/png";
inline constexpr const char* tiff = "image/tiff";
inline constexpr const char* fileURLs = "text/uri-list";
inline constexpr const char* copiedFiles = "x-special/gnome-copied-files";
// The mark of a concealed item (a password); its value is "secret".
inline constexpr const char* concealed = "x-kde-passwordManagerHint";
inline constexpr const char* concealedValue = "secret";
// Our own mark on a copy that came from another device.
inline constexpr const char* fromAnotherDevice = "application/x-tessary-remote-clipboard";
// Rich text with attachments in our own form; only the in-memory boards
// carry it (see RichText).
inline constexpr const char* richText = "application/x-tessary-rich-text";
// Rich text as X11 applications copy it, pictures embedded or linked.
inline constexpr const char* html = "text/html";
}  // namespace pasteboard_type

// The most one representation read from another app may hold: the largest
// copy the clipboard carries; a larger one is not read at all.
inline constexpr std::size_t maxCopyBytes = 100'000'000;

struct PasteboardRepresentation {
    std::string type;
    Bytes data;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Grows with every new owner of the contents, our own writes included.
    virtual std::int64_t changeCount() = 0;
    // The types on offer; nothing when the pasteboard gives no list (no
    // answer), which is not the same as an empty list.
    virtual std::optional<std::vector<std::string>> types() = 0;
    virtual std::optional<Bytes> data(const std::string& type) = 0;
    // The text type's contents as UTF-8.
    std::optional<std::string> string();
    // The copied files' paths (file URLs only, in the order given); nothing
    // when there are none or they cannot be read.
    std::optional<std::vector<std::filesystem::path>> fileURLs();

    // Empties the pasteboard; the change count grows by one.
    virtual void clearContents() = 0;
    // Adds one item; its representations in order of preference. False when
    // the pasteboard cannot take it.
    virtual bool writeItem(std::vector<PasteboardRepresentation> item) = 0;
    // Adds the files as file URLs (text/uri-list and the desktop's copied-files
    // form).
    bool writeFileURLs(const std::vector<std::filesystem::path>& files);
};

// "file:///..." lines of the paths, percent-escaped, CRLF-terminated.
std::string fileURIList(const std::vector<std::filesystem::path>& files);
// The file paths of a uri-list or copied-files text ("copy"/"cut" lines and
// comments skipped, other schemes dropped); nothing when no line is a file URI.
std::optional<std::vector<std::filesystem::path>> parseFileURIList(std::string_view text);

// How the desktop backends read another app's copy and serve ours, by the
// names apps give the types (X11 targets, Wayland MIME types).
namespace pasteboard_targets {

using Item = std::vector<PasteboardRepresentation>;

// The text targets our text is served under.
inline constexpr const char* servedText[] = {"UTF8_STRING", pasteboard_type::text, "TEXT", "text/plain"};
// One of those, or Latin-1 text ("STRING").
bool isText(std::string_view name);

// One of our types to read, and the targets that may give it, tried in turn.
struct Read {
    std::string type;
    std::vector<std::string> targets;
};
// What to read of a copy that offers `listed` (nothing: its owner gave no
// list): the text (from those of `textReads` on offer), files, the picture
// (PNG, else TIFF) and rich text; without a list only the text. `listed`
// gains the text type when it offers any text target.
std::vector<Read> plan(std::optional<std::vector<std::string>>& listed, std::initializer_list<const char*> textReads);

// The types of the items, each once, in order, and the first
// representation of a type.
std::vector<std::string> typesOf(const std::vector<Item>& items);
std::optional<Bytes> dataOf(const std::vector<Item>& items, std::string_view type);

// The targets our items are served under, each once, in order.
std::vector<std::string> served(const std::vector<Item>& items);
// What serves `target`; nothing when no item holds it.
std::optional<Bytes> lookUp(const std::vector<Item>& items, std::string_view target);

Bytes latin1ToUtf8(ByteView latin1);

}  // namespace pasteboard_targets

// What a desktop backend's pasteboard holds, shared by the caller's queue
// and the backend's thread: our copy while it is on the clipboard (the items
// we serve), else another app's copy as the backend last read it whole (the
// caller reads that and never waits for an app), and the change count.
class PasteboardContents {
public:
    using Item = pasteboard_targets::Item;
    struct Copy {
        std::optional<std::vector<std::string>> types;  // none: the owner gave no list
        std::map<std::string, Bytes> data;
    };

    // The caller's side, as Pasteboard's operations.
    std::int64_t changeCount() const { return count_.load(); }
    std::optional<std::vector<std::string>> types();
    std::optional<Bytes> data(const std::string& type);
    // Ours from now on, empty, and nothing of another app's; one change.
    void clear();
    // False once another app took the clipboard.
    bool add(Item item);

    // The backend's side.
    struct Ours {
        bool owned = false;
        std::vector<std::string> targets;  // pasteboard_targets::served
        std::uint64_t version = 0;         // grows with each clear and add
    };
    Ours ours();
    // What serves `target` while ours is on the clipboard.
    std::optional<Bytes> lookUp(std::string_view target);
    // Another app took the clipboard: ours is gone (only when it is still
    // the version given, when one is).
    bool lose(std::optional<std::uint64_t> version = std::nullopt);
    // Another app's copy, read whole; a new one counts as a change.
    void read(Copy copy, bool isNew);

private:
    std::atomic<std::int64_t> count_{0};
    std::mutex servedLock_;
    bool owned_ = false;             // under servedLock_
    std::vector<Item> items_;        // under servedLock_
    std::uint64_t version_ = 0;      // under servedLock_
    std::mutex copyLock_;
    Copy copy_{std::vector<std::string>{}, {}};  // under copyLock_
};

// Boards kept in this process, by name, for tests and for sessions without an
// X display. The same name gives the same board.
class MemoryPasteboard final : public Pasteboard {
public:
    static std::shared_ptr<MemoryPasteboard> named(const std::string& name);

    std::int64_t changeCount() override;
    std::optional<std::vector<std::string>> types() override;
    std::optional<Bytes> data(const std::string& type) override;
    void clearContents() override;
    bool writeItem(std::vector<PasteboardRepresentation> item) override;

    // Test hooks: the board answers without a type list; reads of a type fail.
    void setGivesNoTypeList(bool value);
    void setUnreadable(const std::string& type);
    const std::vector<std::vector<PasteboardRepresentation>>& items() const { return items_; }

private:
    std::int64_t count_ = 0;
    std::vector<std::vector<PasteboardRepresentation>> items_;
    bool noTypeList_ = false;
    std::vector<std::string> unreadable_;
};

// The X11 backend: a selection (CLIPBOARD, or another name) of one X display.
// A thread of its own holds the connection: on each new owner (XFixes
// notices) it reads the copy whole, the representations we use, one
// conversion at a time, each with a time-out, and only then counts the
// change; it serves our own copies to other clients (TARGETS, INCR for large
// data, refusing targets we do not hold). The caller's reads take what was
// read and never wait; writes take the selection a moment later, on the thread.
class X11Pasteboard final : public Pasteboard {
public:
    struct Impl;

    // Nothing when the display cannot be opened or lacks XFixes. `authFile`
    // holds the cookie of one of our virtual displays (empty for none).
    static std::unique_ptr<X11Pasteboard> open(const std::string& displayName, const std::string& selection = "CLIPBOARD",
                                               const std::string& authFile = {});
    ~X11Pasteboard() override;
    X11Pasteboard(const X11Pasteboard&) = delete;
    X11Pasteboard& operator=(const X11Pasteboard&) = delete;

    std::int64_t changeCount() override;
    std::optional<std::vector<std::string>> types() override;
    std::optional<Bytes> data(const std::string& type) override;
    void clearContents() override;
    bool writeItem(std::vector<PasteboardRepresentation> item) override;

    // Seconds a conversion may stay silent before it is given up.
    static constexpr double conversionTimeout = 1.0;

private:
    explicit X11Pasteboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
