#include "Ostrel/Clipboard/ReceivedFiles.hpp"

namespace ostrel::ReceivedFiles {

using Item = platform::ReceivedFolder::Item;

std::vector<std::filesystem::path> write(platform::ReceivedFolder& folder, const ClipboardPayload::Files& files) {
    std::vector<std::filesystem::path> written;
    for (const auto& file : files.files) {
        if (!ClipboardPayload::isSafe(file.name)) continue;
        if (folder.write(Item{{file.name}, Item::Kind::file, file.data, false, {}}))
            written.push_back(folder.path() / file.name);
    }
    return written;
}

std::vector<std::filesystem::path> write(platform::ReceivedFolder& folder, const ClipboardPayload::Tree& tree) {
    std::vector<Item> items;
    items.reserve(tree.entries.size());
    for (const auto& entry : tree.entries) {
        Item item;
        item.path = entry.path;
        if (const auto* file = std::get_if<ClipboardPayload::Entry::File>(&entry.kind)) {
            item.kind = Item::Kind::file;
            item.data = file->data;
            item.isExecutable = file->isExecutable;
        } else if (const auto* link = std::get_if<ClipboardPayload::Entry::Link>(&entry.kind)) {
            item.kind = Item::Kind::link;
            item.target = link->target;
        } else {
            item.kind = Item::Kind::folder;
        }
        items.push_back(std::move(item));
    }
    const auto made = folder.writeAll(items);
    std::vector<std::filesystem::path> topLevel;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (made[i] && items[i].path.size() == 1) topLevel.push_back(folder.path() / items[i].path.front());
    return topLevel;
}

}  // namespace ostrel::ReceivedFiles
