// The shared review: its rules as functions of the team state (guidance, the filter and its
// cache, the selection limits, verification, the publication gate, staging, the panel's names),
// and the view in the headless App, driven by clicks, with what it sends.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fstream>
#include <iostream>

#include "base/json/writer.h"
#include "gui/app_fixture.h"
#include "gui/team/publication/publication_step.h"
#include "gui/team/review/indicator_panel.h"
#include "gui/team/review/review_view.h"
#include "gui/team/review/snapshot_import.h"
#include "gui/team/review/verification.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/walkthrough.h"
#include "model/json_record.h"
#include "workflow/records/workflow_run.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using testing::team_token;

Value indicator(std::string id, std::string value, std::string state, std::string reason = "") {
  return Value::Object{
      {"id", std::move(id)},
      {"kind", "domain"},
      {"value", std::move(value)},
      {"decision", Value::Object{{"state", std::move(state)}, {"reason", std::move(reason)}}}};
}

Value detail_of(Value indicators, std::int64_t revision = 4) {
  return Value::Object{
      {"revision", Value::integer(revision)},
      {"config",
       Value::Object{{"id", "wf"},
                     {"name", "Daily feed"},
                     {"sources", Value::Array{Value::Object{{"id", "feed"}, {"format", "csv"}}}}}},
      {"run", Value::Object{{"review", Value::Object{{"indicators", std::move(indicators)}}}}},
      {"gate", Value::Object{{"pending", 0}, {"passed", true}, {"blockers", Value::Array{}}}},
      {"candidate_digest", std::string(64, 'c')},
      {"decision_actors", Value::Object{}},
      {"decision_approvals", Value::Object{}}};
}

// The detail of a workflow of one CSV source that has no run yet.
Value detail_without_run(std::string id, std::string name) {
  Value detail = detail_of(Value::Array{});
  detail.set("run", nullptr);
  detail.set(
      "config",
      Value::Object{{"id", std::move(id)},
                    {"name", std::move(name)},
                    {"sources", Value::Array{Value::Object{{"id", "feed"}, {"format", "csv"}}}}});
  return detail;
}

TeamState member(std::string role, std::string id = "u1") {
  TeamState state;
  state.session.server_url = "http://127.0.0.1:9";
  state.session.access_token = team_token('a');
  state.session.identity = identity_record(
      Value::Object{{"user", Value::Object{{"id", std::move(id)}, {"role", std::move(role)}}}});
  return state;
}

// `count` indicators: even positions pending, odd kept by u2 with a reason.
Value many_indicators(std::size_t count) {
  Value all = Value::Array{};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = fmt::format("i{:06}", i);
    all.push_back(i % 2 == 0 ? indicator(id, fmt::format("host{}.example", i), "needs_review")
                             : indicator(id, fmt::format("Mixed{}.EXAMPLE", i), "keep",
                                         i % 3 == 0 ? "Beacon seen" : ""));
  }
  return all;
}

