#pragma once

#include <string>

namespace tessary_test {

// A UDP port on loopback that nothing holds right now (the kernel's choice),
// as text for a command line; tests that start hosts use it instead of a fixed
// number, which another test's client socket might hold.
std::string freeUdpPort();

}  // namespace tessary_test
