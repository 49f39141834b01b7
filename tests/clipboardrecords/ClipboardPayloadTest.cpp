/*
 * Pins the byte layout, the limits and the safety rules of ClipboardPayload through its encode,
 * decode and isSafe. Small helpers turn slash-separated text into tree entries, and the tests
 * either compare exact bytes, round-trip a payload, or expect a refusal, which shows as an empty
 * result. Hand-written bytes go straight to decode where a test needs input that breaks the
 * format. The tree table runs the same entries through isSafe and encode, so a rule changed in
 * just one of them fails here.
 */
#include "Ostrel/Clipboard/Blob.hpp"
#include "Ostrel/Clipboard/ClipboardPayload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

using P = ClipboardPayload;
using Entry = P::Entry;

// Empty components are kept: "A//x" gives "A", "", "x" and "" gives one empty component. The tree
// cases rely on this to hand bad paths to the payload unchanged. On the last piece slash is npos,
// so the count passed to substr is huge and is clamped to the end of the string.
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        out.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) return out;
        start = slash + 1;
    }
}

Entry folder(const std::string& path) { return {split(path), Entry::Folder{}}; }
// The one-byte default content is for cases where just the path matters; pass {} for an empty
// file.
Entry file(const std::string& path, Bytes data = {1}, bool executable = false) {
    return {split(path), Entry::File{std::move(data), executable}};
}
// The target stays raw text and is not split, so "./x", "/etc/passwd" or a NUL reach the check as
// written.
Entry link(const std::string& path, const std::string& target) { return {split(path), Entry::Link{target}}; }

// Checks nothing itself, so unsafe entries get as far as encode, which has to refuse them.
P tree(std::vector<Entry> entries) { return P{P::Tree{std::move(entries)}}; }

TEST(ClipboardPayload, TreeHasItsExactLayout) {
    const auto bytes = tree({folder("A"), file("A/run", {7, 8}, true), link("A/l", "run")}).encode();
    // A record is kind, flag, two-byte path length, path, four-byte content length, content, with
    // the high byte first. The paths are written in full: "A/run" has length 0, 5, followed by
    // flag-dependent content of length 0, 0, 0, 2. A link carries its target where a file has its
    // data.
    const Bytes expected{3, 0, 0, 0, 3,                                    // tag, count
                         1, 0, 0, 1, 'A', 0, 0, 0, 0,                      // folder
                         0, 1, 0, 5, 'A', '/', 'r', 'u', 'n', 0, 0, 0, 2, 7, 8,  // executable file
                         2, 0, 0, 3, 'A', '/', 'l', 0, 0, 0, 3, 'r', 'u', 'n'};  // link
    EXPECT_EQ(bytes, expected);
}

TEST(ClipboardPayload, ImageAndFilesHaveTheirExactLayout) {
    EXPECT_EQ((P{P::Image{{0x89, 0x50}, "hi"}}.encode()), (Bytes{1, 0, 0, 0, 2, 'h', 'i', 0x89, 0x50}));
    // An empty text and no text give the same bytes, a text length of zero, so the difference is
    // lost on the wire. Decoding settles on no text.
    EXPECT_EQ((P{P::Image{{0x89}, ""}}.encode()), (Bytes{1, 0, 0, 0, 0, 0x89}));
    EXPECT_EQ((P{P::Image{{0x89}, std::nullopt}}.encode()), (Bytes{1, 0, 0, 0, 0, 0x89}));
    EXPECT_EQ(P::decode(Bytes{1, 0, 0, 0, 0, 0x89}), (P{P::Image{{0x89}, std::nullopt}}));
    // The file count takes two bytes here, while a tree uses four. The second file shows that
    // empty content still writes its four length bytes.
    EXPECT_EQ((P{P::Files{{{"a", {5}}, {"b", {}}}}}.encode()),
              (Bytes{2, 0, 2, 0, 1, 'a', 0, 0, 0, 1, 5, 0, 1, 'b', 0, 0, 0, 0}));
}

