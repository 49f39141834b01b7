// Hostile payloads: trees built by hand (not through our encoder) that try to
// leave the new folder or to meet themselves are refused whole, and the
// writer itself puts nothing outside its folder whatever it is asked.

#include <gtest/gtest.h>

#include "Platform/Desktop/PasteboardFiles.hpp"
#include "Vorlane/Clipboard/MacClipboard.hpp"
#include "tests/support/ClipboardLooks.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <set>

namespace {

using platform::Bytes;
using platform::ReceivedFolder;
namespace fs = std::filesystem;

// Everything below `root`, links not followed.
std::set<std::string> listing(const fs::path& root) {
    std::set<std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        all.insert(fs::relative(it->path(), root).string());
    return all;
}

struct RawEntry {
    std::uint8_t kind;  // 0 file, 1 folder, 2 link
    std::string path;
    std::string content;
};

void put16(Bytes& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& out, std::size_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A tree payload laid out byte by byte, as a hostile peer would send it.
Bytes rawTree(const std::vector<RawEntry>& entries) {
    Bytes out = {3};
    put32(out, entries.size());
    for (const auto& e : entries) {
        out.push_back(e.kind);
        out.push_back(0);
        put16(out, e.path.size());
        out.insert(out.end(), e.path.begin(), e.path.end());
        put32(out, e.content.size());
        out.insert(out.end(), e.content.begin(), e.content.end());
    }
    return out;
}

TEST(HostilePayload, TreesThatLeaveOrMeetThemselvesAreRefused) {
    tessary_test::ScratchFolder folder;
    const auto shared = folder / "shared";
    fs::create_directories(folder / "outside");
    tessary_test::writeText(folder / "outside" / "keep", "mine");
    auto board = platform::MemoryPasteboard::named("hostile");
    tessary_test::ClipboardLooks looks;
    vorlane::MacClipboard clipboard(board, shared, looks.measuring());

    // A harmless tree first, so that the folder it made must survive the rest.
    ASSERT_TRUE(clipboard.apply(rawTree({{1, "ok", ""}, {0, "ok/a", "a"}})));
    const auto before = listing(folder.path());
    const auto count = board->changeCount();

    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
    } cases[] = {
        {"dot-dot", {{1, "a", ""}, {0, "a/../../escaped", "x"}}},
        {"dot-dot at the top", {{0, "../escaped", "x"}}},
        {"absolute path", {{0, "/tmp/escaped", "x"}}},
        {"absolute folder", {{1, "/tmp", ""}, {0, "/tmp/escaped", "x"}}},
        {"link out of the folder", {{1, "a", ""}, {2, "a/out", "../../outside"}}},
        {"absolute link", {{1, "a", ""}, {2, "a/out", "/etc"}}},
        {"link at the top", {{2, "out", "."}}},
        {"write through a link", {{1, "a", ""}, {2, "a/l", "."}, {0, "a/l/x", "x"}}},
        {"link through a link", {{1, "a", ""}, {1, "a/b", ""}, {2, "a/b/up", ".."}, {2, "a/b/l", "up/../../x"}}},
        {"names equal but for case", {{1, "a", ""}, {0, "a/Readme", "1"}, {0, "a/README", "2"}}},
        {"names equal after normalisation", {{1, "a", ""}, {0, "a/caf\xc3\xa9", "1"}, {0, "a/cafe\xcc\x81", "2"}}},
        {"the same path twice", {{1, "a", ""}, {0, "a/x", "1"}, {1, "a/x", ""}}},
        {"file before its folder", {{0, "a/x", "1"}, {1, "a", ""}}},
        {"empty component", {{1, "a", ""}, {0, "a//x", "1"}}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(clipboard.apply(rawTree(c.entries))) << c.name;
        EXPECT_EQ(listing(folder.path()), before) << c.name << ": something changed on disk";
    }
    EXPECT_EQ(board->changeCount(), count) << "the pasteboard is left alone";
    EXPECT_EQ(tessary_test::readText(folder / "outside" / "keep"), "mine");
}

TEST(HostilePayload, TheWriterStaysInsideItsFolder) {
    tessary_test::ScratchFolder folder;
    fs::create_directories(folder / "outside");
    auto made = ReceivedFolder::create(folder / "new");
    ASSERT_TRUE(made);
    // A link already inside (as a link made by an earlier entry would be).
    fs::create_symlink(folder / "outside", folder / "new" / "door");
    const auto before = listing(folder / "outside");

    using Item = ReceivedFolder::Item;
    const Bytes data = {'x'};
    const Item refused[] = {
        {{"..", "escaped"}, Item::Kind::file, data, false, {}},
        {{"door", "escaped"}, Item::Kind::file, data, false, {}},
        {{"door", "sub"}, Item::Kind::folder, {}, false, {}},
        {{"door"}, Item::Kind::file, data, false, {}},
        {{"/tmp/escaped"}, Item::Kind::file, data, false, {}},
        {{""}, Item::Kind::file, data, false, {}},
        {{"."}, Item::Kind::folder, {}, false, {}},
    };
    for (const auto& item : refused) EXPECT_FALSE(made->write(item)) << item.path.front();
    EXPECT_EQ(listing(folder / "outside"), before);

    // Links are made last: a file meant to go through a link made in the
    // same batch finds no folder there.
    const auto results = made->writeAll({
        {{"l"}, Item::Kind::link, {}, false, (folder / "outside").string()},
        {{"l", "x"}, Item::Kind::file, data, false, {}},
        {{"kept"}, Item::Kind::file, data, false, {}},
    });
    EXPECT_EQ(results, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(listing(folder / "outside"), before);
    EXPECT_FALSE(ReceivedFolder::create(folder / "new")) << "an existing folder is never taken over";
}

}  // namespace
