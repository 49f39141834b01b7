#pragma once

// The open pairing window: drives its model every half second from the store
// (the device file and the offer) and withdraws the offer when the window
// closes early, but only while the store still holds this window's offer.

#include "Platform/Dispatch/Dispatch.hpp"
#include "Vorlane/App/AppUi.hpp"
#include "Vorlane/App/PairingWindowModel.hpp"
#include "Vorlane/Store/HostStore.hpp"

#include <functional>
#include <memory>
#include <string>

namespace vorlane {

class PairingWindowController : public std::enable_shared_from_this<PairingWindowController> {
public:
    static constexpr double refreshInterval = 0.5;

    static std::shared_ptr<PairingWindowController> make(AppUi& ui, platform::Executor& main, HostStore& store,
                                                         const std::string& hostName,
                                                         const platform::image::GreyImage& code,
                                                         const std::string& text, platform::Bytes secret);
    ~PairingWindowController();

    // Called once, when the window has closed.
    std::function<void()> onClose;

    void show();
    void refresh();
    // Closes the window as the user would.
    void close();

    const PairingWindowModel& model() const { return model_; }

private:
    PairingWindowController(platform::Executor& main, HostStore& store, PairingWindowModel model,
                            platform::Bytes secret);
    void copyPairingText();
    void windowClosed();
    void apply(PairingWindowModel::Effect effect);

    AppUi* ui_ = nullptr;
    platform::Executor& main_;
    HostStore& store_;
    PairingWindowModel model_;
    platform::Bytes secret_;
    std::unique_ptr<PairingWindowView> view_;
    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<platform::Scheduled> closing_;
    bool closed_ = false;
};

}  // namespace vorlane
