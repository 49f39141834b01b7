// Interface kinds as the kernel tells them in a network class folder, read
// from a fake tree laid out as sysfs lays out /sys/class/net.

#include "Platform/Network/Interfaces.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

namespace {

using platform::LinkKind;

class FakeClassNet {
public:
    // An entry class/net/<name> linking to devices/<device>/net/<name>, as sysfs does.
    void add(const std::string& name, const std::string& device, const std::string& type, bool wirelessFolder = false,
             bool phyLink = false) {
        const auto deviceFolder = root_ / "devices" / device / "net" / name;
        std::filesystem::create_directories(deviceFolder);
        if (!type.empty()) tessary_test::writeText(deviceFolder / "type", type);
        if (wirelessFolder) std::filesystem::create_directories(deviceFolder / "wireless");
        if (phyLink) std::filesystem::create_directory_symlink("../../../ieee80211/phy0", deviceFolder / "phy80211");
        std::filesystem::create_directories(classFolder());
        std::filesystem::create_directory_symlink("../../devices/" + device + "/net/" + name, classFolder() / name);
    }
    std::filesystem::path classFolder() const { return root_ / "class" / "net"; }

private:
    tessary_test::ScratchFolder root_;
};

TEST(InterfaceKinds, ReadFromTheKernelsNetworkClassFolder) {
    FakeClassNet sys;
    sys.add("eth0", "pci0000:00/0000:00:03.0/virtio2", "1\n");
    sys.add("enp3s0", "pci0000:00/0000:00:1c.0/0000:03:00.0", "1\n");
    sys.add("wlp2s0", "pci0000:00/0000:00:14.3", "1\n", true, true);
    sys.add("wlan0", "platform/soc/wifi", "1\n", false, true);
    sys.add("lo", "virtual", "772\n");
    sys.add("docker0", "virtual", "1\n");
    sys.add("veth12ab", "virtual", "1\n");
    sys.add("tun0", "virtual", "65534\n");
    sys.add("ib0", "pci0000:00/0000:00:02.0", "32\n");
    sys.add("broken", "pci0000:00/0000:00:05.0", "");
    struct Case {
        const char* name;
        LinkKind kind;
    };
    for (const Case& c : {Case{"eth0", LinkKind::wired}, Case{"enp3s0", LinkKind::wired},
                          Case{"wlp2s0", LinkKind::wireless}, Case{"wlan0", LinkKind::wireless},
                          Case{"lo", LinkKind::other}, Case{"docker0", LinkKind::other},
                          Case{"veth12ab", LinkKind::other}, Case{"tun0", LinkKind::other},
                          Case{"ib0", LinkKind::other}, Case{"broken", LinkKind::unknown},
                          Case{"absent", LinkKind::unknown}, Case{"..", LinkKind::unknown},
                          Case{"../class", LinkKind::unknown}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::interfaces::linkKind(sys.classFolder(), c.name), c.kind);
    }
    // Without sysfs nothing is known, and the names decide.
    EXPECT_EQ(platform::interfaces::linkKind("/nonexistent/class/net", "eth0"), LinkKind::unknown);
}

TEST(InterfaceKinds, TheLiveListCarriesWhatTheSystemFolderSays) {
    for (const auto& entry : platform::interfaces::list()) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.link, platform::interfaces::linkKind(platform::interfaces::systemClassFolder, entry.name));
        if (entry.loopback) {
            EXPECT_NE(entry.link, LinkKind::wired);
        }
    }
}

}  // namespace