// Files and trees end exactly after their last record, so every cut and every
// added byte must be noticed. (An image's PNG runs to the end, so only cuts into
// its header and text can be.)
TEST(ClipboardPayload, EveryPrefixAndExtensionOfAFixtureIsRefused) {
    const P fixtures[] = {
        P{P::Files{{{"notes.txt", {1, 2, 3}}, {"r\xC3\xA9sum\xC3\xA9.pdf", Bytes(40, 9)}, {"empty", {}}}}},
        tree({folder("Project"), folder("Project/src"), file("Project/src/main.c", {'x', 'y'}),
              file("Project/run.sh", {'#', '!'}, true), link("Project/src/up", ".."), folder("Project/empty"),
              file("top.txt", {})}),
    };
    for (const auto& fixture : fixtures) {
        const auto bytes = fixture.encode();
        ASSERT_TRUE(bytes);
        // The whole payload must decode first; otherwise the refusals below could come from a bad
        // fixture and not from the cut.
        ASSERT_EQ(P::decode(*bytes), fixture);
        // Starts with empty input and stops one byte short of the full payload. Both fixtures end
        // in an empty file, so the last cuts fall inside a length field.
        for (std::size_t cut = 0; cut < bytes->size(); ++cut) {
            EXPECT_FALSE(P::decode(ByteView(*bytes).first(cut))) << "prefix of " << cut;
        }
        for (const std::uint8_t extra : {0x00, 0x01, 0xFF}) {
            Bytes longer = *bytes;
            longer.push_back(extra);
            EXPECT_FALSE(P::decode(longer)) << "extended by " << int(extra);
        }
    }
    // Encoded size is 1 + 4 + 7 + 1 = 13 bytes. The longest cut, 12, keeps the header and the full
    // caption but no image byte, and is refused too because an image may not be empty.
    const auto image = *P{P::Image{{0x89}, "caption"}}.encode();
    for (std::size_t cut = 0; cut < image.size(); ++cut) EXPECT_FALSE(P::decode(ByteView(image).first(cut))) << cut;
}

// One row of the tree table: safe is the expected answer and name labels a failure.
struct SafetyCase {
    const char* name;
    std::vector<Entry> entries;
    bool safe;
};

