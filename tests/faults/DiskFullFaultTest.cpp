// The real host receiving a folder from its client while the folder that
// received copies go to is full: a small tmpfs of the test's own, mounted
// for the test (it needs the right to mount). The copy is refused with a
// line, nothing written in part is left or offered, the host lives, and a
// copy that fits is taken afterwards.

#include "tests/faults/Occurrences.hpp"
#include "tests/support/FreePort.hpp"
#include "tests/support/HostProcess.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tessary_test::HostProcess;

// A size-limited tmpfs at `where` while it lives.
class SmallDisk {
public:
    SmallDisk(const fs::path& where, const std::string& size) : where_(where) {
        fs::create_directories(where);
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

std::vector<fs::path> filesUnder(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (!it->is_directory()) found.push_back(it->path());
    return found;
}

TEST(DiskFullFault, ACopyTheDiskCannotHoldIsRefusedAndNothingOfItIsLeft) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
    tessary_test::ScratchFolder folder;
    SmallDisk disk(folder / "cache", "64k");
    if (!disk.mounted()) GTEST_SKIP() << "this user may not mount a tmpfs";
    const auto registry = folder / "displays";
    fs::create_directories(registry);
    const auto home = folder / "home";
    // Two files: the first fits, the second does not.
    const auto sent = folder / "sent" / "project";
    fs::create_directories(sent);
    std::ofstream(sent / "a-small.txt") << "small";
    std::ofstream(sent / "b-large.bin") << std::string(300'000, 'x');
    const auto fits = folder / "sent" / "fits.txt";
    std::ofstream(fits) << "this one fits";

    const std::string port = tessary_test::freeUdpPort();
    const std::map<std::string, std::string> environment = {{"TESSARY_DISPLAY_REGISTRY", registry.string()},
                                                            {"XDG_CACHE_HOME", (folder / "cache").string()}};
    HostProcess host({"--store-dir", (folder / "store").string(), "--port", port}, home, environment);
    ASSERT_TRUE(host.waitForOutput("listening on UDP " + port, 20)) << host.output();
    std::string said;
    const auto link = tessary_test::pairingLink(folder / "store", home, &said);
    ASSERT_TRUE(link) << said;
    const auto client = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", port, "--keys", (folder / "keys").string(),
                                              "--size", "640x360", "--fps", "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<HostProcess>(arguments, home, environment,
                                             tessary_test::hostExecutable().parent_path() / "tessary-test-client");
    };

    auto copier = client({"--link", *link, "--seconds", "8", "--clipboard-send-file", sent.string()});
    EXPECT_TRUE(host.waitForOutput("from the client could not be read", 30)) << host.output();
    EXPECT_EQ(copier->wait(30), 0) << copier->output();
    EXPECT_EQ(tessary_test::occurrences(host.output(), "clipboard: received"), 0) << host.output();
    EXPECT_EQ(filesUnder(folder / "cache" / "Tessary"), std::vector<fs::path>{}) << "written in part and left";

    auto second = client({"--seconds", "6", "--clipboard-send-file", fits.string()});
    EXPECT_TRUE(host.waitForOutput("clipboard: received a file from the client", 30)) << host.output();
    EXPECT_EQ(second->wait(30), 0) << second->output();
    host.sendSignal(SIGTERM);
    EXPECT_EQ(host.wait(20), 0) << host.output();
}

}  // namespace
