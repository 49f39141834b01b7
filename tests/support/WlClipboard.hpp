#pragma once

// wl-copy and wl-paste as the other app on a test GNOME session's Wayland
// display: wl-copy copies bytes under one type (staying in the foreground
// until another app copies or this object ends it), wl-paste pastes a type
// back or lists the types on offer.

#include "tests/support/GnomeSession.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary_test {

// Whether wl-copy and wl-paste are installed.
bool haveWlClipboard();

class WlCopy {
public:
    WlCopy(const GnomeSession& session, const std::vector<std::uint8_t>& data, const std::string& type);
    ~WlCopy();
    WlCopy(const WlCopy&) = delete;
    WlCopy& operator=(const WlCopy&) = delete;
    bool started() const { return process_ != nullptr; }

private:
    std::unique_ptr<platform::Process> process_;
};

// What pasting `type` gives, or nothing when wl-paste fails or takes longer
// than `seconds`.
std::optional<std::vector<std::uint8_t>> wlPaste(const GnomeSession& session, const std::string& type,
                                                 double seconds = 10);
// The types on offer, or nothing when wl-paste fails.
std::optional<std::vector<std::string>> wlPasteTypes(const GnomeSession& session);

}  // namespace tessary_test
