/*
 * Slides the two ends of the menu bar inward in NV12 pictures and maps points in the moved areas
 * back. A repeating timer runs readOnce(), which stores a layout and has update() turn it and the
 * corners into a pixel plan for apply() and a point plan for unslide(), or clear both.
 * setCorners() starts and stops that timer. The plans change together under lock_; apply() and
 * unslide() work on copies, so no pixels are moved while the lock is held.
 */
#include "Vorlane/Screen/MenuBarBand.hpp"

#include "Vorlane/Server/Log.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vorlane {

namespace {

constexpr double readingPeriod = 0.2;
constexpr double refreshDelay = 0.15;
constexpr const char* tooFull = "menu bar: too full to slide clear of the corners";

// A chroma pair covers two columns and two rows, so even positions keep luma and chroma moving
// together. 33 gives round(16.5) = 17 and so 34; 32.8 gives 32.
int nearestEven(double value) { return 2 * static_cast<int>(std::round(value / 2)); }

// Moves one plane's band rows in place; `unit` is the bytes of one sample
// (1 for luma, 2 for a chroma pair). Byte positions are pixel positions.
void slideRows(std::uint8_t* base, std::size_t stride, int rows, int unit, const MenuBarBand::Plan& plan) {
    const int width = plan.width;
    for (int row = 0; row < rows; ++row) {
        std::uint8_t* line = base + static_cast<std::size_t>(row) * stride;
        if (plan.leftShift > 0 && plan.menusEnd > 0 && plan.leftShift < width) {
            // Cut so that the moved menus end within the row.
            const int moved = std::min(plan.menusEnd, width - plan.leftShift);
            // Source and target overlap, hence memmove. With menusEnd 10 and leftShift 4, bytes 0
            // to 9 land on 4 to 13, and bytes 0 to 3 are then filled from byte 14, the first one
            // the move left alone.
            std::memmove(line + plan.leftShift, line, static_cast<std::size_t>(moved));
            // The background just right of the moved menus fills the gap.
            const int from = std::min(width - unit, plan.menusEnd + plan.leftShift) / unit * unit;
            // Copies whole samples from a position rounded down to a sample start, so the two
            // chroma components are never swapped.
            for (int x = 0; x + unit <= plan.leftShift; x += unit) std::memmove(line + x, line + from, unit);
        }
        // The last condition keeps the target from starting before the row. With iconsStart 50,
        // rightShift 6 and width 64, luma bytes 50 to 63 land on 44 to 57, and 58 to 63 are filled
        // from byte 43.
        if (plan.rightShift > 0 && plan.iconsStart < width && plan.iconsStart >= plan.rightShift) {
            std::memmove(line + plan.iconsStart - plan.rightShift, line + plan.iconsStart,
                         static_cast<std::size_t>(width - plan.iconsStart));
            // The background just left of the moved icons fills the gap.
            const int from = std::max(plan.iconsStart - plan.rightShift - unit, 0) / unit * unit;
            for (int x = width - plan.rightShift; x + unit <= width; x += unit) std::memmove(line + x, line + from, unit);
        }
    }
}

}  // namespace

struct MenuBarBand::Private {};

// queue_ is read out of ownQueue_, so ownQueue_ must stay declared before it in the class.
MenuBarBand::MenuBarBand(const Private&, std::shared_ptr<platform::Executor> queue, std::shared_ptr<platform::MenuBarReader> reader,
                         DisplayID displayID, PictureWidth pictureWidth)
    : ownQueue_(std::move(queue)), queue_(ownQueue_.get()), reader_(std::move(reader)), displayID_(std::move(displayID)), pictureWidth_(std::move(pictureWidth)) {}

std::shared_ptr<MenuBarBand> MenuBarBand::make(platform::Dispatcher& dispatcher,
                                               std::shared_ptr<platform::MenuBarReader> reader, DisplayID displayID,
                                               PictureWidth pictureWidth) {
    return std::make_shared<MenuBarBand>(Private{}, dispatcher.makeQueue("tessary.menubar"), std::move(reader),
                                         std::move(displayID), std::move(pictureWidth));
}

MenuBarBand::~MenuBarBand() {
    if (timer_) timer_->cancel();
}

