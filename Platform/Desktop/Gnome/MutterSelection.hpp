#pragma once

// The user's clipboard as a remote-desktop session of the GNOME compositor
// reaches it (the session's selection methods): the compositor says who
// copied and which types the copy offers, hands out a pipe to read one type
// of it, takes our own copy by its types and, when an app pastes it, asks for
// one type with a pipe to write it into. One at most a session: the
// compositor enables a session's clipboard once.
//
// Bus thread only, but for dropping it; the handlers run there too.

#include "Platform/Desktop/Gnome/MutterSession.hpp"
#include "Platform/System/UniqueFd.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class MutterSelection : public std::enable_shared_from_this<MutterSelection> {
public:
    struct Owner {
        // The types the copy offers; nothing when nothing is copied.
        std::optional<std::vector<std::string>> types;
        bool isOurs = false;
        // Told as the clipboard was enabled: copied before we looked.
        bool wasThere = false;
    };
    struct Handlers {
        std::function<void(const Owner&)> ownerChanged;
        // An app pastes our copy as `type`: answer with write() or refuse().
        std::function<void(const std::string& type, std::uint32_t serial)> transferWanted;
        // The compositor's answer to the enabling: empty, or why it refused.
        std::function<void(const std::string& error)> enabled;
    };

    // Enables the session's clipboard; what was copied before is told as
    // `wasThere` before `enabled` runs.
    static std::shared_ptr<MutterSelection> enable(std::shared_ptr<MutterSession> session, Handlers handlers);
    // Disables the clipboard (without waiting), which takes our copy off it.
    ~MutterSelection();
    MutterSelection(const MutterSelection&) = delete;
    MutterSelection& operator=(const MutterSelection&) = delete;

    using FdDone = std::function<void(UniqueFd fd, const std::string& error)>;
    using Done = std::function<void(const std::string& error)>;
    // Puts our copy on the clipboard with these types (at least one).
    void offer(const std::vector<std::string>& types, Done done);
    // A pipe with the current copy's `type`, to read until it ends.
    void read(const std::string& type, FdDone done);
    // A pipe to write the asked type into; then finished().
    void write(std::uint32_t serial, FdDone done);
    void finished(std::uint32_t serial, bool success);

private:
    explicit MutterSelection(std::shared_ptr<MutterSession> session) : session_(std::move(session)) {}
    void call(const char* method, GVariant* arguments, Done done);
    void callForFd(const char* method, GVariant* arguments, FdDone done);

    std::shared_ptr<MutterSession> session_;
    Handlers handlers_;
    bool answered_ = false;  // the enabling was answered
    std::unique_ptr<GnomeBus::Subscription> ownerWatch_, transferWatch_;
};

}  // namespace platform
