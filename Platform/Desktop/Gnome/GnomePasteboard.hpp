#pragma once

// The pasteboard of the user's GNOME desktop on Wayland, through the
// clipboard of one of our remote-desktop sessions (MutterSelection). All of
// its work runs on the bus thread: on each new owner it reads the copy whole,
// the types we use, one read at a time through the pipe the desktop hands
// over, each read given up when it stays silent or grows past the largest
// copy the clipboard carries (maxCopyBytes), and only then counts the
// change; it offers our copies by their types and writes what an app pastes
// into the desktop's pipe. The caller's reads take what was read and never
// wait; our writes reach the desktop a moment later.

#include "Platform/Desktop/Pasteboard.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace platform {

class MutterSession;

class GnomePasteboard final : public Pasteboard {
public:
    struct Impl;

    // The clipboard of this session: the board made for it already while
    // that lives, else a new one once the desktop enabled the session's
    // clipboard. Waits at most `timeout` for that (task threads only);
    // nothing, with the reason in `error`, when the desktop refuses.
    static std::shared_ptr<GnomePasteboard> of(const std::shared_ptr<MutterSession>& session,
                                               std::chrono::milliseconds timeout, std::string& error);
    ~GnomePasteboard() override;
    GnomePasteboard(const GnomePasteboard&) = delete;
    GnomePasteboard& operator=(const GnomePasteboard&) = delete;

    std::int64_t changeCount() override;
    std::optional<std::vector<std::string>> types() override;
    std::optional<Bytes> data(const std::string& type) override;
    void clearContents() override;
    bool writeItem(std::vector<PasteboardRepresentation> item) override;

    // Seconds a read of another app's copy may stay silent before it is
    // given up, and an app may leave our answer untaken.
    static constexpr double readTimeout = 2.0;
    static constexpr double writeTimeout = 5.0;

private:
    explicit GnomePasteboard(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
