// Sessions start their display helper as their own program with
// "--display-helper"; this program is then that helper.

#include "Vorlane/Screen/VirtualDisplay.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--display-helper")
        vorlane::VirtualDisplay::runHelper(std::vector<std::string>(argv + 2, argv + argc));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
