#include "Ostrel/Clipboard/CopiedFiles.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ostrel::ClipboardPayload;

std::vector<std::string> pathsOf(const std::vector<ClipboardPayload::Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        std::string joined;
        for (const auto& component : entry.path) joined += (joined.empty() ? "" : "/") + component;
        out.push_back(joined);
    }
    return out;
}

// A copied folder holding links: one that stays inside goes along as a link;
// one that leaves the folder is left out, and the rest of the copy still goes.
TEST(CopiedFiles, ALinkOutOfTheCopiedFolderIsLeftOutAndTheRestGoes) {
    tessary_test::ScratchFolder folder;
    const auto mine = folder / "mine";
    fs::create_directories(mine / "inner");
    tessary_test::writeText(mine / "a.txt", "a");
    tessary_test::writeText(folder / "secret", "not to be sent");
    fs::create_symlink("../a.txt", mine / "inner" / "back");
    fs::create_symlink("../secret", mine / "out");
    fs::create_symlink("/etc/passwd", mine / "absolute");

    const auto entries = ostrel::CopiedFiles::tree({mine});
    ASSERT_TRUE(entries);
    EXPECT_EQ(pathsOf(*entries), (std::vector<std::string>{"mine", "mine/a.txt", "mine/inner", "mine/inner/back"}));
    const auto* link = std::get_if<ClipboardPayload::Entry::Link>(&entries->back().kind);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->target, "../a.txt");
}

}  // namespace