// A detail whose indicators and their facts elsewhere vary by position: decisions pending and
// kept, findings of each severity, authors, verifications, changes, prior decisions, validity
// and repeated ids. Its run reads whole as the server's record up to position 7,777; from there
// some indicators do not (a member missing, an id that is no text, an entry that is no object,
// one sent as an array), so that the first that does not lies well inside the list.
Value varied_detail(std::size_t count, std::int64_t revision) {
  workflow::WorkflowRun run;
  run.id = "r1";
  run.workflow.id = "wf";
  run.as_of = "2025-03-01T08:00:00Z";
  run.review.id = "rv";
  Value::Object actors;
  Value::Object approvals;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = fmt::format("i{:06}", i);
    model::Indicator& record = run.review.indicators.emplace_back();
    record.id = i % 250 == 1 ? fmt::format("i{:06}", i - 1) : id;
    record.kind = model::IndicatorKind::domain;
    record.value =
        i % 2 == 0 ? fmt::format("host{}.example", i) : fmt::format("Mixed{}.EXAMPLE", i);
    record.observations.resize(1);
    record.observations[0].location = fmt::format("line {}", i);
    if (i % 5 == 0) {
      record.findings.push_back({"suffix",
                                 i % 10 == 0 ? model::Severity::warning : model::Severity::info,
                                 "Unlisted", std::nullopt});
    }
    record.decision.state =
        i % 2 == 0 ? model::DecisionState::needs_review : model::DecisionState::keep;
    if (i % 3 == 0) record.decision.reason = "Beacon seen";
    if (i % 2 == 1) actors[id] = i % 9 == 0 ? "u1" : "u2";
    if (i % 11 == 0) {
      approvals[id] = i % 22 == 0 ? Value()
                                  : Value::Object{{"verifier_name", "Cy"},
                                                  {"approved_at", "2025-03-02T00:00:00Z"}};
    }
    if (i % 13 == 0) {
      model::ReviewDecision before = record.decision;
      before.state = model::DecisionState::exclude;
      before.reason = "Old sinkhole";
      run.prior_decisions[id] = before;
    }
    if (i % 17 == 0) run.lifecycle[id].valid_until = "2025-04-01T08:00:00Z";
    if (i % 7 == 0) run.changes.push_back({id, workflow::ChangeKind::new_indicator, std::nullopt});
  }
  Value sent = model::to_json_value(run);
  Value::Array& all = sent["review"]["indicators"].as_array();
  for (std::size_t i = 7'777; i < all.size(); ++i) {
    if (i % 1'000 == 777) all[i].as_object().erase("observations");
    if (i % 101 == 0) all[i].set("id", Value::integer(static_cast<std::int64_t>(i)));
  }
  if (all.size() > 11'009) {
    all[9'503] = "not an indicator";
    all[11'009] = Value::Array{"i011009", "domain"};
  }
  Value detail = detail_of(Value::Array{}, revision);
  detail.set("run", std::move(sent));
  detail.set("decision_actors", std::move(actors));
  detail.set("decision_approvals", std::move(approvals));
  return detail;
}

void expect_same_review(const TeamState& shared, const TeamState& alone) {
  const server::api::WorkflowRunReview& many = shared.workflow.run_review;
  const server::api::WorkflowRunReview& one = alone.workflow.run_review;
  ASSERT_EQ(many.indicators.size(), one.indicators.size());
  EXPECT_EQ(many.verified, one.verified);
  EXPECT_EQ(many.run_rest, one.run_rest);
  for (std::size_t at = 0; at < one.indicators.size(); ++at) {
    const server::api::ReviewIndicator& a = many.indicators[at];
    const server::api::ReviewIndicator& b = one.indicators[at];
    EXPECT_TRUE(a.id == b.id && a.has_id == b.has_id && a.kind == b.kind && a.value == b.value &&
                a.observations == b.observations && a.findings == b.findings &&
                a.has_decision == b.has_decision && a.state == b.state && a.reason == b.reason &&
                a.updated_at == b.updated_at && a.context_fingerprint == b.context_fingerprint &&
                a.inherited_from == b.inherited_from && a.warned == b.warned &&
                a.complete == b.complete && a.change_kind == b.change_kind &&
                a.author == b.author && a.verified == b.verified)
        << at;
    EXPECT_EQ(many.complete_indicator(at), one.complete_indicator(at)) << at;
    const auto* prior_a = many.prior(at);
    const auto* prior_b = one.prior(at);
    ASSERT_EQ(prior_a == nullptr, prior_b == nullptr) << at;
    if (prior_a != nullptr) {
      EXPECT_TRUE(prior_a->state == prior_b->state && prior_a->reason == prior_b->reason) << at;
    }
    const std::string* valid_a = many.valid_until(at);
    const std::string* valid_b = one.valid_until(at);
    ASSERT_EQ(valid_a == nullptr, valid_b == nullptr) << at;
    if (valid_a != nullptr) {
      EXPECT_EQ(*valid_a, *valid_b) << at;
    }
    const auto* approval_a = many.approval(at);
    const auto* approval_b = one.approval(at);
    ASSERT_EQ(approval_a == nullptr, approval_b == nullptr) << at;
    if (approval_a != nullptr) {
      EXPECT_TRUE(approval_a->verifier_name == approval_b->verifier_name &&
                  approval_a->approved_at == approval_b->approved_at)
          << at;
    }
  }
  auto whole_a = many.whole_run();
  auto whole_b = one.whole_run();
  ASSERT_EQ(static_cast<bool>(whole_a), static_cast<bool>(whole_b));
  if (whole_a) {
    EXPECT_EQ(*whole_a, *whole_b);
  } else {
    EXPECT_EQ(whole_a.error(), whole_b.error());
  }
  const DetailRowIndex& index_a = shared.review.index;
  const DetailRowIndex& index_b = alone.review.index;
  EXPECT_EQ(index_a.rows, index_b.rows);
  EXPECT_EQ(index_a.lowered_values, index_b.lowered_values);
  EXPECT_EQ(index_a.lowered_reasons, index_b.lowered_reasons);
  EXPECT_EQ(index_a.pending, index_b.pending);
  EXPECT_EQ(index_a.decided, index_b.decided);
  EXPECT_EQ(index_a.warned, index_b.warned);
  EXPECT_EQ(index_a.authors, index_b.authors);
  EXPECT_EQ(index_a.any_warned, index_b.any_warned);
}

TEST(TeamReviewTest, ADetailHeldWithTheExecutorsThreadsIsTheDetailHeldOnOne) {
  // Only `shared` has the executor's threads to read the review, build its index and take the
  // former ones apart with; whatever reads, and whatever fails to read, is the same.
  TeamState shared = member("reviewer");
  TeamState alone = member("reviewer");
  shared.services.validation = &testing::test_engine();
  for (const auto& [count, revision] :
       {std::pair<std::size_t, std::int64_t>{20'011, 4}, {6'007, 5}}) {
    for (TeamState* state : {&shared, &alone}) {
      state->workflow.id = "wf";
      apply_workflow_detail(*state, varied_detail(count, revision), false);
    }
    ASSERT_EQ(alone.workflow.run_review.indicators.size(), count);
    expect_same_review(shared, alone);
    // The larger detail fails to copy whole at its first incomplete indicator; the smaller
    // copies whole.
    EXPECT_EQ(static_cast<bool>(alone.workflow.run_review.whole_run()), count < 7'777);
  }
}

TEST(TeamReviewTest, TheFilterSharedAmongThreadsFindsTheRowsOfOneThreadInTheirOrder) {
  // Both states see the same detail; only one has the executor's threads to search with.
  TeamState shared = member("reviewer");
  TeamState alone = member("reviewer");
  shared.services.validation = &testing::test_engine();
  const Value::Array copy = many_indicators(40'001).as_array();
  for (TeamState* state : {&shared, &alone}) {
    state->workflow.id = "wf";
    apply_workflow_detail(*state, detail_of(Value(copy)), false);
  }
  const std::vector<server::api::ReviewIndicator>& rows = alone.workflow.run_review.indicators;
  ASSERT_EQ(rows.size(), copy.size());
  // Whole searches, narrowing ones, widening ones and the pending rows only.
  const std::pair<const char*, bool> keys[] = {
      {"", true},        {"", false},       {"e", false},          {"ex", false},
      {"mixed", false},  {"mixed1", false}, {"mixed39999", false}, {"mixed", false},
      {"beacon", false}, {"host", true},    {"host6", true},       {"nothing", false},
      {"", false}};
  for (const auto& [typed, pending] : keys) {
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (review_row_matches_filter(typed, pending, rows[i])) expected.push_back(i);
    }
    for (TeamState* state : {&shared, &alone}) {
      state->review.search = typed;
      state->review.pending_only = pending;
      refresh_review_rows(*state);
      EXPECT_EQ(state->review.visible_rows, expected)
          << typed << (state == &shared ? " shared" : "");
    }
  }
}

TEST(TeamReviewTest, GuidanceFollowsTheFirstRuleThatApplies) {
  struct Case {
    const char* role;
    std::function<void(Value&)> change;
    std::string_view expected;
  };
  const Case cases[] = {
      {"reviewer", [](Value& d) { d.set("run", nullptr); },
       "Next: import a complete source snapshot."},
      {"reviewer", [](Value& d) { d.set("reanalysis_required", true); },
       "Next: import a complete source snapshot."},
      {"reviewer", [](Value& d) { d["gate"].set("pending", 3); },
       "Next: review pending indicators. Your decisions are saved to the team server."},
      {"reviewer",
       [](Value& d) {
         d["gate"].set("passed", false);
         d.set("latest_release", Value::Object{{"candidate_digest", std::string(64, 'c')}});
       },
       "Published. Import the next complete snapshot when ready."},
      {"reviewer", [](Value& d) { d["gate"].set("passed", "yes"); },
       "Next: resolve the publication checks below."},
      {"publisher",
       [](Value& d) {
         d.set("publication_request", Value::Object{{"status", "pending"}});
       },
       "Next: inspect the publication request, then approve and publish or send it back with a "
       "reason."},
      {"reviewer",
       [](Value& d) {
         d.set("publication_request", Value::Object{{"status", "pending"}});
       },
       "Awaiting a Publisher or Administrator. The current feed stays unchanged until approval."},
      {"admin", [](Value&) {},
       "Next: approve and publish this candidate. You can publish your own reviewed work."},
      {"reviewer", [](Value&) {},
       "Next: submit this candidate for Publisher or Administrator approval."},
      {"viewer", [](Value&) {},
       "A Reviewer can submit this candidate; a Publisher or Administrator can approve and "
       "publish it."},
  };
  for (const Case& c : cases) {
    TeamState state = member(c.role);
    Value detail = detail_of(Value::Array{indicator("i1", "a.example", "keep")});
    c.change(detail);
    apply_workflow_detail(state, std::move(detail), false);
    EXPECT_EQ(review_guidance(state, true), c.expected) << c.role << " " << c.expected;
  }
}

TEST(TeamReviewTest, TheFilterIsCachedPerKeyAndTheSelectionStopsAt50000) {
  TeamState state = member("reviewer");
  state.workflow.id = "wf";
  apply_workflow_detail(state, detail_of(many_indicators(60'000)), false);
  ASSERT_TRUE(state.review.pending_only);
  refresh_review_rows(state);
  EXPECT_EQ(state.review.visible_rows.size(), 30'000u);

  // The same key keeps the rows as they were computed; a new key recomputes them.
  state.review.visible_rows.pop_back();
  refresh_review_rows(state);
  EXPECT_EQ(state.review.visible_rows.size(), 29'999u);

  // Blanks and case around the search text; values and reasons both match.
  state.review.pending_only = false;
  state.review.search = "  mixed11.EXAMPLE ";
  refresh_review_rows(state);
  EXPECT_EQ(state.review.visible_rows.size(), 1u);
  state.review.search = "BEACON";
  refresh_review_rows(state);
  EXPECT_EQ(state.review.visible_rows.size(), 10'000u);
  // Typing on narrows the rows found; deleting back widens them again.
  for (const auto& [typed, expected] : {std::pair<const char*, std::size_t>{"beacon seen", 10'000},
                                        {"beacon seenx", 0},
                                        {"bea", 10'000},
                                        {"host1", 5'555}}) {
    state.review.search = typed;
    refresh_review_rows(state);
    EXPECT_EQ(state.review.visible_rows.size(), expected) << typed;
  }
  const server::api::ReviewIndicator beacon =
      review_indicator_record(indicator("x", "y", "keep", "A Beacon"));
  EXPECT_TRUE(review_row_matches_filter("beacon", false, beacon));
  EXPECT_FALSE(review_row_matches_filter("beacon", true, beacon));

  // Select visible takes the first 50,000 visible rows; one more tick is refused.
  state.review.search.clear();
  ReviewViewInput select;
  select.select_visible = true;
  apply_review_view(state, select, nullptr);
  ASSERT_EQ(state.review.checked_ids.size(), 50'000u);
  EXPECT_EQ(*state.review.checked_ids.begin(), "i000000");
  EXPECT_EQ(*state.review.checked_ids.ids().rbegin(), "i049999");
  ReviewViewInput tick;
  tick.ticks = {{"i050000", true}, {"i000003", false}};
  apply_review_view(state, tick, nullptr);
  EXPECT_EQ(state.review.checked_ids.size(), 49'999u);
  EXPECT_EQ(state.review.checked_ids.count("i050000"), 0u);

  // A filter change drops the selection and the focus.
  state.review.focused_id = "i000001";
  state.review.verification_confirmed = true;
  ReviewViewInput typed;
  typed.filters_changed = true;
  apply_review_view(state, typed, nullptr);
  EXPECT_TRUE(state.review.checked_ids.empty());
  EXPECT_TRUE(state.review.focused_id.empty());
  EXPECT_FALSE(state.review.verification_confirmed);
}

TEST(TeamReviewTest, SelectionChecksAreWorkedOutOncePerChange) {
  TeamState state = member("publisher");
  Value detail = detail_of(many_indicators(10'000));
  detail["decision_actors"].set("i000001", "u2");
  detail["decision_actors"].set("i000003", "u1");
  apply_workflow_detail(state, std::move(detail), false);
  state.review.checked_ids = IdSet{"i000001"};
  EXPECT_EQ(check_selection_action(state, true), std::nullopt);
  EXPECT_FALSE(current_selection_blocks_verification(state));
  state.review.checked_ids.insert("i000003");  // the member's own decision
  EXPECT_TRUE(current_selection_blocks_verification(state));
  state.review.checked_ids.erase("i000003");
  state.review.checked_ids.insert("i000000");  // pending
  EXPECT_TRUE(current_selection_blocks_verification(state));
  state.review.checked_ids.insert("gone");
  EXPECT_EQ(check_selection_action(state, true), TeamActionBlock::selection_missing);
  EXPECT_TRUE(
      selection_blocks_verification(IdSet{"i000001", "gone"}, "u1", state.workflow.run_review));
  EXPECT_FALSE(selection_blocks_verification(IdSet{"i000001"}, "u1", state.workflow.run_review));
  EXPECT_FALSE(selection_blocks_verification(IdSet{}, "u1", state.workflow.run_review));
}

TEST(TeamReviewTest, SelectionSetTellsWhatItWasAtItsMark) {
  // Steps: "+id" ticks, "-id" unticks, "=ids" replaces (comma-separated, none for empty), "*ids"
  // assigns another selection, "?id" keeps only that row.
  struct Case {
    const char* what;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"unchanged", {}},
      {"a row ticked", {"+d"}},
      {"a row unticked", {"-b"}},
      {"unticked and ticked again", {"-b", "+b"}},
      {"ticked and unticked again", {"+d", "-d"}},
      {"edits that change nothing", {"+a", "-z"}},
      {"several ticks", {"-a", "+e", "-c"}},
      {"cleared", {"="}},
      {"edited, then replaced", {"-a", "+x", "=y"}},
      {"replaced by the same ids", {"=a,b,c"}},
      {"replaced, then edited", {"=y", "+a"}},
      {"assigned another selection", {"*q,r"}},
      {"rows dropped by a filter", {"?b"}},
  };
  auto ids_of = [](std::string_view list) {
    IdSet ids;
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      ids.emplace(list.substr(at, comma - at));
      at = comma + 1;
    }
    return ids;
  };
  const IdSet marked{"a", "b", "c"};
  for (const Case& c : cases) {
    SelectionSet set;
    set = marked;
    set.mark();
    const std::uint64_t serial = set.serial();
    for (const std::string& step : c.steps) {
      const std::string id = step.substr(1);
      switch (step[0]) {
        case '+':
          set.insert(id);
          break;
        case '-':
          set.erase(id);
          break;
        case '=':
          set = ids_of(id);
          break;
        case '*': {
          SelectionSet other;
          for (const std::string& i : ids_of(id)) other.insert(i);
          set = other;
          break;
        }
        default:
          set.erase_if([&](const std::string& i) { return i != id; });
      }
    }
    const IdSet now = set.ids();
    EXPECT_EQ(set.same_as_marked(), now == marked) << c.what;
    EXPECT_EQ(set.marked_size(), marked.size()) << c.what;
    EXPECT_EQ(set.serial() == serial, !set.changed_since_mark()) << c.what;
    for (const char* id : {"a", "b", "c", "d", "e", "x", "y", "z"}) {
      EXPECT_EQ(set.marked_has(id), marked.count(id) != 0) << c.what << " " << id;
    }
    EXPECT_EQ(set.take_marked(), marked) << c.what;
    EXPECT_EQ(set.ids(), now) << c.what;  // taking the marked ids leaves the current ones
    EXPECT_FALSE(set.changed_since_mark()) << c.what;
    EXPECT_EQ(set.take_marked(), now) << c.what;
  }
}

// A reason stays with the ids it was typed for while one row of 50,000 is unticked and ticked
// again, and a tick the reason does not belong to keeps it.
TEST(TeamReviewTest, ReasonsStayWithTheirSelectionWhileRowsAreTicked) {
  TeamState state = member("reviewer");
  apply_workflow_detail(state, detail_of(many_indicators(60'000)), false);
  IdSet all;
  for (std::size_t i = 0; i < 50'000; ++i) all.insert(fmt::format("i{:06}", i));
  IdSet but_one = all;
  but_one.erase("i000007");
  state.review.checked_ids = all;
  reconcile_review_drafts(state);
  state.review.decision_reason = "Weekly capture";
  auto tick = [&](const char* id, bool ticked) {
    ReviewViewInput input;
    input.ticks = {{id, ticked}};
    apply_review_view(state, input, nullptr);
  };
  for (int round = 0; round < 3; ++round) {
    tick("i000007", false);
    EXPECT_EQ(state.review.decision_reason, round == 0 ? "" : "Reason for one fewer") << round;
    ASSERT_EQ(state.review.selection_drafts.size(), 1u) << round;
    EXPECT_EQ(state.review.selection_drafts.begin()->first, all) << round;
    EXPECT_EQ(state.review.selection_drafts.begin()->second, "Weekly capture") << round;
    state.review.decision_reason = "Reason for one fewer";
    tick("i000007", true);
    EXPECT_EQ(state.review.decision_reason, "Weekly capture") << round;
    ASSERT_EQ(state.review.selection_drafts.size(), 1u) << round;
    EXPECT_EQ(state.review.selection_drafts.begin()->first, but_one) << round;
    EXPECT_EQ(state.review.selection_drafts.begin()->second, "Reason for one fewer") << round;
  }

  // One checked row that is also the focused one is the same selection as that row alone.
  clear_decision_drafts(state);
  state.review.checked_ids = {"i000001"};
  state.review.focused_id = "i000001";
  reconcile_review_drafts(state);
  state.review.decision_reason = "Single";
  tick("i000001", false);
  EXPECT_EQ(state.review.decision_reason, "Single");
  state.review.focused_id = "i000002";
  tick("i000001", true);
  EXPECT_EQ(state.review.decision_reason, "Single");
  EXPECT_TRUE(state.review.selection_drafts.empty());

  // The drafts that are discarded leave no owner: a reason typed then goes with the selection.
  state.review.decision_reason = "Again";
  clear_decision_drafts(state);
  state.review.decision_reason = "Typed after";
  tick("i000001", false);
  EXPECT_EQ(state.review.decision_reason, "");
  EXPECT_TRUE(state.review.selection_drafts.empty());
}

// The selection's facts follow each tick, and come out as a fresh count over the whole
// selection would: rows gone from the detail, warned rows, and rows the member may not verify.
TEST(TeamReviewTest, SelectionFactsFollowTicksAsAFreshCountWould) {
  TeamState state = member("publisher");
  Value all = many_indicators(2'000);
  const Value warning = Value::Array{Value::Object{{"severity", "warning"}}};
  for (std::size_t i = 0; i < all.as_array().size(); i += 7) {
    all.as_array()[i].set("findings", warning);
  }
  Value detail = detail_of(std::move(all));
  detail["config"].set("policy", Value::Object{{"require_reason_for_kept", false}});
  detail["config"].set("profile", Value::Object{{"require_reason_for_warnings", true}});
  for (std::size_t i = 1; i < 2'000; i += 2) {
    detail["decision_actors"].set(fmt::format("i{:06}", i), i % 5 == 0 ? "u1" : "u2");
  }
  apply_workflow_detail(state, std::move(detail), false);
  state.review.checked_ids = IdSet{"i000001", "i000003"};
  reconcile_review_drafts(state);
  EXPECT_EQ(check_decision_action(state, true), std::nullopt);
  EXPECT_FALSE(current_selection_blocks_verification(state));

  std::uint64_t seed = 7;
  auto next = [&seed] { return (seed = seed * 6364136223846793005u + 1442695040888963407u) >> 33; };
  for (int step = 0; step < 400; ++step) {
    // A few ticks a frame, now and then of an id the detail no longer has.
    const std::uint64_t ticks = 1 + next() % 3;
    for (std::uint64_t t = 0; t < ticks; ++t) {
      const std::uint64_t n = next() % 2'100;
      const std::string id = n < 2'000 ? fmt::format("i{:06}", n) : fmt::format("gone{}", n);
      // Never the last checked row: the facts of the focused row alone are worked out anew.
      if (state.review.checked_ids.count(id) == 0) {
        state.review.checked_ids.insert(id);
      } else if (state.review.checked_ids.size() > 1) {
        state.review.checked_ids.erase(id);
      }
    }
    reconcile_review_drafts(state);
    ASSERT_TRUE(state.review.selection_facts.has_value()) << step;
    EXPECT_EQ(state.review.selection_facts->checked_serial, state.review.checked_ids.serial())
        << step;
    const std::optional<TeamActionBlock> decision = check_decision_action(state, true);
    const bool blocks = current_selection_blocks_verification(state);
    const SelectionFacts followed = *state.review.selection_facts;
    state.review.selection_facts.reset();
    EXPECT_EQ(check_decision_action(state, true), decision) << step;
    EXPECT_EQ(current_selection_blocks_verification(state), blocks) << step;
    EXPECT_EQ(state.review.selection_facts->missing, followed.missing) << step;
    EXPECT_EQ(state.review.selection_facts->warned, followed.warned) << step;
    EXPECT_EQ(state.review.selection_facts->unverifiable, followed.unverifiable) << step;
  }
}

TEST(TeamReviewTest, DraftsAreBoundedByTheIdsTheyHold) {
  TeamState state = member("reviewer");
  apply_workflow_detail(state, detail_of(Value::Array{}), false);
  for (std::size_t first : {0u, 50'000u, 100'000u}) {
    IdSet ids;
    for (std::size_t i = first; i < first + 50'000; ++i) ids.insert(fmt::format("i{:06}", i));
    state.review.checked_ids = std::move(ids);
    reconcile_review_drafts(state);
    state.review.decision_reason = fmt::format("reason {}", first);
  }
  state.review.checked_ids = IdSet{"i150000"};
  reconcile_review_drafts(state);
  std::size_t held = 0;
  for (const auto& [owner, reason] : state.review.selection_drafts) held += owner.size();
  EXPECT_LE(held, kMaxSelectionDraftIds);
  ASSERT_EQ(state.review.selection_drafts.size(), 2u);
  EXPECT_EQ(state.review.selection_drafts.begin()->second,
            "reason 50000");  // the first key went first
}

TEST(TeamReviewTest, VerificationSelectsOtherMembersCompletedUnverifiedDecisions) {
  const Value actors = Value::Object{{"a", "u2"}, {"b", "u1"}, {"c", ""}, {"d", "u2"}};
  const Value approvals =
      Value::Object{{"d", Value::Object{{"verifier_name", "Cy"}}}, {"a", nullptr}};
  const auto eligible = [&](Value shown) {
    return eligible_for_verification(review_indicator_record(std::move(shown), actors, approvals),
                                     "u1");
  };
  EXPECT_TRUE(eligible(indicator("a", "x", "keep")));
  EXPECT_FALSE(eligible(indicator("b", "x", "keep")));
  EXPECT_FALSE(eligible(indicator("c", "x", "keep")));
  EXPECT_FALSE(eligible(indicator("d", "x", "exclude")));
  EXPECT_FALSE(eligible(indicator("a", "x", "needs_review")));

  // 60,000 eligible: the first 50,000 in review order; filters are dropped.
  TeamState state = member("publisher");
  state.workflow.id = "wf";
  Value all = Value::Array{};
  Value by = Value::Object{};
  for (std::size_t i = 0; i < 60'000; ++i) {
    const std::string id = fmt::format("z{:06}", 60'000 - i);  // review order is not byte order
    all.push_back(indicator(id, "v", "keep"));
    by.set(id, "u2");
  }
  Value detail = detail_of(std::move(all));
  detail.set("decision_actors", std::move(by));
  apply_workflow_detail(state, std::move(detail), false);
  state.review.search = "x";
  ReviewViewInput pick;
  pick.select_for_verification = true;
  apply_review_view(state, pick, nullptr);
  ASSERT_EQ(state.review.checked_ids.size(), 50'000u);
  EXPECT_EQ(*state.review.checked_ids.begin(), "z010001");
  EXPECT_TRUE(state.review.search.empty());
  EXPECT_FALSE(state.review.pending_only);

  state.review.checked_ids = IdSet{"z000002", "z000001"};
  state.review.decision_reason = "  second look \n";
  const TeamCall verify = verify_action(state, 4, std::string(64, 'c')).call();
  EXPECT_TRUE(verify.path.ends_with("/verify"));
  EXPECT_EQ(base::json::to_compact(*verify.body),
            R"({"expected_digest":")" + std::string(64, 'c') +
                R"(","expected_revision":4,"ids":["z000001","z000002"],"note":"second look"})");
}

TEST(TeamReviewTest, PublicationGateOrderAndBlockerLines) {
  const std::string_view confirm =
      "Confirm that you reviewed this candidate using the checkbox above the publication action.";
  struct Case {
    const char* role;
    std::function<void(Value&)> change;  // of the detail held
    bool confirmed;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"viewer", [](Value&) {}, false,
       "This account can read the review. A Reviewer, Publisher or Administrator can change "
       "indicators and submit a release."},
      {"reviewer", [](Value& d) { d.set("candidate_digest", 5); }, false,
       "The server has not supplied a publication candidate. Reload the review before "
       "continuing."},
      {"publisher",
       [](Value& d) {
         d.set("latest_release", Value::Object{{"candidate_digest", std::string(64, 'c')}});
       },
       false,
       "This exact candidate is already published. Open Feeds & releases, or import the next "
       "complete snapshot."},
      {"publisher", [](Value& d) { d["gate"].set("passed", false); }, false,
       "Resolve the publication checks listed above before continuing."},
      {"publisher", [](Value& d) { d["gate"].set("passed", "true"); }, false,
       "Resolve the publication checks listed above before continuing."},
      {"reviewer",
       [](Value& d) {
         d.set("publication_request",
               Value::Object{{"status", "pending"}, {"candidate_digest", std::string(64, 'c')}});
       },
       false,
       "This candidate is already awaiting approval. A Publisher or Administrator can approve "
       "and publish it."},
      {"reviewer",  // a request for an earlier candidate no longer blocks
       [](Value& d) {
         d.set("publication_request",
               Value::Object{{"status", "pending"}, {"candidate_digest", "old"}});
       },
       false, confirm},
      {"reviewer",  // nor one whose status is not the word "pending"
       [](Value& d) {
         d.set("publication_request",
               Value::Object{{"status", "Pending"}, {"candidate_digest", std::string(64, 'c')}});
       },
       false, confirm},
      {"publisher",  // a pending request never blocks the publisher side
       [](Value& d) {
         d.set("publication_request",
               Value::Object{{"status", "pending"}, {"candidate_digest", std::string(64, 'c')}});
       },
       false, confirm},
      {"publisher", [](Value&) {}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    TeamState state = member(c.role);
    Value detail = detail_of(Value::Array{indicator("i1", "a", "keep")});
    c.change(detail);
    apply_workflow_detail(state, std::move(detail), false);
    state.publication.confirmed = c.confirmed;
    EXPECT_EQ(publication_block(state, true), c.expected) << c.role;
  }

  const Value blockers =
      Value::Array{Value::Object{{"code", "pending"}, {"message", "First"}},
                   Value::Object{{"code", "separate_publisher_required"}, {"message", "Separate"}},
                   Value::Object{{"code", "pending"}, {"message", "Second"}},
                   Value::Object{{"message", "No code"}},
                   Value::Object{{"code", "pending"}, {"message", "Third"}}};
  Value detail = detail_of(Value::Array{});
  detail["gate"].set("blockers", blockers);
  const std::vector<server::api::GateBlockerGroup>& groups =
      server::api::read_workflow_detail_head(detail).gate.blocker_groups;
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].code + groups[0].message, "No code");
  EXPECT_EQ(groups[1].message, "First");
  EXPECT_EQ(groups[1].count, 3u);
  EXPECT_EQ(groups[2].code, "separate_publisher_required");
}

TEST(TeamReviewTest, SnapshotsStageAgainstTheCombinedLimit) {
  // The sources as the detail's head reads them from `config.sources`.
  const auto sources_of = [](Value sources) {
    return server::api::read_workflow_detail_head(
               Value::Object{{"config", Value::Object{{"sources", std::move(sources)}}}})
        .sources;
  };
  const auto source_of = [&](Value source) {
    return sources_of(Value::Array{std::move(source)}).at(0);
  };
  const Value csv = Value::Object{
      {"id", "feed"},
      {"format", "csv"},
      {"mapping", Value::Object{{"value_field", "indicator"}, {"type_field", "type"}}}};
  EXPECT_EQ(empty_snapshot_content(source_of(csv)), "\"indicator\",\"type\"\n");
  EXPECT_EQ(empty_snapshot_content(source_of(Value::Object{
                {"format", "csv"}, {"mapping", Value::Object{{"value_field", "in\"put"}}}})),
            "\"in\"\"put\"\n");
  EXPECT_EQ(
      empty_snapshot_content(source_of(Value::Object{
          {"format", "csv"}, {"mapping", Value::Object{{"value_field", "v"}, {"type_field", 3}}}})),
      "\"v\"\n");
  EXPECT_EQ(empty_snapshot_content(source_of(Value::Object{{"format", "json"}})), "[]");
  EXPECT_EQ(empty_snapshot_content(source_of(Value::Object{{"format", "text"}})), "");
  EXPECT_EQ(empty_snapshot_content(source_of(Value::Object{{"format", "csv"}})), "");
  EXPECT_EQ(empty_snapshot_content(source_of(Value::Object{{"format", "csv"}, {"mapping", "v,t"}})),
            "");

  const std::vector<server::api::DetailSource> sources =
      sources_of(Value::Array{csv, Value::Object{{"id", "notes"}, {"format", "text"}}});
  std::map<std::string, StagedSnapshot> staged;
  staged["feed"] = {"a,b\n", "feed.csv"};
  EXPECT_FALSE(snapshots_ready(staged, sources));
  staged["notes"] = {std::string(kStagedSnapshotLimit - 4 - 3, 'n'), "notes.txt"};
  staged["gone"] = {"old", "old.txt"};  // counts, but is not sent
  EXPECT_EQ(staged_bytes(staged), kStagedSnapshotLimit);
  EXPECT_TRUE(snapshots_ready(staged, sources));
  EXPECT_FALSE(snapshots_ready(staged, sources_of(Value("feed"))));
  staged["gone"].content += "x";
  EXPECT_FALSE(snapshots_ready(staged, sources));
  staged.erase("gone");
  staged["notes"].content = "n";
  EXPECT_EQ(base::json::to_compact(prepare_body(staged, sources, 9)),
            R"({"expected_revision":9,"inputs":[{"content":"a,b\n","format":"csv","name":"feed"},)"
            R"({"content":"n","format":"text","name":"notes"}]})");
  // A source's format is sent as the configuration gives it, null when it gives none.
  EXPECT_EQ(base::json::to_compact(prepare_body(
                {},
                sources_of(Value::Array{Value::Object{{"id", "x"}, {"format", Value::integer(5)}},
                                        Value::Object{{"id", "y"}}}),
                1)),
            R"({"expected_revision":1,"inputs":[{"content":"","format":5,"name":"x"},)"
            R"({"content":"","format":null,"name":"y"}]})");

  const std::vector<server::api::DetailSource> practice =
      sources_of(Value::Array{Value::Object{{"id", "feed"}, {"format", "csv"}}});
  EXPECT_TRUE(practice_workflow("training-", practice));
  EXPECT_TRUE(practice_workflow("training-synthetic", practice));
  EXPECT_FALSE(practice_workflow("trainin-x", practice));
  EXPECT_FALSE(practice_workflow("training-x", sources));
  EXPECT_EQ(practice_sample(1).substr(0, 28), "type,indicator,context,case\n");
}

TEST(TeamReviewTest, PanelNamesTheAuthorAndTheDecision) {
  TeamState state = member("reviewer");
  EXPECT_EQ(author_name(state, "u1", "u1"), "You");
  EXPECT_EQ(author_name(state, "u9", "u1"), "u9");
  state.members.list = member_list_record(
      Value::Object{{"users", Value::Array{Value::Object{{"id", "u1"}, {"name", "Ana"}},
                                           Value::Object{{"id", "u9"}}}}});
  EXPECT_EQ(author_name(state, "u1", "u1"), "Ana");
  EXPECT_EQ(author_name(state, "u9", "u1"), "u9");
  EXPECT_EQ(decision_state_label("needs_review"), "Pending");
  EXPECT_EQ(decision_state_label("keep"), "Keep");
  EXPECT_EQ(decision_state_label("odd"), "odd");

  // The report entry needs the id and the exact value; the first such entry counts.
  state.intel.report = answer_record<server::api::IntelReport>(Value::Object{
      {"job",
       Value::Object{
           {"report",
            Value::Object{{"indicators", Value::Array{Value::Object{{"indicator_id", "i1"},
                                                                    {"value", "Evil.example"}},
                                                      Value::Object{{"indicator_id", "i1"},
                                                                    {"value", "evil.example"},
                                                                    {"caution", "first"}},
                                                      Value::Object{{"indicator_id", "i1"},
                                                                    {"value", "evil.example"},
                                                                    {"caution", "second"}}}}}}}}});
  const server::api::IntelIndicator* entry = shared_report_entry(state, "i1", "evil.example");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->caution, "first");
  EXPECT_EQ(shared_report_entry(state, "i1", "other.example"), nullptr);
  EXPECT_EQ(shared_report_entry(state, "i2", "evil.example"), nullptr);
}

// A review of `indicators`, `pending` of them still to decide, whose kept ones need no reason.
Value open_review(Value indicators, std::int64_t pending) {
  Value detail = detail_of(std::move(indicators));
  detail["gate"].set("pending", Value::integer(pending));
  detail.set("config", Value::Object{{"id", "wf"},
                                     {"name", "Daily feed"},
                                     {"policy", Value::Object{{"require_reason_for_kept", false}}},
                                     {"sources", Value::Array{}}});
  return detail;
}

// The view in the headless App: what clicks change and send.
class TeamReviewViewTest : public testing::AppTest {
 protected:
  // The exchange below runs on the request threads and uses this fixture's members.
  ~TeamReviewViewTest() override { threads_->wait_all(); }
  App& start_review(std::string role, Value detail) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
    AppOptions o = options();
    // Changes answer with the detail as it stands, so the review stays on screen.
    o.team_exchange = [this](const TeamRequestJob& job) -> TeamOutcome {
      std::lock_guard lock(mutex_);
      if (job.method != "POST") return Value(Value::Object{});
      posts_.push_back(job);
      if (refusal_) return *refusal_;
      return held_detail_;
    };
    App& app = harness_.start(std::move(o));
    app.for_testing().shell.view = ViewId::team;
    ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 3000.0f);
    TeamState& team = app.for_testing().team;
    team.session.server_url = "http://127.0.0.1:4783";
    team.session.session_server = team.session.server_url;
    team.session.access_token = team_token('a');
    team.session.identity = identity_record(
        Value::Object{{"user", Value::Object{{"id", "u1"}, {"name", "Ana"}, {"role", role}}}});
    team.workflow.id = "wf";
    team.members.list = member_list_record(Value::Object{{"users", Value::Array{}}});
    {
      std::lock_guard lock(mutex_);
      held_detail_ = detail;
    }
    apply_workflow_detail(team, std::move(detail), false);
    harness_.frames(3);
    return app;
  }
  TeamState& team() { return harness_.app().for_testing().team; }
  void settle() {
    for (int i = 0; i < 2000 && !team().idle(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      harness_.frame();
    }
    harness_.frames(2);
  }
  bool click(std::string_view label, std::string_view window = "##central") {
    const bool found = harness_.click_item(label, window);
    EXPECT_TRUE(found) << label;
    return found;
  }
  std::optional<ProbedItem> item(std::string_view label) const {
    return harness_.item(label, "##central");
  }
  std::optional<TeamRequestJob> last_post() {
    std::lock_guard lock(mutex_);
    if (posts_.empty()) return std::nullopt;
    return posts_.back();
  }

  // Frames until `label` holds the keyboard focus, drawn; false after twice round `bound`.
  bool tab_to(std::string_view label, std::size_t bound = 60, bool back = false) {
    for (std::size_t i = 0; i <= bound; ++i) {
      const std::optional<ProbedItem> target = item(label);
      if (target && harness_.focused() == target->id && harness_.focus_drawn()) return true;
      harness_.tab(back);
    }
    return false;
  }
  // Whether `label` was drawn in the last frame wholly inside the visible part of its window.
  bool in_view(std::string_view label) const {
    const std::optional<ProbedItem> found = item(label);
    return found && testing::Harness::in_view(*found);
  }

  std::mutex mutex_;
  std::vector<TeamRequestJob> posts_;
  Value held_detail_;
  std::optional<TeamFailure> refusal_;
};

TEST_F(TeamReviewViewTest, RowsFocusChecksAndDecisionsThroughClicks) {
  start_review("reviewer",
               open_review(Value::Array{indicator("i1", "evil.example", "needs_review"),
                                        indicator("i2", "good.example", "keep", "Seen")},
                           1));
  ASSERT_TRUE(item("2. Review indicators") || item("evil.example"));
  EXPECT_FALSE(item("good.example")) << "pending only at first";
  ASSERT_TRUE(click("evil.example"));
  EXPECT_EQ(team().review.focused_id, "i1");
  ASSERT_TRUE(item("Show relationships"));
  EXPECT_FALSE(item("Discuss this IOC")->disabled);

  click("Pending only");
  EXPECT_TRUE(team().review.focused_id.empty()) << "a filter change drops the focus";
  ASSERT_TRUE(item("good.example"));
  click("Select visible");
  EXPECT_EQ(team().review.checked_ids, (IdSet{"i1", "i2"}));
  ASSERT_TRUE(click("Exclude"));
  settle();
  const std::optional<TeamRequestJob> post = last_post();
  ASSERT_TRUE(post);
  EXPECT_EQ(post->url, "http://127.0.0.1:4783/api/workflows/wf/decisions");
  ASSERT_TRUE(post->body);
  EXPECT_EQ(base::json::to_compact(*post->body),
            R"({"expected_revision":4,"ids":["i1","i2"],"reason":"","state":"exclude"})");
}

// Without a mouse: from the search field, Tab visits every enabled control of the window in
// the order they are drawn, the menu bar, the tabs and the status strip too, and comes back
// round; Shift+Tab goes back; the focus is drawn; the table's rows are one stop, the arrows
// moving among them; Enter or Space presses the control the focus is on.
TEST_F(TeamReviewViewTest, TabReachesEveryControlInReadingOrderAndEnterOrSpacePressesIt) {
  start_review("reviewer", open_review(Value::Array{indicator("i1", "evil.example", "needs_review"),
                                                    indicator("i2", "bad.example", "needs_review")},
                                       2));
  // The first row focused, whose panel the keyboard's arrival on the row would open, so that
  // the ring stays as it is taken here.
  ASSERT_TRUE(click("evil.example###value"));
  ASSERT_TRUE(click("##team_review_search"));
  std::vector<ProbedItem> controls;
  int row_controls = 0;
  for (const ProbedItem& probed : harness_.ring()) {
    // The rows are entered at the first row's check box, then its value; the next Tab leaves.
    const bool row = probed.window.find("##team_review_rows") != std::string::npos;
    if (!row || row_controls++ < 2) controls.push_back(probed);
  }
  const auto start = std::ranges::find(controls, std::string("##team_review_search"),
                                       [](const ProbedItem& c) { return c.label; });
  ASSERT_NE(start, controls.end());
  std::rotate(controls.begin(), start, controls.end());
  // The decision buttons wait for a selection.
  const std::vector<std::string> must = {"Pending only",   "Clear selection",
                                         "Select visible", "More review actions",
                                         "More decisions", "##team_decision_reason",
                                         "Account",        "##workflow_chooser",
                                         "File",           "Team"};
  for (const std::string& label : must) {
    EXPECT_TRUE(std::ranges::any_of(controls, [&](const ProbedItem& c) {
      return c.shown() == label || c.label == label;
    })) << label;
  }

  for (std::size_t i = 1; i <= controls.size(); ++i) {
    harness_.tab();
    const ProbedItem& expected = controls[i % controls.size()];
    ASSERT_EQ(harness_.focused(), expected.id)
        << "Tab " << i << " should reach " << expected.label << " in " << expected.window;
    EXPECT_TRUE(harness_.focus_drawn()) << expected.label;
  }
  harness_.tab(true);
  EXPECT_EQ(harness_.focused(), controls.back().id) << "Shift+Tab goes back round";

  // Round the ring once at most; the focused indicator's panel adds its controls to it.
  const auto tab_to = [&](std::string_view label) {
    for (std::size_t i = 0; i <= 2 * controls.size(); ++i) {
      const std::optional<ProbedItem> target = item(label);
      if (target && harness_.focused() == target->id) return true;
      harness_.tab();
    }
    return false;
  };
  ASSERT_TRUE(tab_to("##check"));
  harness_.key(keys::kRight);
  harness_.frames(2);
  EXPECT_EQ(harness_.focused(), item("evil.example###value")->id);
  harness_.key(keys::kDown);
  harness_.frames(2);
  EXPECT_EQ(harness_.focused(), item("bad.example###value")->id);
  harness_.key(keys::kEnter);
  harness_.frames(2);
  EXPECT_EQ(team().review.focused_id, "i2");

  ASSERT_TRUE(tab_to("Select visible"));
  harness_.key(keys::kEnter);
  harness_.frames(2);
  EXPECT_EQ(team().review.checked_ids, (IdSet{"i1", "i2"}));
  ASSERT_TRUE(tab_to("Exclude"));
  harness_.key(' ');
  harness_.frames(2);
  settle();
  ASSERT_TRUE(last_post());
  EXPECT_EQ(last_post()->url, "http://127.0.0.1:4783/api/workflows/wf/decisions");
  EXPECT_EQ(base::json::to_compact(*last_post()->body),
            R"({"expected_revision":4,"ids":["i1","i2"],"reason":"","state":"exclude"})");
}

// The section scrolls: from "Original evidence" at its visible part's bottom edge, Tab reaches
// the reason, Keep and Exclude below it, each scrolled into view, and Shift+Tab comes back.
TEST_F(TeamReviewViewTest, TabReachesTheControlsBelowTheVisiblePartAndScrollsThemIntoView) {
  start_review("reviewer",
               open_review(Value::Array{indicator("i1", "evil.example", "needs_review")}, 1));
  ASSERT_TRUE(click("evil.example"));
  ASSERT_TRUE(item("Original evidence (0)###original_evidence"));
  // A window as low as leaves the section's visible part ending under the panel's last header.
  const ImGuiWindow* section =
      ImGui::FindWindowByName(item("Original evidence (0)###original_evidence")->window.c_str());
  ASSERT_NE(section, nullptr);
  const float below = ImGui::GetIO().DisplaySize.y - section->InnerClipRect.Max.y;
  ImGui::GetIO().DisplaySize.y =
      item("Original evidence (0)###original_evidence")->max.y + below + 2.0f;
  harness_.frames(2);
  ASSERT_TRUE(tab_to("Original evidence (0)###original_evidence"));
  EXPECT_TRUE(in_view("Original evidence (0)###original_evidence"));
  EXPECT_FALSE(item("Keep")) << "laid out below the visible part, so not drawn";
  EXPECT_FALSE(item("Exclude"));
  const std::vector<std::string> after = {"##team_decision_reason", "Keep", "Exclude",
                                          "More decisions"};
  for (const std::string& label : after) {
    harness_.tab();
    ASSERT_TRUE(item(label)) << label;
    EXPECT_EQ(harness_.focused(), item(label)->id) << label;
    EXPECT_TRUE(harness_.focus_drawn()) << label;
    EXPECT_TRUE(in_view(label)) << label;
  }
  EXPECT_EQ(ImGui::GetActiveID(), 0u);
  for (auto label = after.rbegin() + 1; label != after.rend(); ++label) {
    harness_.tab(true);
    EXPECT_EQ(harness_.focused(), item(*label)->id) << *label;
    EXPECT_TRUE(in_view(*label)) << *label;
  }
  harness_.tab(true);
  EXPECT_EQ(harness_.focused(), item("Original evidence (0)###original_evidence")->id);
}

// The release note and the rejection form that "Reject request" opens lie below the visible
// part of the section: Tab reaches the note; Enter on "Reject request" gives the form's reason
// the keyboard, and Tab its buttons, each scrolled into view.
TEST_F(TeamReviewViewTest, TabReachesTheReleaseNoteAndTheRejectionFormBelowTheVisiblePart) {
  Value detail = detail_of(Value::Array{indicator("i1", "evil.example", "keep", "Seen")});
  detail.set("decision_actors", Value::Object{{"i1", "u2"}});
  detail.set("publication_request", Value::Object{{"id", "r1"},
                                                  {"status", "pending"},
                                                  {"candidate_digest", std::string(64, 'c')},
                                                  {"requested_by", "u2"}});
  start_review("publisher", std::move(detail));
  ASSERT_TRUE(item("Reject request"));
  ImGui::GetIO().DisplaySize.y = 520.0f;
  harness_.frames(2);
  EXPECT_FALSE(item("Reject request")) << "below the visible part";
  ASSERT_TRUE(tab_to("##team_publication_note"));
  EXPECT_TRUE(in_view("##team_publication_note"));
  ASSERT_TRUE(tab_to("Reject request"));
  harness_.key(keys::kEnter);
  harness_.frames(2);
  ASSERT_FALSE(team().publication.rejection_request_id.empty());
  // The form opens below the visible part and takes the keyboard on its reason, scrolled into
  // view.
  harness_.frames(3);
  ASSERT_TRUE(item("##team_rejection_reason"));
  EXPECT_EQ(harness_.focused(), item("##team_rejection_reason")->id);
  EXPECT_TRUE(in_view("##team_rejection_reason"));
  // Confirmation waits for a reason.
  harness_.type("Needs the capture");
  harness_.frames(2);
  for (const char* label : {"Confirm rejection", "Cancel rejection"}) {
    harness_.tab();
    ASSERT_TRUE(item(label)) << label;
    EXPECT_EQ(harness_.focused(), item(label)->id) << label;
    EXPECT_TRUE(in_view(label)) << label;
  }
  EXPECT_EQ(team().publication.rejection_reason, "Needs the capture");
  harness_.tab(true);
  harness_.tab(true);
  EXPECT_EQ(harness_.focused(), item("##team_rejection_reason")->id);
}

// Enter on Keep refused as stale greys Keep and Exclude: as the request ends, the focus goes on
// from the disabled Keep to the next enabled control, drawn, and Shift+Tab passes the two
// disabled ones. When the focused "Reload revision" goes away, the focus moves to the control
// that followed it.
TEST_F(TeamReviewViewTest, AfterKeepIsDisabledOrAControlGoesTheFocusGoesOnInReadingOrder) {
  start_review("reviewer", open_review(Value::Array{indicator("i1", "evil.example", "needs_review"),
                                                    indicator("i2", "bad.example", "needs_review")},
                                       2));
  refusal_ = TeamFailure{409, "revision_conflict", "The workflow changed.", 5};
  ASSERT_TRUE(click("evil.example"));
  ASSERT_TRUE(tab_to("Keep"));
  harness_.key(keys::kEnter);
  harness_.frames(2);
  settle();
  ASSERT_TRUE(last_post());
  ASSERT_TRUE(team().workflow.revision_conflict);
  ASSERT_TRUE(item("Keep")->disabled);
  ASSERT_TRUE(item("Exclude")->disabled);
  EXPECT_EQ(harness_.focused(), item("More decisions")->id);
  EXPECT_TRUE(harness_.focus_drawn());
  harness_.tab(true);
  EXPECT_EQ(harness_.focused(), item("##team_decision_reason")->id);

  ASSERT_TRUE(tab_to("Reload revision"));
  const std::vector<ProbedItem> ring = harness_.ring();
  const auto reload = std::ranges::find(ring, item("Reload revision")->id, &ProbedItem::id);
  ASSERT_TRUE(reload != ring.end() && reload + 1 != ring.end());
  const ProbedItem following = *(reload + 1);
  team().workflow.revision_conflict = false;
  harness_.frames(2);
  EXPECT_FALSE(item("Reload revision"));
  EXPECT_EQ(harness_.focused(), following.id) << following.label;
  EXPECT_TRUE(harness_.focus_drawn());
}

// On a workflow of 100,000 indicators the table is one stop: from the first row's control the
// arrows walk the rows, and a few Tabs reach Keep, the controls between the table and it.
TEST_F(TeamReviewViewTest, OnAHundredThousandRowsKeepIsAFewTabsFromTheTable) {
  start_review("reviewer", open_review(many_indicators(100'000), 50'000));
  // As low as the desktop's window: the section scrolls on the way to Keep.
  ImGui::GetIO().DisplaySize.y = 840.0f;
  harness_.frames(2);
  ASSERT_TRUE(click("host0.example###value"));
  ASSERT_EQ(team().review.focused_id, "i000000");
  // Out of the table and back into it at the row clicked.
  harness_.tab();
  harness_.tab(true);
  ASSERT_EQ(harness_.focused(), item("host0.example###value")->id);
  // The focused indicator's panel, then the decision's reason and Keep.
  const std::vector<std::string> between = {
      "Show relationships",
      "Discuss this IOC",
      "Authorize sharing this IOC with external reputation providers",
      "Original evidence (0)###original_evidence",
      "##team_decision_reason",
      "Keep"};
  std::size_t presses = 0;
  for (const std::string& label : between) {
    harness_.tab();
    ++presses;
    ASSERT_TRUE(item(label)) << label;
    ASSERT_EQ(harness_.focused(), item(label)->id) << label;
  }
  std::cout << "Tab presses from the first row's control to Keep: " << presses << "\n";
  // Back into the table as many Shift+Tabs away, at the row left there, and down the rows by
  // the arrows.
  for (std::size_t i = 0; i < presses; ++i) harness_.tab(true);
  ASSERT_TRUE(item("host0.example###value"));
  EXPECT_EQ(harness_.focused(), item("host0.example###value")->id);
  EXPECT_TRUE(in_view("host0.example###value"));
  for (int i = 0; i < 30; ++i) {
    harness_.key(keys::kDown);
    harness_.frames(2);
  }
  // The pending rows only, at first: every other one.
  ASSERT_TRUE(item("host60.example###value"));
  EXPECT_EQ(harness_.focused(), item("host60.example###value")->id);
  EXPECT_TRUE(in_view("host60.example###value"));
}

// On 100,000 rows the table is a list the keys walk, the row reached drawn and scrolled into
// view though the table draws only the rows in view: each key from the row the last one
// reached, at the value's place in the row. Tab from a row goes through its own controls,
// then on to what follows the table.
TEST_F(TeamReviewViewTest, OnAHundredThousandRowsTheListKeysReachAnyRowInView) {
  start_review("reviewer", open_review(many_indicators(100'000), 50'000));
  team().review.pending_only = false;
  harness_.frames(2);
  ASSERT_EQ(team().review.visible_rows.size(), 100'000u);
  ASSERT_TRUE(click("host0.example###value"));
  const auto value_of = [](std::size_t row) {
    return row % 2 == 0 ? fmt::format("host{}.example###value", row)
                        : fmt::format("Mixed{}.EXAMPLE###value", row);
  };
  // A page: the rows shown whole but one.
  const std::size_t shown = harness_.shown("##check", "##team_review_rows");
  ASSERT_GT(shown, 5u);
  const std::size_t last = 99'999;
  for (const testing::ListKey& c : testing::table_walk(100'000, shown - 1)) {
    harness_.press(c.key, c.ctrl);
    const std::string expected = value_of(c.row);
    const std::optional<ProbedItem> reached = item(expected);
    ASSERT_TRUE(reached) << expected << " is drawn";
    EXPECT_EQ(harness_.focused(), reached->id) << expected;
    EXPECT_TRUE(harness_.focus_drawn()) << expected;
    EXPECT_TRUE(in_view(expected)) << expected;
  }
  // At the last row, Shift+Tab reaches its check box, Tab its value again and then what
  // follows the table.
  harness_.press(keys::kEnd, true);
  const std::optional<ProbedItem> value = item(value_of(last));
  ASSERT_TRUE(value);
  harness_.tab(true);
  const std::optional<ProbedItem> check = harness_.focused_item();
  ASSERT_TRUE(check);
  EXPECT_EQ(check->label, "##check");
  EXPECT_TRUE(check->min.y < value->centre().y && check->max.y > value->centre().y)
      << "the last row's own check box";
  harness_.tab();
  EXPECT_EQ(harness_.focused(), value->id);
  harness_.tab();
  EXPECT_EQ(harness_.focused(), item("Show relationships")->id);
  // And back into the table at the row left.
  harness_.tab(true);
  EXPECT_EQ(harness_.focused(), item(value_of(last))->id);
}

// Escape in a reason field being typed keeps the text and the keyboard: what is typed next
// goes on from there.
TEST_F(TeamReviewViewTest, EscapeInTheDecisionReasonKeepsTheTextAndTheFocus) {
  start_review("reviewer",
               detail_of(Value::Array{indicator("i1", "evil.example", "needs_review")}));
  ASSERT_TRUE(click("##team_decision_reason"));
  harness_.type("Beacon to C2");
  harness_.frame();
  ASSERT_EQ(team().review.decision_reason, "Beacon to C2");
  harness_.key(keys::kEscape);
  harness_.frame();
  EXPECT_EQ(team().review.decision_reason, "Beacon to C2");
  EXPECT_EQ(ImGui::GetActiveID(), item("##team_decision_reason")->id);
  harness_.type(" seen twice");
  harness_.frames(2);
  EXPECT_EQ(team().review.decision_reason, "Beacon to C2 seen twice");
}

// The banner of a workflow changed meanwhile comes into a line kept for it: no control below
// it moves, so a click aimed at one still lands on it.
TEST_F(TeamReviewViewTest, TheRevisionBannerMovesNoControlBelowIt) {
  start_review("reviewer",
               open_review(Value::Array{indicator("i1", "evil.example", "needs_review")}, 1));
  std::vector<ProbedItem> before;
  for (const char* label :
       {"Investigations", "##workflow_chooser", "Pending only", "More decisions"}) {
    ASSERT_TRUE(item(label)) << label;
    before.push_back(*item(label));
  }
  EXPECT_FALSE(item("Reload revision"));
  team().workflow.revision_conflict = true;
  harness_.frame();
  ASSERT_TRUE(item("Reload revision"));
  for (const ProbedItem& was : before) {
    EXPECT_EQ(item(was.label)->min.y, was.min.y) << was.label;
  }
}

TEST_F(TeamReviewViewTest, PublisherPublishesAfterConfirmingAndSeesTheVerificationSection) {
  Value detail = detail_of(Value::Array{indicator("i1", "evil.example", "keep", "Seen")});
  detail.set("decision_actors", Value::Object{{"i1", "u2"}});
  start_review("publisher", std::move(detail));
  ASSERT_TRUE(item("Publish release"));
  EXPECT_TRUE(item("Publish release")->disabled);
  click("Optional independent verification");
  ASSERT_TRUE(item("Verify selected"));
  EXPECT_TRUE(item("Verify selected")->disabled);

  click("More review actions");
  ASSERT_TRUE(click("Select decisions for optional verification", "##Popup"));
  EXPECT_EQ(team().review.checked_ids, IdSet{"i1"});
  click("I inspected the selected decisions and their evidence");
  ASSERT_FALSE(item("Verify selected")->disabled);
  click("Verify selected");
  settle();
  ASSERT_TRUE(last_post());
  EXPECT_EQ(last_post()->url, "http://127.0.0.1:4783/api/workflows/wf/verify");

  team().publication.note = "  weekly  ";
  click("I approve this candidate for publication");
  ASSERT_FALSE(item("Publish release")->disabled);
  click("Publish release");
  settle();
  ASSERT_TRUE(last_post());
  EXPECT_EQ(last_post()->url, "http://127.0.0.1:4783/api/workflows/wf/publish");
  EXPECT_EQ(base::json::to_compact(*last_post()->body),
            R"({"expected_digest":")" + std::string(64, 'c') +
                R"(","expected_revision":4,"note":"weekly"})");
}

TEST_F(TeamReviewViewTest, AWorkflowWithoutARunShowsOnlyTheImportStep) {
  start_review("reviewer", detail_without_run("training-synthetic", "Practice"));
  team().workflow.id = "training-synthetic";
  harness_.frames(2);
  EXPECT_FALSE(item("Pending only"));
  ASSERT_TRUE(item("Import and prepare review"));
  EXPECT_TRUE(item("Import and prepare review")->disabled);
  click("Load practice day 1");
  ASSERT_EQ(team().review.staged_snapshot.count("feed"), 1u);
  EXPECT_EQ(team().review.staged_snapshot["feed"].name, "Load practice day 1");
  ASSERT_FALSE(item("Import and prepare review")->disabled);
  click("Import and prepare review");
  settle();
  ASSERT_TRUE(last_post());
  EXPECT_EQ(last_post()->url, "http://127.0.0.1:4783/api/workflows/training-synthetic/prepare");
}

// The scroll offset of the child window whose name holds `name`.
float child_scroll(std::string_view name) {
  for (const ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find(name) != std::string_view::npos)
      return window->Scroll.y;
  }
  return -1.0f;
}

// A workflow comes with its own view of the review: the import step open while it has no run,
// the indicator table and the section each starting at their top.
TEST_F(TeamReviewViewTest, EachWorkflowAndSectionShownAnewStartsAtTheTopWithItsImportStep) {
  Value many = many_indicators(400);
  start_review("reviewer", detail_of(std::move(many)));
  ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 840.0f);
  team().review.pending_only = false;
  harness_.frames(3);
  EXPECT_FALSE(item("Choose file")) << "a workflow with a run opens with the step closed";
  for (ImGuiWindow* window : GImGui->Windows) {
    const std::string_view name(window->Name);
    if (name.find("team_review_rows") != std::string_view::npos) {
      ImGui::SetScrollY(window, window->ScrollMax.y);
    } else if (name.find("team_section_scroll") != std::string_view::npos) {
      ImGui::SetScrollY(window, window->ScrollMax.y);
    }
  }
  harness_.frames(2);
  ASSERT_GT(child_scroll("team_review_rows"), 0.0f);
  ASSERT_GT(child_scroll("team_section_scroll"), 0.0f);

  // Another workflow, without a run: its step is open and its view starts at the top.
  apply_workflow_detail(team(), detail_without_run("second", "Second"), false);
  harness_.frames(3);
  EXPECT_TRUE(item("Choose file")) << "the import step is open without a run";
  EXPECT_EQ(child_scroll("team_section_scroll"), 0.0f);

  // Back to the first one, with rows: its table starts at the top too.
  apply_workflow_detail(team(), detail_of(many_indicators(40)), false);
  team().review.pending_only = false;
  harness_.frames(3);
  EXPECT_EQ(child_scroll("team_review_rows"), 0.0f);

  // Another section starts at its top.
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find("team_section_scroll") != std::string_view::npos) {
      ImGui::SetScrollY(window, window->ScrollMax.y);
    }
  }
  harness_.frames(2);
  open_team_section(team(), TeamSection::feeds_and_releases);
  harness_.frames(3);
  EXPECT_EQ(child_scroll("team_section_scroll"), 0.0f);
}

}  // namespace
}  // namespace tallyport::gui
