/*
 * Checks the text, ticks and buttons that SetupView::build derives from a SetupState, without
 * opening a window. One test walks the three checklist steps through a table of states, and the
 * other covers the login row and the network reach section. Since build() takes the whole state
 * and returns fresh content, the tests change a field and build again.
 */
#include "Vorlane/App/SetupView.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(SetupView, ChecklistFollowsTheState) {
    struct Case {
        const char* what;
        SetupState state;
        bool done[3];
        // Kept apart from done because the two are not simple opposites: the permission steps lose
        // their button once granted, while the pairing step keeps it so that more devices can be
        // added.
        bool button[3];
        const char* pairDetail;
        const char* pairButton;
    };
    SetupState nothing;
    SetupState complete;
    complete.canCapture = complete.canControl = true;
    complete.deviceCount = 1;
    // Differs from the complete state in the device count alone, which checks "1 device" against
    // "2 devices".
    SetupState two = complete;
    two.deviceCount = 2;
    const Case cases[] = {
        {"nothing yet", nothing, {false, false, false}, {true, true, true},
         "Open Tessary on your iPhone, iPad or Mac and scan the code this Mac shows.", "Show Pairing Code\u2026"},
        {"all done, one device", complete, {true, true, true}, {false, false, true},
         "1 device paired. Pair another one at any time.", "Pair Another\u2026"},
        {"two devices", two, {true, true, true}, {false, false, true},
         "2 devices paired. Pair another one at any time.", "Pair Another\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto content = SetupView::build(c.state);
        for (int i = 0; i < 3; ++i) {
            // The index is added to the message, since the trace names the case but not the step.
            EXPECT_EQ(content.steps[i].done, c.done[i]) << i;
            EXPECT_EQ(content.steps[i].showsButton, c.button[i]) << i;
        }
        EXPECT_EQ(content.steps[0].title, "See the screen");
        EXPECT_EQ(content.steps[0].buttonTitle, "Allow\u2026");
        EXPECT_EQ(content.steps[0].action, SetupAction::allowScreenRecording);
        EXPECT_EQ(content.steps[1].title, "Use the mouse and keyboard");
        EXPECT_EQ(content.steps[1].action, SetupAction::allowAccessibility);
        EXPECT_EQ(content.steps[2].title, "Pair a device");
        EXPECT_EQ(content.steps[2].detail, c.pairDetail);
        EXPECT_EQ(content.steps[2].buttonTitle, c.pairButton);
        EXPECT_EQ(content.steps[2].action, SetupAction::pair);
    }
}

TEST(SetupView, LoginRowAndReachSection) {
    SetupState state;
    auto content = SetupView::build(state);
    EXPECT_FALSE(content.loginTicked);
    EXPECT_EQ(content.loginSwitchLabel, "Start Tessary Host when this Mac starts");
    EXPECT_FALSE(content.loginApprovalText);
    EXPECT_EQ(content.checkButtonTitle, "Check");
    EXPECT_TRUE(content.checkEnabled);
    EXPECT_TRUE(content.reachIsExplanation);
    ASSERT_EQ(content.reachLines.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix check that leaves the
    // rest of the sentence free to change.
    EXPECT_EQ(content.reachLines[0].rfind("On the same network, or through a VPN", 0), 0u);

    state.loginNeedsApproval = true;
    state.isChecking = true;
    content = SetupView::build(state);
    // A login item that still waits for approval is not shown as on; the approval text explains
    // the state instead.
    EXPECT_FALSE(content.loginTicked);
    EXPECT_EQ(content.loginApprovalText, "Waiting for your approval in System Settings \u203a General \u203a Login Items.");
    EXPECT_EQ(content.checkButtonTitle, "Checking\u2026");
    EXPECT_FALSE(content.checkEnabled);

    state = SetupView::previewState();
    content = SetupView::build(state);
    EXPECT_TRUE(content.steps[0].done);
    EXPECT_FALSE(content.steps[1].done);
    EXPECT_FALSE(content.steps[2].done);
    EXPECT_FALSE(content.reachIsExplanation);
    // Once there is a result to show, its lines replace the general explanation.
    EXPECT_EQ(content.reachLines, std::vector<std::string>{SetupView::previewReach});
}

}  // namespace
}  // namespace vorlane
