/*
 * Checks which reason, if any, blocks a team action, and what an allowed decision sends. A
 * signed-in state with two indicators is the common starting point, and each test changes it and
 * asks one of three checks. The gate looks at connection, role, running request, conflict and
 * snapshot; the selection check adds the chosen ids and the length of the reason; the decision
 * check adds the need for a reason when keeping. The last test follows decision_action through
 * team_call to the path and the JSON body.
 */
#include "gui/team/review/team_action_gate.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_dispatch.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using Block = std::optional<TeamActionBlock>;
using TeamActionBlock::analysis_stale;
using TeamActionBlock::keep_needs_reason;
using TeamActionBlock::no_snapshot;
using TeamActionBlock::not_connected;
using TeamActionBlock::nothing_selected;
using TeamActionBlock::publisher_role_required;
using TeamActionBlock::reason_too_long;
using TeamActionBlock::request_running;
using TeamActionBlock::review_role_required;
using TeamActionBlock::revision_conflict;
using TeamActionBlock::selection_missing;
using TeamActionBlock::too_many_selected;

// Without findings an indicator never triggers the warnings rule, which is why the tests on roles
// and selections can leave them out.
Value indicator(std::string id, std::vector<Value> findings = {}) {
  return Value::Object{{"id", std::move(id)}, {"findings", Value::Array(std::move(findings))}};
}

// Policy and profile default to empty objects, so a test that passes neither runs under the
// default rules. The revision 7 set here returns as expected_revision in the request bodies.
Value detail_with(Value indicators, Value policy = Value::Object{},
                  Value profile = Value::Object{}) {
  return Value::Object{
      {"revision", 7},
      {"config",
       Value::Object{{"id", "w"}, {"policy", std::move(policy)}, {"profile", std::move(profile)}}},
      {"run", Value::Object{{"review", Value::Object{{"indicators", std::move(indicators)}}}}}};
}

// The role text is taken as given, so a test can use one that no server would send. The identity
// has no other field, and the detail supplies i1 and i2 as the ids that can be selected.
TeamState signed_in(std::string role) {
  TeamState state;
  state.session.identity =
      identity_record(Value::Object{{"user", Value::Object{{"role", std::move(role)}}}});
  apply_workflow_detail(state, detail_with(Value::Array{indicator("i1"), indicator("i2")}), false);
  return state;
}

// The fixture's detail with `edit` made to it, held as a server's answer is.
void hold_gate_detail_edited(TeamState& s, const std::function<void(Value&)>& edit) {
  // Starts from the same two indicators as signed_in, so the edit is the only difference between
  // this detail and the one it replaces.
  Value detail = detail_with(Value::Array{indicator("i1"), indicator("i2")});
  edit(detail);
  hold_workflow_detail(s.workflow, std::move(detail));
}

