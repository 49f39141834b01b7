#pragma once

// The windows the client can switch between, their small pictures, and
// bringing one to the front, moved onto the client's display when it lies
// elsewhere. Stateless; the desktop is the session display's.

#include "Ostrel/Messages/WindowList.hpp"
#include "Platform/Desktop/Desktop.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::WindowSwitcher {

constexpr double minimumWidth = 120;
constexpr double minimumHeight = 80;
constexpr double minimumAlpha = 0.05;
constexpr std::size_t maxWindows = 40;
constexpr std::size_t maxTextCharacters = 120;
constexpr double maxSide = 60000;
constexpr int jpegQuality = 60;  // compression factor 0.6
constexpr std::size_t maxPreviewBytes = 200'000;
constexpr double pauseAfterPreview = 0.030;
constexpr double matchTolerance = 3;
constexpr double edgeMargin = 20;
constexpr double topMargin = 30;

// One switchable window.
struct Found {
    std::uint32_t id = 0;
    pid_t pid = 0;
    std::string app;
    std::string title;
    platform::DesktopRect frame;
};

// The switchable windows, front to back; windows of `ownPid` are left out.
std::vector<Found> windows(platform::Desktop& desktop, pid_t ownPid);
ostrel::WindowList list(platform::Desktop& desktop, std::uint16_t requestID, pid_t ownPid);

// Takes a picture of each listed window in turn and hands it on as JPEG;
// `pause` waits the given seconds after each one handed on. False when the
// windows could not be read at all (nothing was handed on).
bool previews(platform::Desktop& desktop, const std::vector<std::uint32_t>& ids, int longestSide,
              const std::function<void(std::uint32_t id, ostrel::Bytes jpeg)>& each,
              const std::function<void(double seconds)>& pause);

// The size of the picture of a window of this frame, longest side `longestSide`.
std::pair<int, int> previewSize(double width, double height, int longestSide);

// Where a window of this size goes on `target`: centred, kept from the
// edges, its top below the target's; never larger than the target and never
// empty.
platform::DesktopRect placement(double width, double height, const platform::DesktopRect& target);

// The owner app's name, or nothing when the window is gone.
std::optional<std::string> bringToFront(platform::Desktop& desktop, std::uint32_t windowID,
                                        const std::optional<platform::DesktopRect>& target, pid_t ownPid);

}  // namespace vorlane::WindowSwitcher
