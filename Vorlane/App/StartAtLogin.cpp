#include "Vorlane/App/StartAtLogin.hpp"

#include <filesystem>

namespace vorlane::StartAtLogin {
namespace {

std::string executablePath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace

platform::LoginItem& agent() {
    static platform::AutostartEntry item(platform::AutostartEntry::defaultFolder(), agentFileName,
                                         platform::AutostartEntry::Content{
                                             "Tessary Host", executablePath(),
                                             "Lets your other devices use this computer"});
    return item;
}

platform::LoginItem& mainApp() {
    static platform::AutostartEntry item(platform::AutostartEntry::defaultFolder(), appEntryFileName, std::nullopt);
    return item;
}

void set(bool on, platform::LoginItem& agentItem, platform::LoginItem& mainAppItem) {
    if (!on) {
        agentItem.unregisterItem();
        return;
    }
    agentItem.registerItem();
    if (mainAppItem.status() == platform::LoginItemStatus::enabled) mainAppItem.unregisterItem();
}

void set(bool on) { set(on, agent(), mainApp()); }

std::string statusText(platform::LoginItemStatus status) {
    switch (status) {
    case platform::LoginItemStatus::enabled: return "on";
    case platform::LoginItemStatus::requiresApproval: return "waiting for approval in System Settings > General > Login Items";
    default: return "off";
    }
}

}  // namespace vorlane::StartAtLogin
