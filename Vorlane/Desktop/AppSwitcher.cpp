#include "Vorlane/Desktop/AppSwitcher.hpp"

#include "Ostrel/Text/Text.hpp"
#include "Platform/System/Process.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <set>

namespace vorlane::AppSwitcher {
namespace {

std::string folded(const std::string& text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

ostrel::AppList list(platform::Desktop& desktop, std::uint16_t requestID, bool all) {
    std::vector<platform::RunningApp> running;
    for (auto& app : desktop.runningApps())
        if (app.isRegular && !app.bundleID.empty() && ostrel::Text::isValidUtf8(app.bundleID))
            running.push_back(std::move(app));

    // Front to back: the front app, then the owners of ordinary windows.
    std::vector<pid_t> order;
    if (const auto front = desktop.frontmostPid()) order.push_back(*front);
    for (const auto& window : desktop.windowList()) {
        if (window.layer != 0 || !window.ownerPid) continue;
        if (std::find(order.begin(), order.end(), *window.ownerPid) == order.end()) order.push_back(*window.ownerPid);
    }
    const auto rank = [&](pid_t pid) {
        const auto at = std::find(order.begin(), order.end(), pid);
        return at == order.end() ? LLONG_MAX : static_cast<long long>(at - order.begin());
    };
    std::stable_sort(running.begin(), running.end(), [&](const auto& a, const auto& b) {
        const auto ra = rank(a.pid), rb = rank(b.pid);
        if (ra != rb) return ra < rb;
        return a.localizedName.value_or("") < b.localizedName.value_or("");
    });

    ostrel::AppList result;
    result.requestID = requestID;
    std::set<std::string> runningIDs;
    for (const auto& app : running) {
        result.apps.push_back({app.bundleID,
                               ostrel::Text::prefixCharacters(platform::repairUtf8(app.localizedName.value_or(app.bundleID)), maxNameCharacters),
                               true});
        runningIDs.insert(app.bundleID);
    }
    if (all) {
        std::vector<ostrel::AppList::Entry> installed;
        for (auto& entry : installedApps(desktop))
            if (!runningIDs.contains(entry.id)) installed.push_back(std::move(entry));
        std::stable_sort(installed.begin(), installed.end(),
                         [](const auto& a, const auto& b) { return folded(a.name) < folded(b.name); });
        result.apps.insert(result.apps.end(), installed.begin(), installed.end());
    }
    if (result.apps.size() > maxEntries) result.apps.resize(maxEntries);
    return result;
}

std::vector<ostrel::AppList::Entry> installedApps(platform::Desktop& desktop) {
    std::vector<ostrel::AppList::Entry> entries;
    std::set<std::string> seen;
    for (const auto& app : desktop.installedApps()) {
        if (app.bundleID.empty() || !ostrel::Text::isValidUtf8(app.bundleID) ||
            ostrel::Text::characterCount(app.bundleID) > maxIDCharacters)
            continue;
        if (!seen.insert(app.bundleID).second) continue;
        entries.push_back(
            {app.bundleID, ostrel::Text::prefixCharacters(platform::repairUtf8(app.name), maxNameCharacters), false});
    }
    return entries;
}

std::optional<ostrel::Bytes> icon(platform::Desktop& desktop, const std::string& bundleID, int side) {
    return desktop.appIcon(bundleID, side);
}

std::optional<std::string> bringToFront(platform::Desktop& desktop, const std::string& bundleID) {
    const auto running = desktop.runningApps();
    const auto app = std::find_if(running.begin(), running.end(),
                                  [&](const platform::RunningApp& a) { return a.bundleID == bundleID; });
    if (app != running.end()) {
        desktop.activate(app->pid);
        if (!desktop.isActive(app->pid)) desktop.activate(app->pid);
        return app->localizedName;
    }
    return desktop.open(bundleID);
}

std::optional<std::string> frontmostName(platform::Desktop& desktop) {
    const auto front = desktop.frontmostPid();
    if (!front) return std::nullopt;
    for (const auto& app : desktop.runningApps())
        if (app.pid == *front) return app.localizedName;
    return std::nullopt;
}

}  // namespace vorlane::AppSwitcher
