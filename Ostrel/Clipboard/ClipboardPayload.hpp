#pragma once

#include "Ostrel/Wire/Bytes.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel {

// Rich clipboard contents as they travel in a blob: a picture, copied files, or
// a copied folder tree. Encoding and decoding apply the same limits and safety
// rules, so that nothing received can write outside the folder it is put in.
struct ClipboardPayload {
    static constexpr std::size_t maxFiles = 500;
    static constexpr std::size_t maxEntries = 5000;
    static constexpr std::size_t maxDepth = 40;  // path components of one entry
    static constexpr std::size_t maxTextBytes = 200'000;
    static constexpr std::size_t maxFileNameBytes = 255;
    static constexpr std::size_t maxLinkTargetBytes = 1024;
    static constexpr std::size_t maxPathBytes = 65535;

    struct Image {
        Bytes png;
        std::optional<std::string> text;  // text copied with the picture
        friend bool operator==(const Image&, const Image&) = default;
    };
    struct File {
        std::string name;  // no folder part
        Bytes data;
        friend bool operator==(const File&, const File&) = default;
    };
    struct Files {
        std::vector<File> files;
        friend bool operator==(const Files&, const Files&) = default;
    };
    struct Entry {
        struct File {
            Bytes data;
            bool isExecutable = false;
            friend bool operator==(const File&, const File&) = default;
        };
        struct Link {
            std::string target;
            friend bool operator==(const Link&, const Link&) = default;
        };
        struct Folder {
            friend bool operator==(const Folder&, const Folder&) = default;
        };
        using Kind = std::variant<File, Link, Folder>;

        std::vector<std::string> path;  // from the top of the tree; the first names a top-level item
        Kind kind;

        friend bool operator==(const Entry&, const Entry&) = default;
    };
    struct Tree {
        std::vector<Entry> entries;
        friend bool operator==(const Tree&, const Tree&) = default;
    };

    std::variant<Image, Files, Tree> value;

    // Nothing when the payload breaks a limit or a safety rule.
    std::optional<Bytes> encode() const;
    // Nothing for malformed, truncated or over-long bytes, or a broken rule.
    static std::optional<ClipboardPayload> decode(ByteView bytes);

    // Non-empty UTF-8 of at most 255 bytes, neither "." nor "..", without "/" or NUL.
    static bool isSafe(std::string_view fileName);
    // Every entry lies inside its top-level item once written out: parents are
    // folders listed earlier, no two paths meet (also after folding case and
    // Unicode normalisation), and a link's target stays inside its top-level item
    // without passing through another link or a file of the tree.
    static bool isSafe(const std::vector<Entry>& tree);

    friend bool operator==(const ClipboardPayload&, const ClipboardPayload&) = default;
};

}  // namespace ostrel
