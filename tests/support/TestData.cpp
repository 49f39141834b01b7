/*
 * Resolves test paths from the compiled-in project root; a TESSARY_SHARED that is set but empty
 * counts as unset.
 */
#include "tests/support/TestData.hpp"

#include <cstdlib>

namespace tessary_test {

std::filesystem::path projectRoot() { return std::filesystem::path(TESSARY_PROJECT_ROOT); }

std::filesystem::path sharedFolder() {
    if (const char* overridden = std::getenv("TESSARY_SHARED"); overridden && *overridden) {
        return std::filesystem::path(overridden);
    }
    // A root of /src/app gives /src/shared.
    return projectRoot().parent_path() / "shared";
}

std::filesystem::path sharedPath(const std::string& relative) { return sharedFolder() / relative; }

}  // namespace tessary_test
