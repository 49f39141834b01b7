#pragma once

// Keeps the app menus and the status icons of the streamed display's menu bar
// clear of the client's rounded top corners: reads the menu bar every 200 ms
// while the client has corners, plans how far the menus slide right and the
// icons slide left, moves those pixels in every captured picture before it
// is encoded, and maps clicks in the moved areas back to where the items
// really are.
//
// Readings run on the "tessary.menubar" queue, apply() on the session's
// pacing queue, unslide() on the input path, setCorners() on the message
// path; the lock makes the plan and the point plan consistent for each.

#include "Platform/Display/Capture.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Input/Events.hpp"
#include "Platform/Display/MenuBar.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

class MenuBarBand : public std::enable_shared_from_this<MenuBarBand> {
public:
    // Widths the client's top corners hide, as fractions of the picture width.
    struct Corners {
        double left = 0;
        double right = 0;
    };
    // In picture pixels, all even.
    struct Plan {
        int bandHeight = 0;
        int menusEnd = 0;
        int iconsStart = 0;
        int leftShift = 0;
        int rightShift = 0;
        int width = 0;
        bool operator==(const Plan&) const = default;
    };
    // The same plan in points.
    struct PointPlan {
        double band = 0;
        double menusEnd = 0;
        double iconsStart = 0;
        double left = 0;
        double right = 0;
    };
    // One NV12 picture as planes of any stride: luma (one byte a pixel), then
    // interleaved chroma pairs (one pair for two pixels).
    struct Planes {
        std::uint8_t* luma = nullptr;
        std::size_t lumaStride = 0;
        int lumaRows = 0;
        std::uint8_t* chroma = nullptr;
        std::size_t chromaStride = 0;
        int chromaRows = 0;
        int width = 0;
    };

    using DisplayID = std::function<std::optional<std::uint32_t>()>;
    using PictureWidth = std::function<std::optional<int>()>;

    static std::shared_ptr<MenuBarBand> make(platform::Dispatcher& dispatcher,
                                             std::shared_ptr<platform::MenuBarReader> reader, DisplayID displayID,
                                             PictureWidth pictureWidth = {});
    // Releasing a band cancels its readings.
    ~MenuBarBand();
    MenuBarBand(const MenuBarBand&) = delete;
    MenuBarBand& operator=(const MenuBarBand&) = delete;

    // Corners above zero start the readings; both at zero stop them and drop
    // the plans (the last reading stays).
    void setCorners(Corners corners);
    // One extra reading 0.15 s from now (the front app changed).
    void refreshSoon();
    // Moves the band of one picture in place by the current plan; a picture
    // of another width than the plan is left alone.
    void apply(platform::PixelBuffer& picture) const;
    void apply(const Planes& picture) const;
    // A point relative to the display's top-left corner, in points, from the
    // client's picture back to the screen.
    platform::Point unslide(platform::Point point) const;

    // Plans from the last reading and the given corners.
    void update(Corners corners, std::optional<std::uint32_t> displayID);

    std::optional<Plan> plan() const;
    bool isReading() const;

    // Runs the slide and the mapping on a synthetic picture; the problems
    // found, none when all is well.
    static std::vector<std::string> check();

    struct Private;
    MenuBarBand(const Private&, std::shared_ptr<platform::Executor> queue, std::shared_ptr<platform::MenuBarReader> reader,
                DisplayID displayID, PictureWidth pictureWidth);

private:
    void startReading();
    void readOnce();

    // Guards corners_, layout_, plan_, pointPlan_, lastLogged_.
    mutable std::mutex lock_;
    Corners corners_;
    std::optional<platform::MenuBarLayout> layout_;
    std::optional<Plan> plan_;
    std::optional<PointPlan> pointPlan_;
    std::shared_ptr<platform::Timer> timer_;
    // The band's own queue (each session's band has one); none: the band is
    // never read (the self-check).
    const std::shared_ptr<platform::Executor> ownQueue_;
    platform::Executor* const queue_;
    const std::shared_ptr<platform::MenuBarReader> reader_;
    const DisplayID displayID_;
    const PictureWidth pictureWidth_;
    std::optional<std::string> lastLogged_;
};

}  // namespace vorlane
