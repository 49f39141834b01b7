#include "Ostrel/Media/BitrateController.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr double localNetworkRoundTripMs = 15;

}  // namespace

BitrateController::BitrateController(int ceilingKbps, int startKbps, int floorKbps)
    : ceilingKbps_(std::max(ceilingKbps, 100)),
      floorKbps_(std::clamp(floorKbps, 100, ceilingKbps_)),
      targetKbps_(std::clamp(startKbps, floorKbps_, ceilingKbps_)) {}

void BitrateController::hold(int reports) { holdReports_ = std::max(holdReports_, reports); }

std::optional<BitrateController::Change> BitrateController::set(double kbps, Reason reason) {
    if (!std::isfinite(kbps)) {
        return std::nullopt;
    }
    // Clamp before converting, so an absurd rate cannot overflow the integer.
    const double clamped = std::clamp(std::round(kbps), double(floorKbps_), double(ceilingKbps_));
    const int result = static_cast<int>(clamped);
    if (result == targetKbps_) {
        return std::nullopt;
    }
    targetKbps_ = result;
    return Change{result, reason};
}

void BitrateController::noteTrouble(double levelKbps) {
    if (troubleKbps_ && 0.75 * *troubleKbps_ < levelKbps && levelKbps < 1.35 * *troubleKbps_) {
        troubleRepeats_ += 1;
    } else {
        troubleRepeats_ = 0;
    }
    troubleKbps_ = levelKbps;
    reportsSinceTrouble_ = 0;
}

std::optional<BitrateController::Change> BitrateController::update(const Input& input) {
    if (input.roundTripMs && std::isfinite(*input.roundTripMs) && *input.roundTripMs >= 0) {
        baseRoundTripMs_ = baseRoundTripMs_ ? std::min(*baseRoundTripMs_, *input.roundTripMs) : *input.roundTripMs;
    }
    // A round trip that is not finite or negative still counts as delay here; a
    // NaN then makes every delay comparison false.
    const double delay = input.roundTripMs.value_or(0) - baseRoundTripMs_.value_or(0);
    const double loss = std::isfinite(input.lossFraction) ? input.lossFraction : 0;
    const double received = input.receivedKbps;
    const double sent = input.sentKbps;
    const double target = targetKbps_;

    // A sender that hardly sends says nothing about the link.
    const bool enoughSent = target / 4 >= 300 ? sent >= target / 4 : sent >= 300;

    bool congested = false;
    bool heavy = false;
    bool strained = false;
    if (enoughSent) {
        if (delay > 50) {
            heavy = loss >= 0.1;
            congested = heavy || delay > 300 || (received > 0 && sent > 1.5 * received);
            strained = delay > 100 || loss >= 0.04;
        } else if (delay <= 50 && received > 0) {
            if (loss >= 0.25) {
                congested = heavy = true;
            } else if (loss >= 0.1) {
                congested = heavy = sent > 1.3 * received;
            } else if (sent > 1.5 * received) {
                congested = true;
            } else {
                strained = loss >= 0.04 && sent > 1.3 * received;
            }
        } else if (delay <= 50) {
            congested = heavy = loss >= 0.25;
        }
    }

    reportsSinceTrouble_ += 1;

    if (holdReports_ > 0) {
        holdReports_ -= 1;
        calmReports_ = 0;
        return std::nullopt;
    }

    const bool useReceived = received > 0 && 1.2 * received < sent;
    double cut = heavy ? target * 0.5 : target * 0.7;
    if (useReceived && 0.8 * received < cut) {
        cut = 0.8 * received;
    }

    if (congested) {
        noteTrouble(useReceived ? received : target);
        holdReports_ = 2;
        calmReports_ = 0;
        return set(cut, Reason::heavyCongestion);
    }
    if (strained) {
        noteTrouble(target);
        holdReports_ = 1;
        calmReports_ = 0;
        return set(target * 0.85, Reason::congestion);
    }

    if (delay > 50) {
        calmReports_ = 0;
        return std::nullopt;
    }
    calmReports_ += 1;
    if (target >= ceilingKbps_) {
        return std::nullopt;
    }
    const bool localNetwork = baseRoundTripMs_ && *baseRoundTripMs_ < localNetworkRoundTripMs;
    if (localNetwork && !jumpedForLocalNetwork_) {
        jumpedForLocalNetwork_ = true;
        return set(ceilingKbps_, Reason::localNetwork);
    }
    if (calmReports_ < 2) {
        return std::nullopt;
    }

    if (sent >= 0.6 * target) {
        const double step = localNetwork ? target * 1.15 + 100 : target * 1.06 + 40;
        if (!troubleKbps_) {
            return set(std::max(step, target * 1.25 + 100), Reason::roomToGrow);
        }
        const double trouble = *troubleKbps_;
        // Patience doubles with each cut at about the same rate: 20, 40, 80, 120.
        const int patience = troubleRepeats_ >= 3 ? 120 : std::min(120, 20 << troubleRepeats_);
        if (reportsSinceTrouble_ <= patience && trouble > 1.3 * floorKbps_) {
            const double cap = 0.85 * trouble;
            if (target >= cap) {
                return std::nullopt;
            }
            return set(std::min(step, cap), Reason::roomToGrow);
        }
        return set(target >= 0.8 * trouble ? target * 1.03 + 20 : step, Reason::roomToGrow);
    }

    double limit = std::min(unprovenCeilingKbps_, ceilingKbps_);
    if (troubleKbps_) {
        limit = std::min(limit, 0.85 * *troubleKbps_);
    }
    if (target >= limit) {
        return std::nullopt;
    }
    return set(std::min(target * 1.1 + 50, limit), Reason::calmLink);
}

std::string_view reasonText(BitrateController::Reason reason) {
    switch (reason) {
        case BitrateController::Reason::localNetwork: return "local network";
        case BitrateController::Reason::heavyCongestion: return "link overloaded";
        case BitrateController::Reason::congestion: return "link under strain";
        case BitrateController::Reason::roomToGrow: return "link has room";
        case BitrateController::Reason::calmLink: return "link calm: raised ahead of need";
    }
    return "";
}

}  // namespace ostrel
