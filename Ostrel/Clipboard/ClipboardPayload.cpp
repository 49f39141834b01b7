/*
 * Packs clipboard contents into one byte string and unpacks them again; the first byte tells which
 * of three layouts follows. Encoders check the limits and add up the exact size before they write,
 * and decoders read the same fields in the same order, so a layout change has to be made on both
 * sides. Trees go through one shared check in both directions: it works on paths joined with "/"
 * and, to find clashes, on their folded form. Whatever breaks a rule gives no result, not a
 * partial one.
 */
#include "Ostrel/Clipboard/ClipboardPayload.hpp"

#include "Ostrel/Clipboard/Blob.hpp"
#include "Ostrel/Text/Text.hpp"
#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

namespace ostrel {
namespace {

// The payload's first byte. Both peers have to agree on these numbers, so renumbering them breaks
// the exchange.
constexpr std::uint8_t tagImage = 1;
constexpr std::uint8_t tagFiles = 2;
constexpr std::uint8_t tagTree = 3;

// The first byte of each tree entry. The order differs from that of the `Entry::Kind` variant,
// where a link comes before a folder, so the variant's index can't be written in its place.
constexpr std::uint8_t entryFile = 0;
constexpr std::uint8_t entryFolder = 1;
constexpr std::uint8_t entryLink = 2;

std::string joined(const std::vector<std::string>& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out += '/';
        out += path[i];
    }
    return out;
}

// The path as a case-insensitive, normalisation-insensitive file system sees it.
// Components are valid UTF-8 by the time this runs.
std::string folded(const std::string& path) {
    utf8proc_uint8_t* mapped = nullptr;
    const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(path.data()),
                                     static_cast<utf8proc_ssize_t>(path.size()), &mapped,
                                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE |
                                                                    UTF8PROC_CASEFOLD));
    // utf8proc allocates the result with malloc, and taking ownership before the check frees it on
    // both ways out. Composed "É" and "e" followed by a combining acute accent come out as the
    // same bytes. If mapping fails, the path stands for itself, so exact duplicates still meet.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
    if (length < 0 || !mapped) return path;
    return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length));
}

// Empty pieces are kept so that the tree check can refuse them: "a//b" gives "a", "", "b", and an
// empty text gives one empty piece.
std::vector<std::string> splitKeepingEmpty(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

// Reads a link target as a file system does, where repeated and trailing slashes mean nothing:
// "a//b/" gives "a", "b". The pieces are views into `text`, which has to outlive them.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto slash = text.find('/', start);
        if (slash == std::string_view::npos) slash = text.size();
        if (slash > start) out.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

bool isSafeLinkTarget(const std::string& target) {
    return !target.empty() && target.size() <= ClipboardPayload::maxLinkTargetBytes && target.front() != '/' &&
           target.find('\0') == std::string::npos && Text::isValidUtf8(target);
}

// Walks a link's target from the folder that holds the link. It must never leave
// the top-level item, and no step but the last may name a link or a file of the
// tree: stepping through another link would let the file system, not this walk,
// decide where the target ends up. `entries` maps each folded path to whether it
// is a folder; a step naming nothing in the tree leaves the link dangling.
bool linkStaysInside(std::vector<std::string> at, const std::string& target,
                     const std::map<std::string, bool>& entries) {
    // `at` starts as the link's folder, and its first component is the top-level item. For a link
    // in top/a, the target "../b" goes from top/a to top to top/b and is accepted, while "../../x"
    // empties `at` at the second step and is refused.
    if (at.empty()) return false;
    const auto pieces = splitDroppingEmpty(target);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto piece = pieces[i];
        if (piece == ".") continue;
        if (piece == "..") {
            // `at` can't be empty here: that was ruled out on entry and is again after each pop.
            at.pop_back();
            if (at.empty()) return false;
            continue;
        }
        at.emplace_back(piece);
        if (i + 1 == pieces.size()) break;
        // Looked up in folded form, like the map's keys, so that a step spelled "Docs" also finds
        // an entry listed as "docs".
        const auto found = entries.find(folded(joined(at)));
        if (found != entries.end() && !found->second) return false;
    }
    return true;
}

