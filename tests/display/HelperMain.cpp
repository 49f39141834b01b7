// The program the display tests start as their helper: the real helper, called
// the way the host's entry calls it, or a misbehaving one that
// TEST_HELPER_BEHAVIOUR asks for.

#include "Vorlane/Screen/VirtualDisplay.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Answers the first "MODE" with "OK" only after `delayMs`, the second at once
// with "FAILED", later ones with "OK"; the display it reports does not exist.
int lateHelper(int delayMs) {
    std::printf("READY 4242 0\n");
    std::fflush(stdout);
    std::string line;
    for (int count = 0; std::getline(std::cin, line); ++count) {
        if (count == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            std::printf("OK 4242\n");
        } else {
            std::printf(count == 1 ? "FAILED\n" : "OK 4242\n");
        }
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 2 && std::string_view(argv[1]) == "--display-helper") {
        const char* behaviour = std::getenv("TEST_HELPER_BEHAVIOUR");
        const std::string_view b = behaviour ? behaviour : "";
        if (b == "silent") {
            // Never answers; ends with its input like a helper should.
            char c;
            while (read(0, &c, 1) > 0) {
            }
            return 0;
        }
        if (b == "stubborn") {
            // Ignores the end of its input and SIGTERM alike.
            signal(SIGTERM, SIG_IGN);
            std::printf("READY 4243 0\n");
            std::fflush(stdout);
            for (;;) pause();
        }
        if (b == "failed") {
            std::printf("FAILED\n");
            return 1;
        }
        if (b == "exit") return 3;
        if (b == "late") {
            const char* delay = std::getenv("TEST_HELPER_DELAY_MS");
            return lateHelper(delay ? std::atoi(delay) : 600);
        }
        vorlane::VirtualDisplay::runHelper(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "usage: %s --display-helper name width height fps serial [scale]\n", argv[0]);
    return 1;
}
