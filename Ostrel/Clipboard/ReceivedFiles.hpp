#pragma once

// Received files and trees written into a new folder of our own (see
// platform::ReceivedFolder for why nothing can land outside it).

#include "Ostrel/Clipboard/ClipboardPayload.hpp"
#include "Platform/Desktop/PasteboardFiles.hpp"

#include <filesystem>
#include <vector>

namespace ostrel::ReceivedFiles {

// Each file under its name; one whose name is there already is skipped. The
// files written, in order.
std::vector<std::filesystem::path> write(platform::ReceivedFolder& folder, const ClipboardPayload::Files& files);
// Every entry that can be made, links last; the top-level items made, in the
// tree's order.
std::vector<std::filesystem::path> write(platform::ReceivedFolder& folder, const ClipboardPayload::Tree& tree);

}  // namespace ostrel::ReceivedFiles
