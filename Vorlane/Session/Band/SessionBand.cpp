#include "Vorlane/Session/Band/SessionBand.hpp"

#include <utility>

namespace vorlane {

SessionBand::SessionBand(platform::Dispatcher& dispatcher, std::shared_ptr<SessionEnvironment> environment,
                         std::shared_ptr<VideoSendPath> sendPath, std::shared_ptr<SessionInput> input,
                         MenuBarBand::DisplayID displayID, MenuBarBand::PictureWidth pictureWidth, bool drawsNoBand)
    : dispatcher_(dispatcher),
      environment_(std::move(environment)),
      sendPath_(std::move(sendPath)),
      input_(std::move(input)),
      displayID_(std::move(displayID)),
      pictureWidth_(std::move(pictureWidth)),
      drawsNoBand_(drawsNoBand) {}

void SessionBand::setCorners(MenuBarBand::Corners corners) {
    TESSARY_EXPECT_ON(dispatcher_.main());
    if (drawsNoBand_) return;
    if (!band_) {
        band_ = MenuBarBand::make(dispatcher_, environment_->menuBarReader(), displayID_, pictureWidth_);
        sendPath_->setPictureEdit([band = band_](platform::PixelBuffer& picture) { band->apply(picture); });
        input_->setRemap([band = band_](platform::Point point) { return band->unslide(point); });
    }
    band_->setCorners(corners);
}

void SessionBand::refreshSoon() {
    TESSARY_EXPECT_ON(dispatcher_.main());
    if (band_) band_->refreshSoon();
}

void SessionBand::stop() {
    TESSARY_EXPECT_ON(dispatcher_.main());
    if (band_) band_->setCorners({0, 0});
}

}  // namespace vorlane
