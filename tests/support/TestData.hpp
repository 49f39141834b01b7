#pragma once

#include <filesystem>
#include <string>

namespace tessary_test {

// The read-only folder of test vectors and shared data: $TESSARY_SHARED when set,
// else ../shared beside the project root.
std::filesystem::path sharedFolder();

// A path inside the shared folder, e.g. sharedPath("test-vectors/stun/rfc5769.json").
std::filesystem::path sharedPath(const std::string& relative);

// The project's root folder (where CMakeLists.txt lives).
std::filesystem::path projectRoot();

}  // namespace tessary_test
