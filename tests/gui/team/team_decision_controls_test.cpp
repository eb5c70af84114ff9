/*
 * Runs the team review's decision buttons in real ImGui frames, with simulated mouse input and no
 * renderer, and checks the request they leave in `pending_`. The fixture loads a reviewer and a
 * workflow detail at revision 2 with two indicators. A test picks one by setting `focused_id` and
 * calling `reconcile_review_drafts`, then clicks buttons by label. Nothing is sent: `team_call`
 * turns the pending request into the body or path to compare. Items are looked up after a drawn
 * frame, so `frame()` or `click()` has to come before `item()`.
 */
#include "gui/team/review/team_decision_controls.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "base/json/writer.h"
#include "gui/focus/item_probe.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_dispatch.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

// The controls in a window of a bare ImGui context, driven by mouse input between frames.
class DecisionControlsTest : public ::testing::Test {
 protected:
  DecisionControlsTest() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(900, 600);
    // Without a file name ImGui neither reads nor writes its settings file, so no layout carries
    // over from one run to the next.
    io.IniFilename = nullptr;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Fetching the pixels builds the font atlas, which a renderer backend would otherwise see to
    // before the first `NewFrame`. The pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    probe_.attach();

    state_.session.identity =
        identity_record(Value::Object{{"user", Value::Object{{"role", "reviewer"}}}});
    // i1 has no findings and i2 has a warning. The policy below does not ask for a reason to keep
    // an indicator, so the reason needed for i2 comes from its warning.
    Value indicators = Value::Array{
        Value::Object{{"id", "i1"}},
        Value::Object{{"id", "i2"},
                      {"findings", Value::Array{Value::Object{{"severity", "warning"}}}}}};
    apply_workflow_detail(
        state_,
        Value::Object{
            {"revision", 2},
            {"config",
             Value::Object{{"id", "w"},
                           {"policy", Value::Object{{"require_reason_for_kept", false}}}}},
            {"run", Value::Object{{"review", Value::Object{{"indicators", indicators}}}}}},
        false);
  }
  ~DecisionControlsTest() override {
    // The probe was attached while this context existed, so it is detached before the context is
    // destroyed.
    probe_.detach();
    ImGui::DestroyContext(context_);
  }

  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 600));
    ImGui::Begin("Review", nullptr, ImGuiWindowFlags_NoDecoration);
    // `pending_` outlives the frame, so a request from an earlier click stays there until the test
    // resets it.
    output_ = team_decision_buttons(state_, check_decision_action(state_, true),
                                    check_selection_action(state_, true), pending_);
    ImGui::End();
    ImGui::Render();
    probe_.end_frame();
  }
  // Hovers, presses and releases the labelled item.
  bool click(std::string_view label) {
    frame();
    auto item = probe_.find(label);
    // False means that no such item was drawn. A disabled item is still found, so true does not
    // mean that the click had any effect.
    if (!item) return false;
    ImGuiIO& io = ImGui::GetIO();
    // Moving, pressing and releasing take a frame apiece, because ImGui compares the mouse state
    // between frames and a button reacts to the release over it.
    io.MousePos = item->centre();
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    return true;
  }
  std::optional<ProbedItem> item(std::string_view label) { return probe_.find(label); }

  ImGuiContext* context_ = nullptr;
  ItemProbe probe_;
  TeamState state_;
  std::optional<TeamRequest> pending_;
  DecisionControlsOutput output_;
};

TEST_F(DecisionControlsTest, KeepWithoutARequiredReasonAsksForOneAndExcludeStillWorks) {
  state_.review.focused_id = "i2";  // has a warning: keeping it needs a reason
  reconcile_review_drafts(state_);
  frame();
  ASSERT_TRUE(item("Keep"));
  EXPECT_FALSE(item("Keep")->disabled);
  ASSERT_TRUE(click("Keep"));
  // The button is enabled, but pressing it without the reason makes no request.
  EXPECT_FALSE(pending_.has_value());
  ASSERT_TRUE(click("Exclude"));
  ASSERT_TRUE(pending_.has_value());
  // Excluding the same indicator goes through with an empty reason. The expected revision is the 2
  // of the fixture's detail.
  EXPECT_EQ(base::json::to_compact(*team_call(*pending_).body),
            R"({"expected_revision":2,"ids":["i2"],"reason":"","state":"exclude"})");

  pending_.reset();
  state_.review.decision_reason = "seen in the proxy log";
  ASSERT_TRUE(click("Keep"));
  ASSERT_TRUE(pending_.has_value());
  EXPECT_TRUE(std::holds_alternative<DecideIndicators>(*pending_));
  EXPECT_EQ(
      base::json::to_compact(*team_call(*pending_).body),
      R"({"expected_revision":2,"ids":["i2"],"reason":"seen in the proxy log","state":"keep"})");
}

TEST_F(DecisionControlsTest, WithoutASelectionTheButtonsAreDisabled) {
  frame();
  EXPECT_TRUE(item("Keep")->disabled);
  EXPECT_TRUE(item("Exclude")->disabled);
  // The click finds the disabled button and returns true; the empty `pending_` shows that it did
  // nothing.
  ASSERT_TRUE(click("Exclude"));
  EXPECT_FALSE(pending_.has_value());
}

TEST_F(DecisionControlsTest, TheMenuRenewsOnlyWithAReasonAndDiscardsDrafts) {
  state_.review.focused_id = "i1";
  reconcile_review_drafts(state_);
  // The click ends with a drawn frame, so the entries of the opened menu can be looked up at once.
  ASSERT_TRUE(click("More decisions"));
  ASSERT_TRUE(item("Renew validity"));
  EXPECT_TRUE(item("Renew validity")->disabled);
  EXPECT_TRUE(item("Discard decision drafts")->disabled);
  state_.review.decision_reason = "   ";  // blanks count as a draft, not as a reason
  frame();
  EXPECT_TRUE(item("Renew validity")->disabled);
  EXPECT_FALSE(item("Discard decision drafts")->disabled);
  ASSERT_TRUE(click("Discard decision drafts"));
  EXPECT_EQ(state_.review.decision_reason, "");

  state_.review.decision_reason = "still needed";
  // Choosing an entry closed the menu, so it has to be opened again before the next one can be
  // clicked.
  ASSERT_TRUE(click("More decisions"));
  ASSERT_TRUE(click("Renew validity"));
  ASSERT_TRUE(pending_.has_value());
  EXPECT_TRUE(std::holds_alternative<RenewIndicators>(*pending_));
  EXPECT_TRUE(team_call(*pending_).path.ends_with("/renew"));
}

}  // namespace
}  // namespace tallyport::gui