// Exact size of an encoded tree, or nothing when an entry breaks a limit.
std::optional<std::size_t> encodedTreeSize(const std::vector<ClipboardPayload::Entry>& entries) {
    // The tag and a 32-bit count, then for each entry 8 bytes of kind, flag and two lengths, plus
    // path and content. A folder "a" and a file "a/b" of 3 bytes take 5 + 9 + 14 = 28 bytes.
    std::size_t total = 1 + 4;
    for (const auto& entry : entries) {
        std::size_t pathBytes = 0;
        for (const auto& component : entry.path) pathBytes += component.size();
        // Counts the slashes that `joined` puts between components; the test for an empty path
        // keeps 0 - 1 from wrapping.
        pathBytes += entry.path.empty() ? 0 : entry.path.size() - 1;
        if (pathBytes > ClipboardPayload::maxPathBytes) return std::nullopt;
        std::size_t content = 0;
        if (const auto* file = std::get_if<ClipboardPayload::Entry::File>(&entry.kind)) content = file->data.size();
        if (const auto* link = std::get_if<ClipboardPayload::Entry::Link>(&entry.kind)) content = link->target.size();
        // Checked before it is added, so the sum can't overflow; the running total itself is
        // within the limit at this point.
        if (content > Blob::maxBytes) return std::nullopt;
        total += 1 + 1 + 2 + pathBytes + 4 + content;
        if (total > Blob::maxBytes) return std::nullopt;
    }
    return total;
}

std::optional<Bytes> encodeImage(const ClipboardPayload::Image& image) {
    // Missing text and empty text are both written as length 0, and decoding turns either into no
    // text.
    const std::string text = image.text.value_or(std::string());
    if (text.size() > ClipboardPayload::maxTextBytes || !Text::isValidUtf8(text) || image.png.empty()) {
        return std::nullopt;
    }
    // The picture has no length field: it runs to the end of the payload. Text "hi" with a 10-byte
    // picture takes 1 + 4 + 2 + 10 = 17 bytes.
    const std::size_t total = 1 + 4 + text.size() + image.png.size();
    if (total > Blob::maxBytes) return std::nullopt;
    ByteWriter w(total);
    w.u8(tagImage);
    w.u32(static_cast<std::uint32_t>(text.size()));
    w.bytes(Text::bytesOf(text));
    w.bytes(image.png);
    return w.take();
}

std::optional<Bytes> encodeFiles(const ClipboardPayload::Files& files) {
    // The count limit of 500 and the name limit of 255 bytes also keep both numbers within their
    // 16-bit fields.
    if (files.files.empty() || files.files.size() > ClipboardPayload::maxFiles) return std::nullopt;
    std::size_t total = 1 + 2;
    for (const auto& file : files.files) {
        if (!ClipboardPayload::isSafe(file.name) || file.data.size() > Blob::maxBytes) return std::nullopt;
        total += 2 + file.name.size() + 4 + file.data.size();
        if (total > Blob::maxBytes) return std::nullopt;
    }
    ByteWriter w(total);
    w.u8(tagFiles);
    w.u16(static_cast<std::uint16_t>(files.files.size()));
    for (const auto& file : files.files) {
        w.u16(static_cast<std::uint16_t>(file.name.size()));
        w.bytes(Text::bytesOf(file.name));
        w.u32(static_cast<std::uint32_t>(file.data.size()));
        w.bytes(file.data);
    }
    return w.take();
}