void MenuBarBand::setCorners(Corners corners) {
    bool reading = false;
    {
        std::lock_guard guard(lock_);
        corners_ = corners;
        reading = corners.left > 0 || corners.right > 0;
        if (!reading) {
            if (timer_) timer_->cancel();
            timer_.reset();
            plan_.reset();
            pointPlan_.reset();
        }
    }
    // Called after the lock is let go, because startReading() takes it again.
    if (reading) startReading();
}

void MenuBarBand::startReading() {
    if (!queue_) return;
    {
        std::lock_guard guard(lock_);
        if (!timer_) {
            // The band owns the timer, so a strong pointer in the timer's task would keep both
            // alive for good.
            std::weak_ptr<MenuBarBand> weak = weak_from_this();
            timer_ = platform::Timer::start(*queue_, 0, readingPeriod, [weak] {
                if (auto self = weak.lock()) self->readOnce();
            });
            // A new timer starts with no delay and needs no extra reading; when one is already
            // running, the call below asks for a reading so that changed corners are soon planned
            // for.
            return;
        }
    }
    refreshSoon();
}

void MenuBarBand::refreshSoon() {
    if (!queue_) return;
    std::weak_ptr<MenuBarBand> weak = weak_from_this();
    queue_->postAfter(refreshDelay, [weak] {
        if (auto self = weak.lock()) self->readOnce();
    });
}

bool MenuBarBand::isReading() const {
    std::lock_guard guard(lock_);
    return timer_ != nullptr;
}

void MenuBarBand::readOnce() {
    const auto id = displayID_ ? displayID_() : std::nullopt;
    // Without a display or a reader the earlier layout and plans stay as they are.
    if (!id || !reader_) return;
    // Read with the lock free, so a slow reading does not hold up apply() or unslide().
    const auto layout = reader_->read(*id);
    Corners corners;
    {
        std::lock_guard guard(lock_);
        layout_ = layout;
        corners = corners_;
    }
    update(corners, id);
}

void MenuBarBand::update(Corners corners, std::optional<std::uint32_t> displayID) {
    std::lock_guard guard(lock_);
    const auto clear = [this] {
        plan_.reset();
        pointPlan_.reset();
    };
    const auto mode = displayID && reader_ ? reader_->modePixelWidth(*displayID) : std::nullopt;
    if (!layout_ || layout_->height <= 0 || layout_->displayWidth <= 0 || !mode) return clear();
    const auto& layout = *layout_;
    // Runs under lock_, so the callback must not call back into methods of this band that take the
    // lock. Without a picture width the display mode's is used.
    const int picture = (pictureWidth_ ? pictureWidth_() : std::nullopt).value_or(*mode);
    const double scale = picture / layout.displayWidth;
    // Corner widths become whole points: 0.02 of a 1500 pt display is 30 pt, which is 60 pixels in
    // a picture 3000 wide.
    const double m = std::round(corners.left * layout.displayWidth);
    const double o = std::round(corners.right * layout.displayWidth);
    // The free stretch between menus and icons must exceed both slides by more than 8 pt, so
    // slides of 30 and 30 need over 68. Written as a negation, the test also clears the plans when
    // a value is NaN.
    if (!(m + o + 8 < layout.iconsStart - layout.menusEnd)) {
        clear();
        // Readings repeat five times a second, so a message is logged only when it differs from
        // the last one.
        if (lastLogged_ != tooFull) {
            log(tooFull);
            lastLogged_ = tooFull;
        }
        return;
    }
    const Plan made{nearestEven(scale * layout.height), nearestEven(scale * layout.menusEnd),
                    nearestEven(scale * layout.iconsStart), nearestEven(m * scale), nearestEven(o * scale), picture};
    if (!plan_ || *plan_ != made) {
        char line[200];
        std::snprintf(line, sizeof line, "menu bar: menus to %.0f, icons from %.0f, of %.0f pt; slid %.0f pt right and %.0f pt left",
                      layout.menusEnd, layout.iconsStart, layout.displayWidth, m, o);
        if (lastLogged_ != line) {
            log(line);
            lastLogged_ = line;
        }
    }
    plan_ = made;
    pointPlan_ = PointPlan{layout.height, layout.menusEnd, layout.iconsStart, m, o};
}

std::optional<MenuBarBand::Plan> MenuBarBand::plan() const {
    std::lock_guard guard(lock_);
    return plan_;
}

