#include "Vorlane/Desktop/WindowSwitcher.hpp"

#include "Ostrel/Text/Text.hpp"
#include "Platform/System/Process.hpp"

#include <algorithm>
#include <cmath>

namespace vorlane::WindowSwitcher {
namespace {

// Names come from other programs: text that is no UTF-8 is mended, so that
// one bad title cannot keep the whole list from the client.
std::string cut(const std::string& text) {
    return ostrel::Text::prefixCharacters(platform::repairUtf8(text), maxTextCharacters);
}

std::uint16_t side(double points) { return static_cast<std::uint16_t>(std::clamp(points, 0.0, maxSide)); }

}  // namespace

std::vector<Found> windows(platform::Desktop& desktop, pid_t ownPid) {
    std::vector<Found> found;
    for (const auto& w : desktop.windowList()) {
        if (w.layer != 0) continue;
        if (w.alpha && *w.alpha <= minimumAlpha) continue;
        if (!w.number) continue;
        if (!w.ownerPid || *w.ownerPid == ownPid) continue;
        if (!w.ownerName || w.ownerName->empty()) continue;
        if (!w.bounds || w.bounds->width < minimumWidth || w.bounds->height < minimumHeight) continue;
        found.push_back({*w.number, *w.ownerPid, *w.ownerName, w.name.value_or(""), *w.bounds});
    }
    return found;
}

ostrel::WindowList list(platform::Desktop& desktop, std::uint16_t requestID, pid_t ownPid) {
    ostrel::WindowList result;
    result.requestID = requestID;
    auto found = windows(desktop, ownPid);
    if (found.size() > maxWindows) found.resize(maxWindows);
    for (const auto& w : found)
        result.windows.push_back({w.id, cut(w.app), cut(w.title), side(w.frame.width), side(w.frame.height)});
    if (result.windows.empty()) result.problem = "No window is open on the Mac.";
    return result;
}

std::pair<int, int> previewSize(double width, double height, int longestSide) {
    const double scale = longestSide / std::max(width, height);
    return {std::max(2, static_cast<int>(scale * width)), std::max(2, static_cast<int>(scale * height))};
}

bool previews(platform::Desktop& desktop, const std::vector<std::uint32_t>& ids, int longestSide,
              const std::function<void(std::uint32_t id, ostrel::Bytes jpeg)>& each,
              const std::function<void(double seconds)>& pause) {
    if (!desktop.canCaptureScreen()) return true;
    const auto content = desktop.shareableWindows();
    if (!content) return false;
    for (const std::uint32_t id : ids) {
        const auto window = std::find_if(content->begin(), content->end(), [&](const auto& w) { return w.number == id; });
        if (window == content->end()) continue;
        if (!(window->frame.width > 0) || !(window->frame.height > 0)) continue;
        const auto [w, h] = previewSize(window->frame.width, window->frame.height, longestSide);
        const auto picture = desktop.captureWindow(id, w, h);
        if (!picture) continue;
        auto jpeg = platform::image::encodeJpeg(*picture, jpegQuality);
        if (!jpeg || jpeg->size() > maxPreviewBytes) continue;
        each(id, std::move(*jpeg));
        pause(pauseAfterPreview);
    }
    return true;
}

platform::DesktopRect placement(double width, double height, const platform::DesktopRect& target) {
    platform::DesktopRect area{target.x + edgeMargin, target.y + edgeMargin, target.width - 2 * edgeMargin,
                               target.height - 2 * edgeMargin};
    // A target too small for the margins is used whole, and the top margin
    // only where room for the window is left below it, so the window always
    // keeps a size and stays on the target.
    if (area.width < 1 || area.height < 1) area = target;
    const double top = area.height - topMargin >= 1 ? topMargin : 0;
    const double newWidth = std::max(1.0, std::min(area.width, width));
    const double newHeight = std::max(1.0, std::min(area.height - top, height));
    return {area.x + (area.width - newWidth) * 0.5, area.y + top, newWidth, newHeight};
}

std::optional<std::string> bringToFront(platform::Desktop& desktop, std::uint32_t windowID,
                                        const std::optional<platform::DesktopRect>& target, pid_t ownPid) {
    const auto all = windows(desktop, ownPid);
    const auto found = std::find_if(all.begin(), all.end(), [&](const Found& w) { return w.id == windowID; });
    if (found == all.end()) return std::nullopt;
    const auto& listed = found->frame;
    const auto near = [](double a, double b) { return std::abs(a - b) < matchTolerance; };
    for (const auto& element : desktop.windowsOf(found->pid)) {
        if (!element.frame) continue;
        const auto& f = *element.frame;
        if (!near(f.x, listed.x) || !near(f.y, listed.y) || !near(f.width, listed.width) ||
            !near(f.height, listed.height))
            continue;
        if (target && !target->contains(listed.x + listed.width / 2, listed.y + listed.height / 2)) {
            const auto to = placement(listed.width, listed.height, *target);
            desktop.setPosition(element.handle, to.x, to.y);
            if (to.width != listed.width || to.height != listed.height)
                desktop.setSize(element.handle, to.width, to.height);
        }
        desktop.raise(element.handle);
        desktop.makeMain(element.handle);
        break;
    }
    desktop.setFrontmost(found->pid);
    const auto running = desktop.runningApps();
    if (std::any_of(running.begin(), running.end(), [&](const auto& a) { return a.pid == found->pid; }))
        desktop.activate(found->pid);
    return found->app;
}

}  // namespace vorlane::WindowSwitcher
