#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel {

// Chooses one session's video target rate (kbit/s) from each client report. A
// plain value: no clock, lock or thread; the session's queue serialises its use.
class BitrateController {
public:
    enum class Reason : std::uint8_t { localNetwork, heavyCongestion, congestion, roomToGrow, calmLink };

    // What the controller reads of one report. The session fills it from a
    // client report (loss, round trip, keyframe requests, received rate) and from
    // what it measured it sent since the previous one.
    struct Input {
        double lossFraction = 0;                 // 0 to 1
        std::optional<double> roundTripMs;       // none when the client measured none
        int keyframeRequests = 0;                // carried, not used by the decision
        double receivedKbps = 0;                 // what the client received
        double sentKbps = 0;                     // what the host sent

        friend bool operator==(const Input&, const Input&) = default;
    };

    struct Change {
        int kbps = 0;
        Reason reason = Reason::roomToGrow;

        friend bool operator==(const Change&, const Change&) = default;
    };

    static constexpr int startUnprovenCeilingKbps = 8000;

    BitrateController(int ceilingKbps, int startKbps, int floorKbps);

    std::optional<Change> update(const Input& input);

    // Lets at least `reports` reports pass without any change.
    void hold(int reports);

    int ceilingKbps() const { return ceilingKbps_; }
    int floorKbps() const { return floorKbps_; }
    int targetKbps() const { return targetKbps_; }
    int unprovenCeilingKbps() const { return unprovenCeilingKbps_; }
    std::optional<double> baseRoundTripMs() const { return baseRoundTripMs_; }
    int holdReports() const { return holdReports_; }
    int calmReports() const { return calmReports_; }
    bool jumpedForLocalNetwork() const { return jumpedForLocalNetwork_; }
    std::optional<double> troubleKbps() const { return troubleKbps_; }
    int reportsSinceTrouble() const { return reportsSinceTrouble_; }
    int troubleRepeats() const { return troubleRepeats_; }

private:
    std::optional<Change> set(double kbps, Reason reason);
    // Counts a cut that came at about the rate of the previous one.
    void noteTrouble(double levelKbps);

    int ceilingKbps_;
    int floorKbps_;
    int targetKbps_;
    int unprovenCeilingKbps_ = startUnprovenCeilingKbps;
    std::optional<double> baseRoundTripMs_;
    int holdReports_ = 0;
    int calmReports_ = 0;
    bool jumpedForLocalNetwork_ = false;
    std::optional<double> troubleKbps_;
    int reportsSinceTrouble_ = 0;
    int troubleRepeats_ = 0;
};

// The log text of a reason ("link overloaded", ...).
std::string_view reasonText(BitrateController::Reason reason);

}  // namespace ostrel