void MenuBarBand::apply(platform::PixelBuffer& picture) const {
    apply(Planes{picture.luma(), static_cast<std::size_t>(picture.lumaStride()), picture.height(), picture.chroma(),
                 static_cast<std::size_t>(picture.chromaStride()), picture.chromaHeight(), picture.width()});
}

void MenuBarBand::apply(const Planes& picture) const {
    const auto taken = plan();
    // Plan positions hold for one picture width only; on another they would cut through the wrong
    // pixels.
    if (!taken || picture.width != taken->width) return;
    const Plan& plan = *taken;
    if (picture.luma && picture.lumaStride >= static_cast<std::size_t>(plan.width))
        slideRows(picture.luma, picture.lumaStride, std::min(plan.bandHeight, picture.lumaRows), 1, plan);
    // NV12 chroma has half the rows but as many bytes a row as luma, so a band of 4 rows takes 2
    // chroma rows with the same byte positions.
    if (picture.chroma && picture.chromaStride >= static_cast<std::size_t>(plan.width))
        slideRows(picture.chroma, picture.chromaStride, std::min(plan.bandHeight / 2, picture.chromaRows), 2, plan);
}

platform::Point MenuBarBand::unslide(platform::Point point) const {
    std::optional<PointPlan> taken;
    {
        std::lock_guard guard(lock_);
        taken = pointPlan_;
    }
    if (!taken || point.y >= taken->band) return point;
    const auto& plan = *taken;
    // Undoes the slide on the moved areas. With menusEnd 10 and left 4, x from 4 up to 14 goes
    // back by 4, so 5 becomes 1; with iconsStart 50 and right 6, x from 44 on goes forward by 6,
    // so 45 becomes 51.
    if (plan.left > 0 && point.x >= plan.left && point.x < plan.menusEnd + plan.left) point.x -= plan.left;
    else if (plan.right > 0 && point.x >= plan.iconsStart - plan.right) point.x += plan.right;
    return point;
}

std::vector<std::string> MenuBarBand::check() {
    constexpr int width = 64, height = 16;
    platform::PixelBuffer picture(width, height);
    // Each luma byte holds its column and each chroma byte 100 plus its column, so after the slide
    // a value tells where it came from.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.luma()[y * picture.lumaStride() + x] = static_cast<std::uint8_t>(x);
    for (int y = 0; y < picture.chromaHeight(); ++y)
        for (int x = 0; x < width; ++x)
            picture.chroma()[y * picture.chromaStride() + x] = static_cast<std::uint8_t>(100 + x);

    MenuBarBand band(Private{}, nullptr, nullptr, [] { return std::nullopt; }, {});
    // Set directly, without update(), since this band has neither reader nor queue.
    band.plan_ = Plan{4, 10, 50, 4, 6, width};
    band.pointPlan_ = PointPlan{4, 10, 50, 4, 6};
    band.apply(picture);

    std::vector<std::string> problems;
    const auto luma = [&](int y, int x) { return static_cast<int>(picture.luma()[y * picture.lumaStride() + x]); };
    const auto chroma = [&](int y, int x) { return static_cast<int>(picture.chroma()[y * picture.chromaStride() + x]); };
    // First and last column of the moved menus, then of the moved icons, then one in the middle
    // that must stay.
    for (const auto& [x, expected] : {std::pair{4, 0}, {13, 9}, {44, 50}, {57, 63}, {30, 30}})
        if (luma(0, x) != expected)
            problems.push_back("luma row 0 x " + std::to_string(x) + ": " + std::to_string(luma(0, x)) + " not " +
                               std::to_string(expected));
    if (luma(4, 4) != 4) problems.push_back("luma below the band moved");
    if (chroma(0, 4) != 100 || chroma(0, 44) != 150)
        problems.push_back("chroma not slid: " + std::to_string(chroma(0, 4)) + " " + std::to_string(chroma(0, 44)));
    // The band covers chroma rows 0 and 1, so row 2 is the first below it.
    if (chroma(2, 4) != 104) problems.push_back("chroma below the band moved");
    if (band.unslide({5, 1}).x != 1) problems.push_back("menu click not moved back");
    if (band.unslide({45, 1}).x != 51) problems.push_back("icon click not moved back");
    if (band.unslide({30, 1}).x != 30) problems.push_back("middle click moved");
    if (band.unslide({5, 9}).x != 5) problems.push_back("click below the band moved");
    return problems;
}

}  // namespace vorlane
