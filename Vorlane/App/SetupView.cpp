#include "Vorlane/App/SetupView.hpp"

namespace vorlane::SetupView {

SetupViewContent build(const SetupState& state) {
    SetupViewContent content;
    content.introduction =
        "Tessary shows this Mac on your iPhone, iPad or other Mac, and lets you use it from there. It needs these "
        "few things, once.";
    content.steps[0] = {state.canCapture, "See the screen",
                        "Screen Recording, so that the picture can be sent to your devices.", "Allow\u2026",
                        !state.canCapture, SetupAction::allowScreenRecording};
    content.steps[1] = {state.canControl, "Use the mouse and keyboard",
                        "Accessibility, so that your touches and typing reach this Mac.", "Allow\u2026",
                        !state.canControl, SetupAction::allowAccessibility};
    const bool paired = state.deviceCount >= 1;
    const std::string detail =
        paired ? std::to_string(state.deviceCount) + " device" + (state.deviceCount == 1 ? "" : "s") +
                     " paired. Pair another one at any time."
               : "Open Tessary on your iPhone, iPad or Mac and scan the code this Mac shows.";
    content.steps[2] = {paired, "Pair a device", detail, paired ? "Pair Another\u2026" : "Show Pairing Code\u2026", true,
                        SetupAction::pair};
    content.loginTicked = state.startsAtLogin;
    content.loginSwitchLabel = "Start Tessary Host when this Mac starts";
    if (state.loginNeedsApproval)
        content.loginApprovalText = "Waiting for your approval in System Settings \u203a General \u203a Login Items.";
    content.reachTitle = "From other networks";
    content.checkButtonTitle = state.isChecking ? "Checking\u2026" : "Check";
    content.checkEnabled = !state.isChecking;
    if (state.reach.empty()) {
        content.reachLines = {"On the same network, or through a VPN you already use, nothing else is needed. Check "
                              "tells you whether this Mac can also be reached straight over the internet."};
        content.reachIsExplanation = true;
    } else {
        content.reachLines = state.reach;
        content.reachIsExplanation = false;
    }
    return content;
}

SetupState previewState() {
    SetupState state;
    state.canCapture = true;
    state.canControl = false;
    state.deviceCount = 0;
    state.reach = {previewReach};
    return state;
}

}  // namespace vorlane::SetupView
