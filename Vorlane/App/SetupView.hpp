#pragma once

// The setup window's checklist as plain data, built from the model's state:
// the renderer lays it out, the tests read it without a display.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

struct SetupState {
    bool canCapture = false;
    bool canControl = false;
    bool startsAtLogin = false;
    bool loginNeedsApproval = false;
    int deviceCount = 0;
    std::vector<std::string> reach;
    bool isChecking = false;

    bool operator==(const SetupState&) const = default;
};

enum class SetupAction { allowScreenRecording, allowAccessibility, pair };

struct SetupStepRow {
    bool done = false;
    std::string title;
    std::string detail;
    std::string buttonTitle;
    bool showsButton = false;
    SetupAction action = SetupAction::pair;

    bool operator==(const SetupStepRow&) const = default;
};

struct SetupViewContent {
    std::string introduction;
    std::array<SetupStepRow, 3> steps;
    bool loginTicked = false;
    std::string loginSwitchLabel;
    std::optional<std::string> loginApprovalText;
    std::string reachTitle;
    std::string checkButtonTitle;
    bool checkEnabled = true;
    // The explanation in the secondary style while no check has answered,
    // else the answer's sentences.
    std::vector<std::string> reachLines;
    bool reachIsExplanation = true;
};

namespace SetupView {

inline constexpr const char* windowTitle = "Set Up Tessary Host";
inline constexpr int width = 480;
inline constexpr const char* previewReach =
    "Yes, from most places. Your devices can usually reach this Mac straight over the internet. From the few "
    "networks that do not allow it, use a VPN.";

SetupViewContent build(const SetupState& state);
// The sample state the preview draws.
SetupState previewState();

}  // namespace SetupView
}  // namespace vorlane