std::optional<Bytes> encodeTree(const ClipboardPayload::Tree& tree) {
    // Has to come first: it guarantees a non-empty path for each entry and parents listed before
    // their children, the order in which the entries are then written.
    if (!ClipboardPayload::isSafe(tree.entries)) return std::nullopt;
    const auto total = encodedTreeSize(tree.entries);
    if (!total) return std::nullopt;
    ByteWriter w(*total);
    w.u8(tagTree);
    w.u32(static_cast<std::uint32_t>(tree.entries.size()));
    for (const auto& entry : tree.entries) {
        const std::string path = joined(entry.path);
        ByteView content;
        // These defaults describe a folder, which has no branch below: no flag and no content.
        std::uint8_t kind = entryFolder;
        std::uint8_t flag = 0;
        if (const auto* file = std::get_if<ClipboardPayload::Entry::File>(&entry.kind)) {
            kind = entryFile;
            flag = file->isExecutable ? 1 : 0;
            content = file->data;
        } else if (const auto* link = std::get_if<ClipboardPayload::Entry::Link>(&entry.kind)) {
            kind = entryLink;
            content = Text::bytesOf(link->target);
        }
        w.u8(kind);
        w.u8(flag);
        w.u16(static_cast<std::uint16_t>(path.size()));
        w.bytes(Text::bytesOf(path));
        w.u32(static_cast<std::uint32_t>(content.size()));
        w.bytes(content);
    }
    return w.take();
}

// Gives nothing both when the bytes run out and when they are not UTF-8, so callers need one check
// for either.
std::optional<std::string> readText(ByteReader& r, std::size_t length) {
    const auto bytes = r.bytes(static_cast<std::ptrdiff_t>(length));
    if (!bytes) return std::nullopt;
    return Text::decodeUtf8(*bytes);
}

std::optional<ClipboardPayload> decodeImage(ByteReader& r) {
    const auto length = r.u32();
    if (!length || *length > ClipboardPayload::maxTextBytes) return std::nullopt;
    auto text = readText(r, *length);
    if (!text) return std::nullopt;
    if (r.atEnd()) return std::nullopt;  // a picture needs at least one byte
    ClipboardPayload::Image image{r.rest(), std::nullopt};
    if (!text->empty()) image.text = std::move(*text);
    return ClipboardPayload{std::move(image)};
}

std::optional<ClipboardPayload> decodeFiles(ByteReader& r) {
    const auto count = r.u16();
    // Checked before the reserve, so a count taken from the bytes can't ask for room for more than
    // 500 files.
    if (!count || *count == 0 || *count > ClipboardPayload::maxFiles) return std::nullopt;
    ClipboardPayload::Files files;
    files.files.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        const auto nameLength = r.u16();
        if (!nameLength) return std::nullopt;
        auto name = readText(r, *nameLength);
        if (!name || !ClipboardPayload::isSafe(*name)) return std::nullopt;
        const auto dataLength = r.u32();
        if (!dataLength) return std::nullopt;
        auto data = r.bytes(static_cast<std::ptrdiff_t>(*dataLength));
        if (!data) return std::nullopt;
        files.files.push_back({std::move(*name), std::move(*data)});
    }
    // Bytes left over after the last file make the payload malformed.
    if (!r.atEnd()) return std::nullopt;
    return ClipboardPayload{std::move(files)};
}

std::optional<ClipboardPayload> decodeTree(ByteReader& r) {
    const auto count = r.u32();
    if (!count || *count == 0 || *count > ClipboardPayload::maxEntries) return std::nullopt;
    ClipboardPayload::Tree tree;
    tree.entries.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        const auto kind = r.u8();
        const auto flag = r.u8();
        const auto pathLength = r.u16();
        // The flag has to be 0 or 1, and the cases below allow 1 for a file only.
        if (!kind || !flag || !pathLength || *flag > 1) return std::nullopt;
        auto path = readText(r, *pathLength);
        if (!path) return std::nullopt;
        const auto contentLength = r.u32();
        if (!contentLength) return std::nullopt;
        auto content = r.bytes(static_cast<std::ptrdiff_t>(*contentLength));
        if (!content) return std::nullopt;

        // Starts out as a folder, so that case below only has to check that content and flag are
        // empty.
        ClipboardPayload::Entry entry{splitKeepingEmpty(*path), ClipboardPayload::Entry::Folder{}};
        switch (*kind) {
            case entryFile:
                entry.kind = ClipboardPayload::Entry::File{std::move(*content), *flag == 1};
                break;
            case entryFolder:
                if (!content->empty() || *flag != 0) return std::nullopt;
                break;
            case entryLink: {
                auto target = Text::decodeUtf8(*content);
                if (*flag != 0 || !target) return std::nullopt;
                entry.kind = ClipboardPayload::Entry::Link{std::move(*target)};
                break;
            }
            default:
                return std::nullopt;
        }
        tree.entries.push_back(std::move(entry));
    }
    // The tree can be judged only as a whole, since parents, clashes and link targets depend on
    // other entries.
    if (!r.atEnd() || !ClipboardPayload::isSafe(tree.entries)) return std::nullopt;
    return ClipboardPayload{std::move(tree)};
}

}  // namespace

