#pragma once

// xclip as the other application on a test's X display: it copies bytes under
// a target (staying in the foreground until another client takes the
// selection or this object ends it) and pastes a target back.

#include "tests/support/ScratchFolder.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessary_test {

struct XDisplayAccess {
    std::string display;   // ":N"
    std::string authFile;  // empty when the server needs no cookie
};

class XClipCopy {
public:
    // Copies `data` under `target` into `selection`.
    XClipCopy(const XDisplayAccess& access, const std::vector<std::uint8_t>& data, const std::string& target = "UTF8_STRING",
              const std::string& selection = "clipboard");
    ~XClipCopy();
    XClipCopy(const XClipCopy&) = delete;
    XClipCopy& operator=(const XClipCopy&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    std::filesystem::path input_;
};

// What pasting `target` gives (xclip -o), or nothing when xclip fails or
// takes longer than `seconds`.
std::optional<std::vector<std::uint8_t>> xclipPaste(const XDisplayAccess& access, const std::string& target,
                                                    const std::string& selection = "clipboard", double seconds = 10);
// Pastes until the selection has an owner that answers, at most `seconds`:
// a pasteboard takes the selection on its own thread a moment after a write.
std::optional<std::vector<std::uint8_t>> xclipPasteOnceOwned(const XDisplayAccess& access, const std::string& target,
                                                             const std::string& selection = "clipboard",
                                                             double seconds = 5);

}  // namespace tessary_test
