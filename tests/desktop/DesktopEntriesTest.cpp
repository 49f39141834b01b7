// XDG desktop entries: the Exec line's quoting and field codes, which copy of
// an entry wins, which entries are apps, and icons from the icon theme.

#include "Platform/Desktop/DesktopEntries.hpp"
#include "Platform/Codec/Image.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace DesktopEntries = platform::DesktopEntries;
using Words = std::optional<std::vector<std::string>>;

// Checks desktop entries at two levels. A table of Exec strings goes through the parser alone,
// while the fixture gives each folder test a user folder and a system folder and names them in the
// XDG variables. Those tests write entries or icons there first and look them up afterwards, so
// results depend on what the test itself put on disk.
TEST(DesktopEntries, ExecLinesAreSplitWithoutAShellAndLoseTheirFieldCodes) {
    const struct {
        const char* exec;
        // No value means the whole line is refused, which also covers a line with no program left,
        // such as "%U" alone. A code inside a longer word only drops out of it: "--name=%c" stays
        // as "--name=".
        Words words;
    } cases[] = {
        {"editor %U", Words{{"editor"}}},
        {"editor --new-window %f --name=%c", Words{{"editor", "--new-window", "--name="}}},
        {"\"/opt/My Apps/run\" -x", Words{{"/opt/My Apps/run", "-x"}}},
        {"sh -c \"echo \\\"\\$HOME\\\" \\\\ \\`x\\`\"", Words{{"sh", "-c", "echo \"$HOME\" \\ `x`"}}},
        {"run 100%% done", Words{{"run", "100%", "done"}}},
        {"  spaced   out  ", Words{{"spaced", "out"}}},
        {"run; rm -rf ~", Words{{"run;", "rm", "-rf", "~"}}},  // no shell: just words
        {"\"unterminated", std::nullopt},
        {"\"bad \\q escape\"", std::nullopt},
        {"trailing %", std::nullopt},
        {"%U", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntries::parseExec(c.exec), c.words) << c.exec;
}

class DesktopEntriesFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument, 1, replaces a value already set, so the data folders of the person
        // running the tests play no part.
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        // The order of this list is the precedence: "one" is searched before "two".
        setenv("XDG_DATA_DIRS", ((system_ / "one").string() + ":" + (system_ / "two").string()).c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so values left here would reach later
        // tests.
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
    }
    // Folders come first because a file stream does not create them. The temporary stream closes
    // at the end of its statement, so the text is on disk when this returns.
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // Extra keys land in the same group and must end with their own newline.
    static std::string app(const std::string& name, const std::string& extra = "") {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name + "\n" + extra;
    }
    tessary_test::ScratchFolder home_, system_;
};

TEST_F(DesktopEntriesFolders, TheFirstFolderWithAnIDWinsAndHiddenOrNonAppEntriesAreLeftOut) {
    write(home_ / "data/applications/editor.desktop", app("My Editor"));
    write(system_ / "one/applications/editor.desktop", app("Editor"));
    // The hidden copy in "one" must also mask the visible one in "two", not let it through.
    write(system_ / "one/applications/gone.desktop", app("Gone", "Hidden=true\n"));
    write(system_ / "two/applications/gone.desktop", app("Gone Too"));
    write(system_ / "two/applications/org/example/tool.desktop", app("Tool", "StartupWMClass=ToolWin\n"));
    write(system_ / "two/applications/quiet.desktop", app("Quiet", "NoDisplay=true\n"));
    write(system_ / "two/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Web\nURL=x\n");
    write(system_ / "two/applications/notes.txt", app("Not an entry"));
    // Keys before the right group must not count, so the name is not X. The file holds \s, which
    // reads as a space.
    write(system_ / "two/applications/other-group.desktop", "[Other]\nType=Application\nName=X\n[Desktop Entry]\nType=Application\nName=Real\\sName\n");

    std::vector<std::string> found;
    for (const auto& e : DesktopEntries::all()) found.push_back(e.id + "=" + e.name + (e.noDisplay ? " (hidden from lists)" : ""));
    // Order is compared too. It follows the ID: by name, Quiet would come before Tool.
    EXPECT_EQ(found, (std::vector<std::string>{"editor.desktop=My Editor", "org-example-tool.desktop=Tool",
                                               "other-group.desktop=Real Name", "quiet.desktop=Quiet (hidden from lists)"}));
}

TEST_F(DesktopEntriesFolders, IconsComeFromTheThemeAtTheSizeNearestAbove) {
    // The same 16-pixel image goes into all three size folders, so the choice can only come from
    // the folder names.
    platform::BgraImage square{16, 16, platform::Bytes(16 * 16 * 4, 0x80)};
    const auto png = platform::image::encodePng(square);
    ASSERT_TRUE(png);
    for (const auto& size : {"16x16", "48x48", "128x128"}) {
        const auto file = system_ / "one/icons/hicolor" / size / "apps/editor.png";
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<long>(png->size()));
    }
    write(system_ / "two/pixmaps/old.png", std::string(png->begin(), png->end()));
    // For 64, the 48 folder is too small and 128 is the nearest above. For 512 nothing is large
    // enough, so the largest wins.
    EXPECT_EQ(DesktopEntries::findIcon("editor", 64), system_ / "one/icons/hicolor/128x128/apps/editor.png");
    EXPECT_EQ(DesktopEntries::findIcon("editor", 48), system_ / "one/icons/hicolor/48x48/apps/editor.png");
    EXPECT_EQ(DesktopEntries::findIcon("editor", 512), system_ / "one/icons/hicolor/128x128/apps/editor.png");
    EXPECT_EQ(DesktopEntries::findIcon("old", 64), system_ / "two/pixmaps/old.png");
    // An absolute path is returned as it stands, without a theme lookup.
    EXPECT_EQ(DesktopEntries::findIcon((system_ / "two/pixmaps/old.png").string(), 64), system_ / "two/pixmaps/old.png");
    EXPECT_EQ(DesktopEntries::findIcon("missing", 64), std::nullopt);
}

}  // namespace