TEST(ClipboardPayload, TreeSafety) {
    // Forty components "d" joined by slashes, 1 + 39 * 2 = 79 characters.
    const std::string deep = [] {
        std::string p = "d";
        for (int i = 1; i < 40; ++i) p += "/d";
        return p;
    }();
    // Dropping the last "/d" leaves 77 characters, or 39 components.
    const std::string deepParent = deep.substr(0, deep.size() - 2);
    std::vector<Entry> deepFolders;
    // Prefixes of length 1, 3, 5 up to 77 end on a component, so this lists the 39 parent folders
    // from the top down, as the parent-first rule demands.
    for (std::size_t end = 1; end <= deepParent.size(); end += 2) deepFolders.push_back(folder(deepParent.substr(0, end)));
    auto depth40 = deepFolders;
    depth40.push_back(file(deep));
    // Folder 40 is still within the limit, so the file at depth 41 is the one entry that breaks
    // it.
    auto depth41 = deepFolders;
    depth41.push_back(folder(deep));
    depth41.push_back(file(deep + "/d"));

    // Targets are resolved from the folder holding the link: "../x" in A/B lands in A, but in A it
    // leaves the copied folder. Passing through a link or a file is refused, while ending on a
    // link is fine. A parent must come before its children, yet a link may pass through a folder
    // listed later. Names are compared without regard to case or to how an accent is composed.
    const SafetyCase cases[] = {
        {"empty tree", {}, false},
        {"file before its folder", {file("A/x"), folder("A")}, false},
        {"folder before its file", {folder("A"), file("A/x")}, true},
        {"parent is a file", {file("A"), file("A/x")}, false},
        {"same path twice", {folder("A"), file("A")}, false},
        {"top-level link", {link("l", "x")}, false},
        {"link to a sibling", {folder("A"), link("A/l", "x")}, true},
        {"link to ./sibling", {folder("A"), link("A/l", "./x")}, true},
        {"link to ../name from depth 1", {folder("A"), link("A/l", "../x")}, false},
        {"one .. from depth 2", {folder("A"), folder("A/B"), link("A/B/l", "../x")}, true},
        {"two .. from depth 2", {folder("A"), folder("A/B"), link("A/B/l", "../../x")}, false},
        {"name, .., name from depth 1", {folder("A"), link("A/l", "x/../y")}, true},
        {"absolute target", {folder("A"), link("A/l", "/etc/passwd")}, false},
        {"empty target", {folder("A"), link("A/l", "")}, false},
        {"target of 1024 bytes", {folder("A"), link("A/l", std::string(1024, 'x'))}, true},
        {"target of 1025 bytes", {folder("A"), link("A/l", std::string(1025, 'x'))}, false},
        {"target with NUL", {folder("A"), link("A/l", std::string("x\0y", 3))}, false},
        {"depth 40", depth40, true},
        {"depth 41", depth41, false},
        {"component ..", {folder("A"), file("A/..")}, false},
        {"component .", {folder("A"), file("A/.")}, false},
        {"empty component", {folder("A"), file("A//x")}, false},
        {"component of 256 bytes", {file(std::string(256, 'n'))}, false},
        {"component of 255 bytes", {file(std::string(255, 'n'))}, true},
        // Through another link: up points back at A, so B/up/../.. is the
        // received folder's parent although the text never climbs above A.
        {"link through a link", {folder("A"), folder("A/B"), link("A/B/up", ".."), link("A/esc", "B/up/../../x")}, false},
        {"link through a link listed later",
         {folder("A"), link("A/esc", "B/up/../../x"), folder("A/B"), link("A/B/up", "..")}, false},
        {"link through a link in another case",
         {folder("A"), folder("A/B"), link("A/B/up", ".."), link("A/esc", "B/UP/../../x")}, false},
        {"link through a file", {folder("A"), file("A/f"), link("A/l", "f/../x")}, false},
        {"link through a folder listed later", {folder("A"), link("A/l", "B/x"), folder("A/B")}, true},
        {"link to a link", {folder("A"), link("A/a", "b"), link("A/b", "x")}, true},
        {"paths equal but for case", {folder("A"), file("A/x"), file("A/X")}, false},
        {"top-level items equal but for case", {file("read.me"), file("READ.ME")}, false},
        {"paths equal but for normalisation", {file("caf\xC3\xA9"), file("cafe\xCC\x81")}, false},
        {"folder and link equal but for case", {folder("A"), link("A/Sub", "."), folder("A/sub")}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P::isSafe(c.entries), c.safe) << c.name;
        // The encoder and the decoder hold to the same rule.
        if (!c.entries.empty()) {
            EXPECT_EQ(tree(c.entries).encode().has_value(), c.safe) << c.name;
        }
    }
}

TEST(ClipboardPayload, FileNames) {
    // The explicit length 3 matters: without it the string would end at the NUL and become "a", a
    // safe name.
    const std::pair<std::string, bool> cases[] = {
        {"a", true}, {std::string(255, 'n'), true}, {"", false}, {std::string(256, 'n'), false}, {".", false},
        {"..", false}, {"...", true}, {"a/b", false}, {std::string("a\0b", 3), false}, {"\xFF", false},
        {".hidden", true},
    };
    for (const auto& [name, safe] : cases) {
        // The string_view picks the isSafe for a single name, apart from the one that takes tree
        // entries.
        EXPECT_EQ(P::isSafe(std::string_view(name)), safe) << name;
        EXPECT_EQ((P{P::Files{{{name, {1}}}}}.encode().has_value()), safe) << name;
    }
}

