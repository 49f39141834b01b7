#pragma once

// What a MacClipboard needs for copied files in a test: a real pool measures
// them, the answers come back to a virtual owner's queue that the test
// drives, so a measuring's deadline passes only when the test moves the
// clock.

#include "Platform/Dispatch/AsioDispatcher.hpp"
#include "Platform/Dispatch/VirtualDispatcher.hpp"
#include "Vorlane/Clipboard/MacClipboard.hpp"

#include <chrono>
#include <optional>
#include <thread>

namespace tessary_test {

class ClipboardLooks {
public:
    vorlane::MacClipboard::Measuring measuring() { return {pool_.taskPool(), owner_.main()}; }
    platform::VirtualDispatcher& owner() { return owner_; }

    // newContent, and for copied files a later look once their measuring
    // has answered (within 10 s).
    std::optional<vorlane::MacClipboard::LocalCopy> look(vorlane::MacClipboard& clipboard) {
        auto copy = clipboard.newContent(true);
        if (copy || !clipboard.isMeasuring()) return copy;
        awaitAnswer(clipboard);
        return clipboard.newContent(true);
    }
    void awaitAnswer(vorlane::MacClipboard& clipboard) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (clipboard.isMeasuring() && std::chrono::steady_clock::now() < deadline) {
            owner_.runUntilIdle();
            if (clipboard.isMeasuring()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    platform::AsioDispatcher pool_;
    platform::VirtualDispatcher owner_;
};

}  // namespace tessary_test