// Cases with two failures at once fix the order. A viewer during a running request gets the role
// reason, so the role is tested before the request; a reviewer gets request_running for the review
// classes but the publisher reason for the other two. Importing and rejecting a publication need
// no snapshot and no current analysis, so they stay open where the three classes between them are
// blocked.
TEST(TeamActionGateTest, TheFirstFailingTestDecides) {
  // The position in this array is the column in each case's expected list, so both must keep the
  // same order, and a new class needs a new column in every case and a higher loop bound.
  const TeamActionClass all[] = {TeamActionClass::import_snapshot,
                                 TeamActionClass::decide_selection,
                                 TeamActionClass::submit_for_approval, TeamActionClass::publish,
                                 TeamActionClass::reject_publication};
  struct Case {
    const char* what;
    std::function<void(TeamState&)> change;
    std::string role;
    bool idle;
    Block expected[5];  // for each class above
  };
  const Case cases[] = {
      {"signed out",
       [](TeamState& s) { s.session.identity.reset(); },
       "admin",
       true,
       {not_connected, not_connected, not_connected, not_connected, not_connected}},
      {"viewer while busy",
       [](TeamState&) {},
       "viewer",
       false,
       {review_role_required, review_role_required, review_role_required, publisher_role_required,
        publisher_role_required}},
      {"reviewer while busy",
       [](TeamState&) {},
       "reviewer",
       false,
       {request_running, request_running, request_running, publisher_role_required,
        publisher_role_required}},
      {"role texts are exact",
       [](TeamState&) {},
       "Admin",
       true,
       {review_role_required, review_role_required, review_role_required, publisher_role_required,
        publisher_role_required}},
      {"conflict",
       [](TeamState& s) { s.workflow.revision_conflict = true; },
       "admin",
       true,
       {revision_conflict, revision_conflict, revision_conflict, revision_conflict,
        revision_conflict}},
      {"a run of another type",
       [](TeamState& s) { hold_gate_detail_edited(s, [](Value& d) { d.set("run", "r1"); }); },
       "publisher",
       true,
       {std::nullopt, no_snapshot, no_snapshot, no_snapshot, std::nullopt}},
      {"no run",
       [](TeamState& s) { hold_gate_detail_edited(s, [](Value& d) { d.set("run", nullptr); }); },
       "publisher",
       true,
       {std::nullopt, no_snapshot, no_snapshot, no_snapshot, std::nullopt}},
      {"stale config",
       [](TeamState& s) {
         // Either flag alone is enough to block; the next case sets only the other one.
         hold_gate_detail_edited(s, [](Value& d) { d.set("config_stale", true); });
       },
       "admin",
       true,
       {std::nullopt, analysis_stale, analysis_stale, analysis_stale, std::nullopt}},
      {"reanalysis",
       [](TeamState& s) {
         hold_gate_detail_edited(s, [](Value& d) { d.set("reanalysis_required", true); });
       },
       "admin",
       true,
       {std::nullopt, analysis_stale, analysis_stale, analysis_stale, std::nullopt}},
      {"flags of another type",
       [](TeamState& s) {
         // Only a JSON true counts as a flag: "yes" and 1 block nothing. A run of the wrong type
         // is treated the other way, as no snapshot, and does block.
         hold_gate_detail_edited(s, [](Value& d) {
           d.set("config_stale", "yes");
           d.set("reanalysis_required", 1);
         });
       },
       "admin",
       true,
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    // Each case gets a state of its own, and its change comes after signing in, so it can undo
    // part of that, as the signed-out case does with the identity.
    TeamState state = signed_in(c.role);
    c.change(state);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(team_action_gate(state, all[i], c.idle), c.expected[i]) << c.what << " class " << i;
    }
  }
}

