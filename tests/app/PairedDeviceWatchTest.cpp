/*
 * Rewrites one device file step by step and checks which keys PairedDeviceWatch reports as removed
 * after each change. A virtual dispatcher moves time, so the test does not wait on a real clock.
 * The steps share one file and one watch, so their order matters: what a step should report
 * depends on the last list that could be read before it.
 */
#include "Platform/Codec/Crypto.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/App/PairedDeviceWatch.hpp"
#include "tests/support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vorlane {
namespace {

std::string keyText(std::uint8_t fill) { return platform::crypto::base64Encode(platform::Bytes(32, fill)); }

// Only a list that reads and lacks a key takes that key away: a file being
// rewritten, damaged or unreadable must not end every session.
TEST(PairedDeviceWatch, OnlyAListThatReadsAndLacksAKeyRemovesIt) {
    platform::VirtualDispatcher dispatcher;
    tessary_test::ScratchFolder folder;
    const auto file = folder.path() / "trusted-devices.json";
    const std::string a = keyText(1), b = keyText(2), c = keyText(3);
    auto list = [&](std::vector<std::string> keys) {
        std::vector<TrustedDevice> devices;
        for (auto& key : keys) devices.push_back({"Device", key, 1'800'000'000});
        // One step leaves a folder at this path, and a file could not be written over it, so
        // whatever is there goes first.
        std::filesystem::remove_all(file);
        tessary_test::writeText(file, trustedDeviceList::encode(devices));
    };
    list({a, b});
    std::vector<std::set<std::string>> removed;
    PairedDeviceWatch watch(dispatcher.main(), file, [&](const std::set<std::string>& keys) { removed.push_back(keys); });

    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::set<std::string>> removed;
    } steps[] = {
        {"nothing changed", [] {}, {}},
        {"one key left", [&] { list({a}); }, {{b}}},
        {"damaged", [&] { tessary_test::writeText(file, "[{"); }, {}},
        {"not an array", [&] { tessary_test::writeText(file, "{}"); }, {}},
        {"cannot be read", [&] {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         }, {}},
        {"readable again, one key added", [&] { list({a, c}); }, {}},
        {"an empty list", [&] { list({}); }, {{a, c}}},
        {"keys back, then the file removed", [&] {
             list({a, b});
             // Looks at once, so the watch has seen a and b before the file goes. Without it the
             // watch would go from the empty list straight to a missing file and have no key to
             // report.
             watch.look();
             std::filesystem::remove(file);
         }, {{a, b}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        removed.clear();
        step.change();
        // Slightly more than one interval, so a periodic look falls due after the change.
        dispatcher.advance(PairedDeviceWatch::interval + 0.1);
        EXPECT_EQ(removed, step.removed);
    }
}

}  // namespace
}  // namespace vorlane
