// The real host inside a GNOME session on Wayland shares the desktop's
// clipboard with the scripted client, wl-copy and wl-paste standing for the
// desktop's apps: a picture file from the client is pasted as the file and
// as the picture; a text, a file list and a picture copied in the desktop
// reach the client; a keyboard-use client's text is pasted there too.

#include "Platform/Codec/Crypto.hpp"
#include "Platform/Desktop/Pasteboard.hpp"
#include "tests/support/GnomeHost.hpp"
#include "tests/support/Pictures.hpp"
#include "tests/support/ScratchFolder.hpp"
#include "tests/support/WaitUntil.hpp"
#include "tests/support/WlClipboard.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tessary_test {
namespace {

using namespace std::chrono_literals;
using platform::Bytes;
namespace fs = std::filesystem;

Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first file below `folder` named `name`, once there.
std::optional<fs::path> arrived(const fs::path& folder, const std::string& prefix, const std::string& name = {}) {
    std::error_code error;
    if (!fs::exists(folder, error)) return std::nullopt;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        const auto& path = entry.path();
        if (!entry.is_regular_file()) continue;
        const auto relative = path.lexically_relative(folder).string();
        if (relative.starts_with(prefix) && (name.empty() || path.filename() == name)) return path;
    }
    return std::nullopt;
}

TEST(GnomeClipboardEndToEnd, TheDesktopsClipboardCrossesBothWays) {
    if (const auto missing = GnomeSession::missingProgram()) GTEST_SKIP() << "no " << *missing;
    if (!haveWlClipboard()) GTEST_SKIP() << "no wl-clipboard";
    GnomeSession session;
    ASSERT_EQ(session.error(), "");

    GnomeHost gnome(session);
    ASSERT_EQ(gnome.error(), "");
    auto& host = gnome.process();
    const auto& folder = gnome.folder();
    const auto out = folder / "out";
    // What the host said so far and what the client wrote, for a failure's message.
    const auto said = [&] {
        host.waitForOutput("(nothing more)", 0.5);
        std::string all = host.output();
        all.append("the client wrote:");
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(out, error))
            all.append(" ").append(entry.path().lexically_relative(out).string());
        all.append("\n");
        return all;
    };

    const platform::pasteboard_image::Rgba noise{300, 200, platform::crypto::randomBytes(300 * 200 * 4)};
    const Bytes sent = *platform::pasteboard_image::encodePng(noise);
    {
        std::ofstream(folder / "sent.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(sent.data()), static_cast<long>(sent.size()));
    }
    auto client = gnome.client({"--size", "640x360", "--fps", "10", "--link", gnome.link(), "--seconds", "30",
                                "--clipboard-send-file", (folder / "sent.png").string(), "--clipboard-out", out.string()});
    ASSERT_TRUE(host.waitForOutput("clipboard: received a file from the client", 40)) << said() << client->output();

    // The desktop's apps paste the client's file, and its picture.
    std::optional<Bytes> pasted;
    ASSERT_TRUE(waitUntil([&] { return (pasted = wlPaste(session, "image/png")) && *pasted == sent; }, 10000ms))
        << said();
    const auto listed = wlPaste(session, "text/uri-list");
    ASSERT_TRUE(listed);
    const auto files = platform::parseFileURIList(std::string(listed->begin(), listed->end()));
    ASSERT_TRUE(files && files->size() == 1) << std::string(listed->begin(), listed->end());
    EXPECT_EQ(files->front().filename(), "sent.png");
    EXPECT_TRUE(readAll(files->front()) == sent);

    // And what the desktop's apps copy reaches the client, one after another.
    std::vector<std::unique_ptr<WlCopy>> copies;
    copies.push_back(std::make_unique<WlCopy>(session, bytesOf("copied in the desktop"), "text/plain;charset=utf-8"));
    ASSERT_TRUE(waitUntil([&] { return arrived(out, "text-", "text-1.txt") && readText(out / "text-1.txt") == "copied in the desktop"; },
                          15000ms))
        << said() << client->output();

    writeText(folder / "report.txt", "a report");
    copies.push_back(std::make_unique<WlCopy>(session, bytesOf(platform::fileURIList({folder / "report.txt"})),
                                              "text/uri-list"));
    std::optional<fs::path> report;
    // Each waits for the whole file: the client writes it in place.
    ASSERT_TRUE(waitUntil([&] { return (report = arrived(out, "payload-", "report.txt")) && readText(*report) == "a report"; },
                          15000ms))
        << said() << client->output();

    const Bytes picture = pngOf(64, 48, 90);
    copies.push_back(std::make_unique<WlCopy>(session, picture, "image/png"));
    std::optional<fs::path> image;
    ASSERT_TRUE(waitUntil([&] { return (image = arrived(out, "image-")) && readAll(*image) == picture; }, 15000ms))
        << said() << client->output();

    // Keyboard use shares it too: its screens are the desktop's.
    auto keyboard = gnome.client({"--display", "2", "--seconds", "8", "--clipboard-send", "typed on the phone"});
    EXPECT_TRUE(waitUntil([&] { return wlPaste(session, "text/plain;charset=utf-8") == bytesOf("typed on the phone"); },
                          15000ms))
        << said() << keyboard->output();

    host.sendSignal(SIGTERM);
    EXPECT_EQ(host.wait(10), 0);
}

}  // namespace
}  // namespace tessary_test