TEST(TeamActionGateTest, SelectionChecks) {
  TeamState state = signed_in("reviewer");
  // Nothing is checked and nothing is focused yet; this is the one way here to have no selection.
  EXPECT_EQ(check_selection_action(state, true), nothing_selected);
  // With no checked rows the focused row stands for the selection.
  state.review.focused_id = "i2";
  EXPECT_EQ(check_selection_action(state, true), std::nullopt);
  // Checked rows replace the focused one. A single id that the held detail lacks blocks the whole
  // action, although i1 and the focused i2 both exist.
  state.review.checked_ids = {"i1", "gone"};
  EXPECT_EQ(check_selection_action(state, true), selection_missing);

  // 50,000 ids pass, 50,001 do not.
  Value many = Value::Array{};
  IdSet ids;
  for (int i = 0; i < 50'001; ++i) {
    std::string id = "x" + std::to_string(i);
    // The id is copied into the indicator first and moved into the set afterwards; the other way
    // round the indicator would get a moved-from string.
    many.push_back(indicator(id));
    ids.insert(std::move(id));
  }
  // The detail has to contain all these ids, or selection_missing could be the answer instead of
  // the limit on the count.
  apply_workflow_detail(state, detail_with(std::move(many)), false);
  state.review.checked_ids = ids;
  EXPECT_EQ(check_selection_action(state, true), too_many_selected);
  state.review.checked_ids.erase(state.review.checked_ids.begin());
  EXPECT_EQ(check_selection_action(state, true), std::nullopt);

  // 8,000 bytes as typed pass; 8,001 do not, even when the excess is white space.
  state.review.decision_reason = std::string(7'999, 'r') + " ";
  EXPECT_EQ(check_selection_action(state, true), std::nullopt);
  // The request body trims this space away, but the limit counts the text before trimming.
  state.review.decision_reason += " ";
  EXPECT_EQ(check_selection_action(state, true), reason_too_long);
}

// Two rules can ask for a reason. The policy's rule covers every kept indicator and is off only
// when it is a JSON false, so "no" leaves it on. With it off, the profile's rule, on by default,
// covers a selection in which at least one indicator has a warning: plain with noted needs no
// reason, plain with warned does. A finding without a severity counts like a warning, one marked
// info does not.
TEST(TeamActionGateTest, KeepReasonRule) {
  const Value warning = Value::Object{{"severity", "warning"}};
  const Value info = Value::Object{{"severity", "info"}};
  const Value no_severity = Value::Object{{"code", "c"}};
  const Value indicators =
      Value::Array{indicator("plain"), indicator("noted", {info}), indicator("warned", {warning}),
                   indicator("unsure", {no_severity})};
  // Turns the policy's rule off, without which the profile's rule would never decide a case.
  const Value off = Value::Object{{"require_reason_for_kept", false}};
  struct Case {
    Value policy;
    Value profile;
    IdSet selection;
    bool needs_reason;
  };
  const Case cases[] = {
      {Value::Object{}, Value::Object{}, {"plain"}, true},  // the policy's default
      {Value::Object{{"require_reason_for_kept", "no"}}, Value::Object{}, {"plain"}, true},
      {off, Value::Object{{"require_reason_for_warnings", false}}, {"warned"}, false},
      {off, Value::Object{}, {"plain", "noted"}, false},
      {off, Value::Object{}, {"plain", "warned"}, true},
      {off, Value::Object{{"require_reason_for_warnings", true}}, {"unsure"}, true},
  };
  for (const Case& c : cases) {
    WorkflowState held;
    // Asks the rule directly with an explicit selection, without identity, role or focus; the
    // second half of the loop must reach the same answer through the whole decision check.
    hold_workflow_detail(held, detail_with(indicators, c.policy, c.profile));
    EXPECT_EQ(review_requirements(held, c.selection), c.needs_reason)
        << base::json::to_compact(c.policy) << " " << *c.selection.begin();
    // The same rule through the checked rows of the review, read from its row index.
    TeamState checked = signed_in("reviewer");
    apply_workflow_detail(checked, detail_with(indicators, c.policy, c.profile), false);
    checked.review.checked_ids = c.selection;
    EXPECT_EQ(check_decision_action(checked, true),
              c.needs_reason ? Block(keep_needs_reason) : Block())
        << base::json::to_compact(c.policy) << " " << *c.selection.begin();
  }

  TeamState state = signed_in("reviewer");
  state.review.focused_id = "i1";
  // A reason made of spaces counts as none. The policy is empty here, so its default asks for one
  // even though i1 has no findings.
  state.review.decision_reason = "  ";
  EXPECT_EQ(check_decision_action(state, true), keep_needs_reason);
  EXPECT_EQ(check_selection_action(state, true), std::nullopt);  // Exclude stays available
}

TEST(TeamActionGateTest, DecisionBodies) {
  TeamState state = signed_in("reviewer");
  // The ids are inserted in reverse, yet the bodies list i1 before i2: the set's order decides,
  // not the order of checking.
  state.review.checked_ids = {"i2", "i1"};
  state.review.decision_reason = "  reviewed twice \n";
  const TeamRequest keep = decision_action(state, DecisionControl::keep);
  EXPECT_TRUE(std::holds_alternative<DecideIndicators>(keep));
  EXPECT_TRUE(team_call(keep).path.ends_with("/decisions"));
  // The body carries the revision the decision was based on, and the reason without its outer
  // spaces and line break.
  EXPECT_EQ(
      base::json::to_compact(*team_call(keep).body),
      R"({"expected_revision":7,"ids":["i1","i2"],"reason":"reviewed twice","state":"keep"})");
  EXPECT_EQ(
      base::json::to_compact(
          *team_call(decision_action(state, DecisionControl::mark_pending)).body),
      R"({"expected_revision":7,"ids":["i1","i2"],"reason":"reviewed twice","state":"needs_review"})");
  // Renewing is a request type of its own with its own path, and its body has no state field
  // because it makes no keep or exclude choice.
  const TeamRequest renew = decision_action(state, DecisionControl::renew_validity);
  EXPECT_TRUE(std::holds_alternative<RenewIndicators>(renew));
  EXPECT_TRUE(team_call(renew).path.ends_with("/renew"));
  EXPECT_EQ(base::json::to_compact(*team_call(renew).body),
            R"({"expected_revision":7,"ids":["i1","i2"],"reason":"reviewed twice"})");
}

}  // namespace
}  // namespace tallyport::gui