bool ClipboardPayload::isSafe(std::string_view fileName) {
    return !fileName.empty() && fileName.size() <= maxFileNameBytes && fileName != "." && fileName != ".." &&
           fileName.find('/') == std::string_view::npos && fileName.find('\0') == std::string_view::npos &&
           Text::isValidUtf8(fileName);
}

// Works in two passes. The first checks each entry by itself and against those before it, and
// fills `seen`; the second walks the links with the complete map.
bool ClipboardPayload::isSafe(const std::vector<Entry>& tree) {
    if (tree.empty() || tree.size() > maxEntries) return false;
    std::map<std::string, bool> seen;  // folded path: is a folder
    std::set<std::string> folders;
    for (const auto& entry : tree) {
        // An empty path has to be refused here, because the parent is taken below as everything
        // before the last component.
        if (entry.path.empty() || entry.path.size() > maxDepth) return false;
        for (const auto& component : entry.path) {
            if (!isSafe(component)) return false;
        }
        const std::string path = joined(entry.path);
        const bool isFolder = std::holds_alternative<Entry::Folder>(entry.kind);
        // Folded, so that two entries cannot land on one file of a file system
        // that ignores case or normalisation.
        if (!seen.emplace(folded(path), isFolder).second) return false;
        const std::vector<std::string> parent(entry.path.begin(), entry.path.end() - 1);
        // Parents are compared by exact spelling, unlike the clash check: after a folder "Docs",
        // an entry "docs/a" is refused. A file or link is not in `folders`, so nothing can be
        // listed beneath one.
        if (!parent.empty() && !folders.contains(joined(parent))) return false;
        if (isFolder) folders.insert(path);
        if (const auto* link = std::get_if<Entry::Link>(&entry.kind)) {
            // A link that is itself a top-level item has no folder inside that item to start from,
            // so it is refused whatever its target.
            if (!isSafeLinkTarget(link->target) || parent.empty()) return false;
        }
    }
    // Links are walked once every entry is known: a target may pass through an
    // entry listed after the link.
    for (const auto& entry : tree) {
        const auto* link = std::get_if<Entry::Link>(&entry.kind);
        if (!link) continue;
        const std::vector<std::string> parent(entry.path.begin(), entry.path.end() - 1);
        if (!linkStaysInside(parent, link->target, seen)) return false;
    }
    return true;
}

std::optional<Bytes> ClipboardPayload::encode() const {
    return std::visit(
        [](const auto& payload) -> std::optional<Bytes> {
            using T = std::decay_t<decltype(payload)>;
            // `if constexpr` drops the calls that would not compile for the current type. A new
            // alternative in the variant needs a branch here, since the lambda would otherwise end
            // without returning, as well as its own tag and a case in `decode`.
            if constexpr (std::is_same_v<T, Image>) return encodeImage(payload);
            if constexpr (std::is_same_v<T, Files>) return encodeFiles(payload);
            if constexpr (std::is_same_v<T, Tree>) return encodeTree(payload);
        },
        value);
}

std::optional<ClipboardPayload> ClipboardPayload::decode(ByteView bytes) {
    ByteReader r(bytes);
    // Moves the reader past the tag, so the chosen decoder starts at its first own field. Empty
    // input has no tag and gives nothing.
    const auto tag = r.u8();
    if (!tag) return std::nullopt;
    switch (*tag) {
        case tagImage:
            return decodeImage(r);
        case tagFiles:
            return decodeFiles(r);
        case tagTree:
            return decodeTree(r);
        default:
            return std::nullopt;
    }
}

}  // namespace ostrel
