/*
 * Starts Xorg with the dummy video driver and learns which display number it chose. The
 * constructor checks that the program and the driver are there, writes a config into the scratch
 * folder, spawns the server and reads the number from an extra descriptor. It ends in one of three
 * states: missing_ is set when something is not installed, error_ when the start failed, or
 * display_ when the server is up.
 */
#include "tests/support/XorgDummyServer.hpp"


#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace tessary_test {
namespace {

// A driver in neither of these two module folders counts as not installed.
bool driverInstalled() {
    for (const char* folder : {"/usr/lib/xorg/modules/drivers", "/usr/lib64/xorg/modules/drivers"})
        if (std::filesystem::exists(std::filesystem::path(folder) / "dummy_drv.so")) return true;
    return false;
}

std::string config(int width, int height) {
    // The output runs one of the driver's built-in modes, the user's screen;
    // the virtual size is what the screen may grow to.
    const std::string mode = std::to_string(width) + "x" + std::to_string(height);
    // For 1920 and 1080 the Modes line reads "1920x1080". With AutoAddDevices off the server does
    // not pick up the machine's own keyboards and mice.
    return "Section \"ServerFlags\"\n"
           "  Option \"AutoAddDevices\" \"false\"\n"
           "  Option \"AutoEnableDevices\" \"false\"\n"
           "  Option \"DontVTSwitch\" \"true\"\n"
           "EndSection\n"
           "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 256000\nEndSection\n"
           "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n"
           "EndSection\n"
           "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
           "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Modes \"" + mode + "\"\n"
           "    Virtual 8192 4096\n  EndSubSection\nEndSection\n";
}

}  // namespace

XorgDummyServer::XorgDummyServer(int width, int height) {
    if (access("/usr/lib/xorg/Xorg", X_OK) != 0 && access("/usr/bin/Xorg", X_OK) != 0) {
        missing_ = "Xorg is not installed";
        return;
    }
    if (!driverInstalled()) {
        missing_ = "the dummy video driver (xserver-xorg-video-dummy) is not installed";
        return;
    }
    writeText(folder_ / "xorg.conf", config(width, height));
    // This empty folder is passed as -configdir, in place of the machine's /etc/X11/xorg.conf.d,
    // whose snippets could change the setup.
    std::filesystem::create_directories(folder_ / "xorg.conf.d");
    // -noreset: a server that resets when its last client leaves would drop
    // the monitors the test looks at.
    const std::vector<std::string> args = {"-displayfd", "3", "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts",
                                           "-config", (folder_ / "xorg.conf").string(), "-configdir",
                                           (folder_ / "xorg.conf.d").string(), "-logfile",
                                           (folder_ / "xorg.log").string()};
    platform::Process::Options options;
    // Must be the number given to -displayfd in args, as the server writes its display number
    // there.
    options.extraOutputFd = 3;
    // Also a test program that is killed leaves no server behind.
    options.diesWithParent = true;
    options.discardOutput = true;
    std::string problem;
    // The check at the top found at least one of the two paths executable, so the fallback needs
    // no check of its own.
    process_ = platform::Process::spawn(access("/usr/lib/xorg/Xorg", X_OK) == 0 ? "/usr/lib/xorg/Xorg" : "/usr/bin/Xorg",
                                        args, options, problem);
    if (!process_) {
        error_ = "Xorg could not be started: " + problem;
        return;
    }
    // The descriptor is ours from here on and is closed after the loop.
    const int fd = process_->releaseExtraFd();
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        // The bytes "1\n" give the number "1" and the display ":1". End of file also ends the
        // loop, so a server that exits early is reported without waiting out the 20 s.
        if (n <= 0 || c == '\n') break;
        number.push_back(c);
    }
    close(fd);
    if (number.empty()) {
        error_ = "Xorg gave no display number within 20 s; its log: " + readText(folder_ / "xorg.log");
        return;
    }
    display_ = ":" + number;
}

XorgDummyServer::~XorgDummyServer() {
    // There is no process when the constructor returned before or at the spawn.
    if (process_) process_->end(std::chrono::seconds(5));
}

}  // namespace tessary_test
