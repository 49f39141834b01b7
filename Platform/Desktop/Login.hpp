#pragma once

// Login items: something the desktop starts when the user logs in. On Linux an
// item is an XDG autostart entry, a desktop file in $XDG_CONFIG_HOME/autostart/.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace platform {

enum class LoginItemStatus {
    notRegistered,     // no entry, or one the user turned off
    enabled,           // starts at the next login
    requiresApproval,  // registered, waiting for the user to allow it
    notFound,          // the entry names a program that is not there
};

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual LoginItemStatus status() const = 0;
    // Throws std::system_error when the change cannot be made.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

// One autostart entry, "<name>.desktop" in `folder`. The file is written whole
// and privately (mode 0600, renamed into place). Turning the item off keeps
// the file with "Hidden=true", which also hides a system-wide entry of the same
// name; status reads what the file says, so a change made with a desktop's own
// settings tool is seen too.
class AutostartEntry final : public LoginItem {
public:
    struct Content {
        std::string name;     // the entry's Name=
        std::string command;  // the program to start, an absolute path
        std::string comment;
    };

    // `content` empty: an entry that is only read and switched off (another
    // program's), never written anew.
    AutostartEntry(std::filesystem::path folder, std::string fileName, std::optional<Content> content);

    LoginItemStatus status() const override;
    void registerItem() override;
    void unregisterItem() override;

    std::filesystem::path file() const { return folder_ / fileName_; }

    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
    static std::filesystem::path defaultFolder();
    // The desktop file's text for `content`.
    static std::string entryText(const Content& content, bool hidden);

private:
    std::filesystem::path folder_;
    std::string fileName_;
    std::optional<Content> content_;
};

// A login item in memory for tests: the status it is set to, an approval step
// that can be asked for, and a failure that can be injected.
class SimulatedLoginItem final : public LoginItem {
public:
    LoginItemStatus status() const override { return status_; }
    void registerItem() override;
    void unregisterItem() override;

    void setStatus(LoginItemStatus status) { status_ = status; }
    // Registering leaves the item waiting for approval.
    void setNeedsApproval(bool needs) { needsApproval_ = needs; }
    // The next changes fail with this error until cleared.
    void setFailure(std::error_code error) { failure_ = error; }

    int registrations = 0;
    int unregistrations = 0;

private:
    LoginItemStatus status_ = LoginItemStatus::notRegistered;
    bool needsApproval_ = false;
    std::error_code failure_;
};

}  // namespace platform
