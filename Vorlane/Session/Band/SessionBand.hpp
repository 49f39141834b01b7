#pragma once

// The session's menu-bar band room: made on the client's first corners, then
// applied to every picture the session sends and mapped into its input's
// clicks; the corners at zero end its readings (the session's stop).

#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/Screen/MenuBarBand.hpp"
#include "Vorlane/Session/Input/SessionInput.hpp"
#include "Vorlane/Session/SessionEnvironment.hpp"
#include "Vorlane/Session/VideoSendPath.hpp"

#include <memory>

namespace vorlane {

class SessionBand {
public:
    // `displayID` names the display streamed now, `pictureWidth` the width
    // its pictures are captured at. `drawsNoBand`: the pictures have no menu
    // bar to keep clear (the test pattern, keyboard use).
    SessionBand(platform::Dispatcher& dispatcher, std::shared_ptr<SessionEnvironment> environment,
                std::shared_ptr<VideoSendPath> sendPath, std::shared_ptr<SessionInput> input,
                MenuBarBand::DisplayID displayID, MenuBarBand::PictureWidth pictureWidth, bool drawsNoBand);
    SessionBand(const SessionBand&) = delete;
    SessionBand& operator=(const SessionBand&) = delete;

    // MAIN.
    void setCorners(MenuBarBand::Corners corners);
    void refreshSoon();
    void stop();

private:
    platform::Dispatcher& dispatcher_;
    const std::shared_ptr<SessionEnvironment> environment_;
    const std::shared_ptr<VideoSendPath> sendPath_;
    const std::shared_ptr<SessionInput> input_;
    const MenuBarBand::DisplayID displayID_;
    const MenuBarBand::PictureWidth pictureWidth_;
    const bool drawsNoBand_;
    // MAIN only, once made.
    std::shared_ptr<MenuBarBand> band_;
};

}  // namespace vorlane
