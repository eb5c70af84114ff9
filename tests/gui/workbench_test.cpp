#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>

#include "engine/analysis.h"
#include "gui/app.h"
#include "gui/app_fixture.h"
#include "gui/focus/keys.h"
#include "service/case_store.h"
#include "service/review_service.h"
#include "service/store_context.h"
#include "support/test_support.h"

namespace tallyport::gui {
namespace {

using testing::analysed;

constexpr std::string_view kEvidence = "beacon 203.0.113.7 then evil.example.com and 198.51.100.4";

// The table's rows scroll area, found by its name.
ImGuiWindow* rows_window() {
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (std::string_view(window->Name).find("##indicator_rows") != std::string_view::npos) {
      return window;
    }
  }
  return nullptr;
}

class WorkbenchTest : public testing::AppTest {
 protected:
  // A stored case holding `reviews` in order; its id.
  std::string make_case(std::vector<model::Review> reviews) {
    auto store = service::open_store(data_dir());
    EXPECT_OK(store);
    auto created =
        service::create_case(*store, "Incident 7", model::Profile::default_profile(), services_);
    EXPECT_OK(created);
    for (model::Review& review : reviews) {
      EXPECT_OK(service::save_review_to_case(*store, *created, std::move(review), services_));
    }
    return created->id;
  }
  static void decide_all(model::Review& review, model::DecisionState state, std::string reason) {
    std::vector<std::size_t> all(review.indicators.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    EXPECT_OK(service::decide_indicators(review, all, state, reason, base::system_clock()));
  }

  // A key press and its release, so that the next press counts as new.
  void press(int key, bool ctrl = false) {
    harness_.key(key, ctrl);
    harness_.frames(2);
  }

  service::StoreContext services_{testing::test_engine(), base::system_clock()};
};

TEST_F(WorkbenchTest, ReuseCopiesMatchingDecisionsAndMarksThemUnsaved) {
  model::Review baseline = analysed("First look", std::string(kEvidence));
  decide_all(baseline, model::DecisionState::keep, "known infrastructure");
  const std::string baseline_id = baseline.id;
  model::Review current = analysed("Second look", std::string(kEvidence));
  const std::size_t count = current.indicators.size();
  const std::string case_id = make_case({std::move(baseline), std::move(current)});

  App& app = start();
  app.for_testing().workspace.request_action(AppAction{AppAction::OpenCase{case_id}});
  harness_.frame();
  EXPECT_EQ(app.for_testing().work.review->title, "Second look");
  EXPECT_EQ(app.for_testing().workbench_state.baseline_id,
            baseline_id);  // the last other review of the case
  EXPECT_FALSE(app.for_testing().work.unsaved);
  const std::uint64_t counter = app.for_testing().workbench_state.change_counter;

  app.for_testing().workbench.reuse_baseline_decisions();
  EXPECT_EQ(app.for_testing().shell.status.message()->text,
            fmt::format("Reused {} exact-match decisions; 0 candidates still need review; 0 were "
                        "left unchanged.",
                        count));
  EXPECT_TRUE(app.for_testing().work.unsaved);
  EXPECT_EQ(app.for_testing().workbench_state.change_counter, counter + 1);
  EXPECT_EQ(app.for_testing().work.index.kept, count);
  EXPECT_EQ(app.for_testing().work.index.pending, 0u);
  EXPECT_EQ(app.for_testing().workbench_state.reason_text, "known infrastructure");
  EXPECT_EQ(app.for_testing().work.review->indicators[0].decision.inherited_from, baseline_id);

  // A second reuse finds nothing pending: nothing applied, the counter still moves.
  app.for_testing().workbench.reuse_baseline_decisions();
  EXPECT_EQ(app.for_testing().shell.status.message()->text,
            fmt::format("Reused 0 exact-match decisions; 0 candidates still need review; {} were "
                        "left unchanged.",
                        count));
  EXPECT_EQ(app.for_testing().workbench_state.change_counter, counter + 2);
  harness_.frames(2);
}

TEST_F(WorkbenchTest, AReuseRefusedPartWayLeavesTheShownReviewAsItWas) {
  // Documentation addresses raise warnings; a kept decision without a reason cannot be copied
  // onto an indicator with warnings, and the last such indicator comes after others whose
  // decisions would copy.
  model::Review baseline = analysed("First look", std::string(kEvidence));
  decide_all(baseline, model::DecisionState::keep, "known infrastructure");
  std::size_t refused = baseline.indicators.size();
  for (std::size_t i = 0; i < baseline.indicators.size(); ++i) {
    if (!baseline.indicators[i].findings.empty()) refused = i;
  }
  ASSERT_TRUE(refused > 0 && refused < baseline.indicators.size());
  baseline.indicators[refused].decision.reason.clear();
  model::Review current = analysed("Second look", std::string(kEvidence));
  const model::Review before = current;
  const std::string case_id = make_case({std::move(baseline), std::move(current)});

  App& app = start();
  app.for_testing().workspace.request_action(AppAction{AppAction::OpenCase{case_id}});
  harness_.frame();
  const std::uint64_t counter = app.for_testing().workbench_state.change_counter;
  app.for_testing().workbench.reuse_baseline_decisions();
  ASSERT_EQ(app.for_testing().shell.status.message()->kind, StatusMessage::Kind::error);
  EXPECT_EQ(app.for_testing().work.review->indicators, before.indicators);
  EXPECT_FALSE(app.for_testing().work.unsaved);
  EXPECT_EQ(app.for_testing().workbench_state.change_counter, counter);
  EXPECT_EQ(app.for_testing().work.index.pending, before.indicators.size());
}

TEST_F(WorkbenchTest, CompareOpensItsWindowAndInstallingAnotherReviewDropsTheComparison) {
  model::Review baseline = analysed("First look", std::string(kEvidence));
  const std::string baseline_id = baseline.id;
  model::Review current = analysed("Second look", "beacon 203.0.113.7 only");
  const std::string case_id = make_case({std::move(baseline), std::move(current)});

  App& app = start();
  app.for_testing().workspace.request_action(AppAction{AppAction::OpenCase{case_id}});
  harness_.frame();
  app.for_testing().workbench.compare_with_baseline();
  ASSERT_TRUE(app.for_testing().workbench_state.comparison);
  EXPECT_TRUE(app.for_testing().workbench_state.compare_open);
  EXPECT_EQ(app.for_testing().workbench_state.comparison_baseline->id, baseline_id);
  EXPECT_EQ(app.for_testing().workbench_state.comparison->removed.size(),
            2u);  // the domain and the second address
  EXPECT_EQ(app.for_testing().workbench_state.comparison->changed.size(),
            1u);  // the address, seen in other context
  harness_.frames(3);

  app.for_testing().workspace.request_action(AppAction{AppAction::OpenCaseReview{baseline_id}});
  EXPECT_EQ(app.for_testing().work.review->id, baseline_id);
  EXPECT_FALSE(app.for_testing().workbench_state.comparison);
  EXPECT_FALSE(app.for_testing().workbench_state.comparison_baseline);
  harness_.frames(2);  // the open window draws nothing
}

TEST_F(WorkbenchTest, DownUpAndCtrlAWorkOnTheVisibleRows) {
  App& app = start(analysed("Keys", std::string(kEvidence)));
  harness_.frame();
  // Type order: the two addresses by value, then the domain.
  const model::Review& review = *app.for_testing().work.review;
  auto id_at = [&](std::size_t display) {
    return review.indicators[app.for_testing().workbench_state.rows.visible()[display]].id;
  };
  ASSERT_EQ(app.for_testing().workbench_state.rows.visible().size(), 3u);
  EXPECT_EQ(app.for_testing().workbench_state.focused, id_at(0));
  press(keys::kDown);
  EXPECT_EQ(app.for_testing().workbench_state.focused, id_at(1));
  press(keys::kDown);
  press(keys::kDown);
  EXPECT_EQ(app.for_testing().workbench_state.focused, id_at(2));  // stays on the last row
  press(keys::kUp);
  EXPECT_EQ(app.for_testing().workbench_state.focused, id_at(1));

  app.for_testing().workbench_state.search_text = "EVIL";
  harness_.frame();
  EXPECT_EQ(app.for_testing().workbench_state.rows.visible().size(), 1u);
  press(keys::letter('A'), true);
  EXPECT_EQ(app.for_testing().workbench_state.checked.ids(), (std::set<std::string>{id_at(0)}));
  EXPECT_EQ(app.for_testing().workbench_state.focused,
            id_at(0));  // the focused row left the filter
}

TEST_F(WorkbenchTest, AHundredDownsOnALongReviewKeepTheFocusedRowWholeInTheTable) {
  std::string evidence;
  for (int i = 0; i < 10000; ++i) evidence += fmt::format("10.{}.{}.{}\n", i / 256, i % 256, 1);
  App& app = start(analysed("Long", std::move(evidence)));
  harness_.frames(2);
  ASSERT_EQ(app.for_testing().workbench_state.rows.visible().size(), 10000u);
  for (int i = 0; i < 100; ++i) press(keys::kDown);
  const std::optional<std::size_t> focused =
      app.for_testing().workbench_state.rows.display_position(
          app.for_testing().workbench_state.focused, app.for_testing().work.index);
  ASSERT_EQ(focused, 100u);

  // The rows' scroll area and the focused row's place in it, as last drawn.
  const ImGuiWindow* area = rows_window();
  ASSERT_NE(area, nullptr);
  const float top = area->DC.CursorStartPos.y + static_cast<float>(*focused) * kTableRowHeight;
  EXPECT_GE(top, area->InnerRect.Min.y);
  EXPECT_LE(top + kTableRowHeight, area->InnerRect.Max.y);
  // Scrolled no further than needed: it is the lowest row shown whole.
  EXPECT_GT(top + 2.0f * kTableRowHeight, area->InnerRect.Max.y);
}

// With the keyboard focus on no control of the table, the page keys, Home and End move the
// focused row as Up and Down do, each scrolling it whole into view.
TEST_F(WorkbenchTest, ThePageKeysHomeAndEndMoveTheFocusedRowOfALongReview) {
  std::string evidence;
  for (int i = 0; i < 10000; ++i) evidence += fmt::format("10.{}.{}.{}\n", i / 256, i % 256, 1);
  App& app = start(analysed("Long", std::move(evidence)));
  harness_.frames(2);
  const WorkbenchState& state = app.for_testing().workbench_state;
  const std::size_t shown = harness_.shown("##check", "##indicator_rows");
  ASSERT_GT(shown, 5u);
  const std::size_t page = shown - 1;
  const testing::ListKey cases[] = {
      {keys::kEnd, false, 9999}, {keys::kPageUp, false, 9999 - page},
      {keys::kHome, false, 0},   {keys::kPageDown, false, page},
      {keys::kEnd, true, 9999},  {keys::kHome, true, 0},
  };
  for (const testing::ListKey& c : cases) {
    harness_.press(c.key, c.ctrl);
    const std::optional<std::size_t> row =
        state.rows.display_position(state.focused, app.for_testing().work.index);
    EXPECT_EQ(row, c.row) << c.key << (c.ctrl ? " with Ctrl" : "");
    const ImGuiWindow* area = rows_window();
    ASSERT_NE(area, nullptr);
    const float top = area->DC.CursorStartPos.y + static_cast<float>(c.row) * kTableRowHeight;
    EXPECT_GE(top, area->InnerRect.Min.y) << c.row;
    EXPECT_LE(top + kTableRowHeight, area->InnerRect.Max.y) << c.row;
  }
}

// The rows' check boxes are one stop of Tab on a long review: the next Tab leaves the table,
// Shift+Tab comes back to the row left, and the arrows move among the rows.
TEST_F(WorkbenchTest, TheRowsOfALongReviewAreOneStopOfTab) {
  std::string evidence;
  for (int i = 0; i < 10000; ++i) evidence += fmt::format("10.{}.{}.{}\n", i / 256, i % 256, 1);
  start(analysed("Long", std::move(evidence)));
  harness_.frames(2);
  const auto in_rows = [&] {
    for (const ProbedItem& item : harness_.probe.items()) {
      if (item.id == harness_.focused()) {
        return item.window.find("##indicator_rows") != std::string::npos;
      }
    }
    return false;
  };
  for (int i = 0; i < 60 && !(in_rows() && harness_.focus_drawn()); ++i) harness_.tab();
  ASSERT_TRUE(in_rows());
  const ImGuiID first = harness_.focused();
  harness_.tab();
  EXPECT_FALSE(in_rows()) << "one Tab leaves the table";
  harness_.tab(true);
  EXPECT_EQ(harness_.focused(), first);
  // The row the keyboard is on is the focused row, which the decision keys act on.
  const WorkbenchState& state = harness_.app().for_testing().workbench_state;
  const auto row_of_focus = [&] {
    return state.rows.display_position(state.focused, harness_.app().for_testing().work.index);
  };
  const std::optional<std::size_t> row = row_of_focus();
  ASSERT_TRUE(row);
  press(keys::kDown);
  EXPECT_TRUE(in_rows());
  EXPECT_NE(harness_.focused(), first);
  EXPECT_EQ(row_of_focus(), *row + 1);
  press(keys::kUp);
  EXPECT_EQ(harness_.focused(), first);
  EXPECT_EQ(row_of_focus(), row);
}

// On 100,000 rows the check boxes are a list the keys walk: each key from the row the last one
// reached, the row reached drawn, scrolled into view and made the focused row.
TEST_F(WorkbenchTest, OnAHundredThousandRowsTheListKeysReachAnyRowInView) {
  std::string evidence;
  for (int i = 0; i < 100'000; ++i) {
    evidence += fmt::format("10.{}.{}.{}\n", i / 62'500, i / 250 % 250, i % 250 + 1);
  }
  start(analysed("Long", std::move(evidence)));
  harness_.frames(2);
  const WorkbenchState& state = harness_.app().for_testing().workbench_state;
  ASSERT_EQ(state.rows.visible().size(), 100'000u);
  const auto in_rows = [&] {
    const std::optional<ProbedItem> at = harness_.focused_item();
    return at && at->window.find("##indicator_rows") != std::string::npos;
  };
  for (int i = 0; i < 60 && !(in_rows() && harness_.focus_drawn()); ++i) harness_.tab();
  ASSERT_TRUE(in_rows());
  const auto row_of_focus = [&] {
    return state.rows.display_position(state.focused, harness_.app().for_testing().work.index);
  };
  ASSERT_EQ(row_of_focus(), 0u);
  // A page: the rows shown whole but one.
  const std::size_t shown = harness_.shown("##check", "##indicator_rows");
  ASSERT_GT(shown, 5u);
  const std::size_t last = 99'999;
  for (const testing::ListKey& c : testing::table_walk(100'000, shown - 1)) {
    harness_.press(c.key, c.ctrl);
    EXPECT_EQ(row_of_focus(), c.row) << c.key << (c.ctrl ? " with Ctrl" : "");
    const std::optional<ProbedItem> at = harness_.focused_item();
    ASSERT_TRUE(at) << c.row;
    EXPECT_TRUE(in_rows()) << c.row;
    EXPECT_TRUE(testing::Harness::in_view(*at)) << c.row;
    EXPECT_TRUE(harness_.focus_drawn()) << c.row;
  }
  // Tab from the last row leaves the table (its check box is the row's one control), and
  // Shift+Tab comes back to it.
  harness_.press(keys::kEnd);
  const ImGuiID bottom = harness_.focused();
  harness_.tab();
  EXPECT_FALSE(in_rows());
  harness_.tab(true);
  EXPECT_EQ(harness_.focused(), bottom);
  EXPECT_EQ(row_of_focus(), last);
}

// The import issues window's rows, of which it shows a few, are one stop of Tab, a list the keys
// walk: End reaches the last issue, scrolled into view though only the rows in view are drawn,
// and Enter selects it, as a click would; Home comes back to the first.
TEST_F(WorkbenchTest, TheImportIssuesAreAListTheKeysWalkAndEnterSelects) {
  model::Review review = analysed("Issues", std::string(kEvidence));
  for (int i = 0; i < 60; ++i) {
    review.issues.push_back(
        {"feed.csv", fmt::format("line {}", i + 1), "garbled", "No indicator in the line."});
  }
  const std::string id = review.id;
  App& app = start(std::move(review));
  app.for_testing().workbench_state.issues_open = true;
  harness_.frames(3);
  const auto at_issue = [&] {
    const std::optional<ProbedItem> at = harness_.focused_item();
    return at && at->window.find("import_issues_rows") != std::string::npos ? at->label
                                                                            : std::string();
  };
  for (int i = 0; i < 80 && at_issue().empty(); ++i) harness_.tab();
  ASSERT_EQ(at_issue(), "feed.csv : line 1##issue_row");
  EXPECT_FALSE(harness_.item("feed.csv : line 60##issue_row")) << "out of view, not drawn";
  harness_.press(keys::kEnd);
  EXPECT_EQ(at_issue(), "feed.csv : line 60##issue_row");
  EXPECT_TRUE(testing::Harness::in_view(*harness_.focused_item()));
  harness_.press(keys::kEnter);
  EXPECT_EQ(app.for_testing().workbench_state.issue_selection[id], 59u);
  harness_.press(keys::kHome);
  EXPECT_EQ(at_issue(), "feed.csv : line 1##issue_row");
  EXPECT_TRUE(testing::Harness::in_view(*harness_.focused_item()));
}

TEST_F(WorkbenchTest, KeepingUnderThePendingFilterMovesTheFocusToTheFirstVisibleRow) {
  model::Review review = analysed("Filter", std::string(kEvidence));
  review.indicators[2].decision.reason = "third note";
  App& app = start(std::move(review));
  app.for_testing().workbench_state.decision_filter = model::DecisionState::needs_review;
  harness_.frame();
  const std::string first = *app.for_testing().workbench_state.focused;
  app.for_testing().workbench_state.reason_text = "checked";
  app.for_testing().workbench.apply_decision(model::DecisionState::keep);
  harness_.frame();
  ASSERT_EQ(app.for_testing().workbench_state.rows.visible().size(), 2u);
  EXPECT_NE(app.for_testing().workbench_state.focused, first);
  EXPECT_EQ(app.for_testing().workbench_state.focused,
            app.for_testing()
                .work.review->indicators[app.for_testing().workbench_state.rows.visible()[0]]
                .id);
  EXPECT_EQ(app.for_testing().workbench_state.scroll_request,
            std::nullopt);  // taken by the table in the same frame
}

TEST_F(WorkbenchTest, PersonalHistoryIsKeptWithTheIndicatorItWasLookedUpFor) {
  App& app = start(analysed("History", std::string(kEvidence)));
  harness_.frame();
  const std::string first = *app.for_testing().workbench_state.focused;
  app.for_testing().workbench.find_in_personal_history();
  ASSERT_TRUE(app.for_testing().workbench_state.personal_history);
  EXPECT_EQ(app.for_testing().workbench_state.personal_history->first, first);
  EXPECT_EQ(app.for_testing().workbench_state.personal_history->second,
            "0 reviews across 0 investigations.\n");
  harness_.key(keys::kDown);
  harness_.frames(2);
  EXPECT_EQ(app.for_testing().workbench_state.personal_history->first, first);
}

TEST_F(WorkbenchTest, ClicksOnTheHeaderRowsAndCheckBoxesSortFocusAndCheck) {
  App& app = start(analysed("Clicks", std::string(kEvidence)));
  harness_.frames(3);  // the top panel sizes itself in the first frames
  ImGuiWindow* rows = rows_window();
  ASSERT_NE(rows, nullptr);
  const ImVec2 top = rows->Pos;  // the first row's top left corner; the header is above it
  const ColumnWidths widths = column_widths(rows->Size.x);
  auto click = [&](float x, float y) {
    harness_.click(ImVec2(top.x + x, top.y + y));
    harness_.frames(2);
  };
  float priority_x = widths.check;
  for (SortColumn column : {SortColumn::type, SortColumn::indicator, SortColumn::decision,
                            SortColumn::flags, SortColumn::seen}) {
    priority_x += widths.of(column);
  }
  click(priority_x + 10.0f, -13.0f);
  EXPECT_EQ(app.for_testing().workbench_state.rows.sort_column(), SortColumn::priority);
  EXPECT_TRUE(app.for_testing().workbench_state.rows.sort_descending());
  auto id_at = [&](std::size_t display) {
    return app.for_testing()
        .work.review->indicators[app.for_testing().workbench_state.rows.visible()[display]]
        .id;
  };

  click(widths.check + 100.0f, kTableRowHeight + 13.0f);  // the second row
  EXPECT_EQ(app.for_testing().workbench_state.focused, id_at(1));
  click(14.0f, 2.0f * kTableRowHeight + 13.0f);  // the third row's check box
  EXPECT_EQ(app.for_testing().workbench_state.checked.ids(), (std::set<std::string>{id_at(2)}));
  EXPECT_EQ(app.for_testing().workbench_state.focused,
            id_at(1));  // a check box click does not focus its row

  click(14.0f, -13.0f);  // the header check box
  EXPECT_EQ(app.for_testing().workbench_state.checked.ids().size(), 3u);
  click(14.0f, -13.0f);
  EXPECT_TRUE(app.for_testing().workbench_state.checked.ids().empty());
}

}  // namespace
}  // namespace tallyport::gui