TEST(ClipboardPayload, LimitsAtTheirEdges) {
    EXPECT_TRUE((P{P::Image{{1}, std::string(200'000, 't')}}.encode()));
    EXPECT_FALSE((P{P::Image{{1}, std::string(200'001, 't')}}.encode()));
    EXPECT_FALSE((P{P::Image{{}, "t"}}.encode()));
    // 0xC3 opens a two-byte UTF-8 sequence, and nothing follows it.
    EXPECT_FALSE((P{P::Image{{1}, "\xC3"}}.encode()));

    std::vector<P::File> files;
    // The names f0 to f499 differ, so the count is the only limit in play.
    for (int i = 0; i < 500; ++i) files.push_back({std::string("f").append(std::to_string(i)), {}});
    const auto five = P{P::Files{files}}.encode();
    ASSERT_TRUE(five);
    EXPECT_EQ(P::decode(*five), (P{P::Files{files}}));
    files.push_back({"one more", {}});
    EXPECT_FALSE((P{P::Files{files}}.encode()));
    EXPECT_FALSE((P{P::Files{}}.encode()));
    // The header says 501 or 0: refused before any record is read.
    EXPECT_FALSE(P::decode(Bytes{2, 0x01, 0xF5}));
    EXPECT_FALSE(P::decode(Bytes{2, 0, 0}));
    // A file of the largest size leaves no room for the payload's own header.
    EXPECT_FALSE((P{P::Files{{{"big", Bytes(Blob::maxBytes)}}}}.encode()));

    std::vector<Entry> entries{folder("A")};
    // The folder and 4999 files make exactly 5000 entries, the most a tree may hold; the file
    // added further down is number 5001.
    for (int i = 1; i < 5000; ++i) entries.push_back(file(std::string("A/").append(std::to_string(i)), {}));
    EXPECT_TRUE(P::isSafe(entries));
    const auto encoded = tree(entries).encode();
    ASSERT_TRUE(encoded);
    EXPECT_TRUE(P::decode(*encoded));
    entries.push_back(file("A/5000", {}));
    EXPECT_FALSE(P::isSafe(entries));
    EXPECT_FALSE(P::decode(Bytes{3, 0, 0, 0x13, 0x89}));  // 5001 entries announced
    EXPECT_FALSE(P::decode(Bytes{3, 0, 0, 0, 0}));
}

TEST(ClipboardPayload, TreeRecordsAreReadStrictly) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Apart from the fault named, the records are kept well formed. The link cases list folder A
    // first, since a top-level link would be refused anyway. In the long text case 0x00030D41 is
    // 200001, one over the limit.
    const Case cases[] = {
        {"folder with content", {3, 0, 0, 0, 1, 1, 0, 0, 1, 'A', 0, 0, 0, 1, 'x'}},
        {"folder with flag 1", {3, 0, 0, 0, 1, 1, 1, 0, 1, 'A', 0, 0, 0, 0}},
        {"link with flag 1", {3, 0, 0, 0, 2, 1, 0, 0, 1, 'A', 0, 0, 0, 0, 2, 1, 0, 3, 'A', '/', 'l', 0, 0, 0, 1, 'x'}},
        {"file with flag 2", {3, 0, 0, 0, 1, 0, 2, 0, 1, 'A', 0, 0, 0, 0}},
        {"unknown entry kind", {3, 0, 0, 0, 1, 3, 0, 0, 1, 'A', 0, 0, 0, 0}},
        {"trailing slash", {3, 0, 0, 0, 1, 1, 0, 0, 2, 'A', '/', 0, 0, 0, 0}},
        {"double slash", {3, 0, 0, 0, 2, 1, 0, 0, 1, 'A', 0, 0, 0, 0, 0, 0, 0, 4, 'A', '/', '/', 'x', 0, 0, 0, 0}},
        {"path not UTF-8", {3, 0, 0, 0, 1, 0, 0, 0, 1, 0xFF, 0, 0, 0, 0}},
        {"link target not UTF-8", {3, 0, 0, 0, 2, 1, 0, 0, 1, 'A', 0, 0, 0, 0, 2, 0, 0, 3, 'A', '/', 'l', 0, 0, 0, 1, 0xFF}},
        {"unknown payload tag", {4, 0}},
        {"image text not UTF-8", {1, 0, 0, 0, 1, 0xFF, 0x89}},
        {"image text over 200000", {1, 0, 0x03, 0x0D, 0x41, 'x'}},
        {"files name not UTF-8", {2, 0, 1, 0, 1, 0xFF, 0, 0, 0, 0}},
        {"files name ..", {2, 0, 1, 0, 2, '.', '.', 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_FALSE(P::decode(c.bytes)) << c.name;
    // Differs from the "file with flag 2" case in the flag byte alone, which shows that the flag
    // caused that refusal.
    EXPECT_TRUE(P::decode(Bytes{3, 0, 0, 0, 1, 0, 1, 0, 1, 'A', 0, 0, 0, 0}));  // an empty executable file
}

}  // namespace
}  // namespace ostrel
