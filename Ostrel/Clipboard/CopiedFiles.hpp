#pragma once

// Copied files and folders as the peer gets them: a folder tree read from disk
// (links kept as links, never followed) and the payload made of a copy.

#include "Ostrel/Clipboard/ClipboardPayload.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace ostrel::CopiedFiles {

// The entries of a tree holding the items and everything below them, children
// in name order; names that are not safe are left out, and so are links whose
// target leaves their top-level item. Nothing when the files together exceed
// the blob limit or the whole tree breaks the tree rules.
std::optional<std::vector<ClipboardPayload::Entry>> tree(const std::vector<std::filesystem::path>& items);

// The encoded payload of copied items: a tree when one is a folder, else the
// files (unreadable ones skipped); when none could be read, the picture copied
// with them as an image. Nothing when it cannot be made or breaks a limit.
std::optional<Bytes> payload(const std::vector<std::filesystem::path>& items, const std::optional<Bytes>& picture);

// The whole file, or nothing.
std::optional<Bytes> readWhole(const std::filesystem::path& file);

}  // namespace ostrel::CopiedFiles
