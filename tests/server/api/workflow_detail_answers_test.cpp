/*
 * Checks how read_workflow_run_review turns the JSON detail of a workflow run into lenient
 * records, and how whole_run and complete_indicator rebuild the typed model from the same data.
 * The helpers build a typed run, model::to_json_value serialises it and detail_of wraps it; the
 * tests then change the JSON before reading it. Reading takes the run out of the detail it is
 * given, so whatever a test compares against must be kept or computed beforehand. The strict typed
 * reader serves as the measure for whole_run, both for values and for error messages.
 */
#include "server/api/workflow_detail_answers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "model/json_record.h"
#include "support/test_support.h"

namespace tallyport::server::api {
namespace {

using base::json::Value;

// Every call gives an undecided indicator with one warning and two observations. Tests that need
// another state change it afterwards.
model::Indicator indicator(std::string id, std::string value) {
  model::Indicator out;
  out.id = std::move(id);
  out.kind = model::IndicatorKind::domain;
  out.value = std::move(value);
  model::Observation seen;
  seen.source_id = "s1";
  seen.source_name = "capture.csv";
  seen.source_sha256 = std::string(64, 'a');
  seen.location = "line 2";
  // Reads out.value because the parameter was moved from above and no longer holds the text.
  seen.raw = out.value;
  seen.context = "GET / Host: " + out.value;
  out.observations = {seen, seen};
  out.observations[1].location = "line 9";
  out.findings = {{"suffix", model::Severity::warning, "Unlisted suffix", std::nullopt}};
  out.decision = {model::DecisionState::needs_review, "", "2025-03-01T08:00:00Z",
                  std::string(64, 'f'), std::nullopt};
  return out;
}

// A run as the server stores it, with the first indicator decided before and now, given a
// validity, and changed against an earlier run.
workflow::WorkflowRun server_run() {
  workflow::WorkflowRun run;
  run.id = "r1";
  run.workflow.id = "wf";
  run.as_of = "2025-03-01T08:00:00Z";
  run.review.id = "rv";
  run.review.indicators = {indicator("i1", "a.example"), indicator("i2", "b.example"),
                           indicator("i3", "c.example")};
  // The reference stays valid because the indicators vector is not resized after this point.
  model::Indicator& first = run.review.indicators[0];
  first.decision.state = model::DecisionState::keep;
  first.decision.reason = "Seen in the capture";
  // Copied after the keep decision is set, so the prior decision differs from the current one in
  // state and reason alone. Reading "exclude" and "Old sinkhole" later therefore proves that the
  // value came from prior_decisions.
  model::ReviewDecision before = first.decision;
  before.state = model::DecisionState::exclude;
  before.reason = "Old sinkhole";
  // Keyed by indicator id. Only i1 gets an entry here and in lifecycle, which leaves i2 as the
  // example of an indicator with neither.
  run.prior_decisions[first.id] = before;
  workflow::Lifecycle lifecycle;
  lifecycle.valid_until = "2025-04-01T08:00:00Z";
  run.lifecycle[first.id] = lifecycle;
  run.changes.push_back({first.id, workflow::ChangeKind::evidence_changed, std::nullopt});
  return run;
}

// Both decision maps start empty so that a test can add entries by indicator id. The revision is
// the one member that reading is expected to leave behind.
Value detail_of(Value run) {
  return Value::Object{{"revision", 3},
                       {"run", std::move(run)},
                       {"decision_actors", Value::Object{}},
                       {"decision_approvals", Value::Object{}}};
}

TEST(WorkflowDetailAnswersTest, TheServersRunReadsIntoItsRecords) {
  const workflow::WorkflowRun run = server_run();
  // The references below index the first two entries, so a shorter list has to stop the test here.
  ASSERT_GE(run.review.indicators.size(), 2u);
  const std::string& first = run.review.indicators[0].id;
  const std::string& second = run.review.indicators[1].id;
  Value detail = detail_of(model::to_json_value(run));
  detail["decision_actors"].set(first, "u2");
  detail["decision_approvals"].set(first,
                                   Value::Object{{"approved_at", "2025-03-02T00:00:00+00:00"},
                                                 {"decision_hash", std::string(64, 'd')},
                                                 {"verifier_id", "u3"},
                                                 {"verifier_name", "Cy"}});
  // An explicit null, unlike a missing key, must also read as no approval; approval(1) is checked
  // for that below.
  detail["decision_approvals"].set(second, nullptr);

  // The run is moved out of the detail here. The ids in first and second refer to the typed run,
  // so they remain usable.
  const WorkflowRunReview review = read_workflow_run_review(detail);
  EXPECT_TRUE(review.has_review && review.has_indicators);
  ASSERT_EQ(review.indicators.size(), run.review.indicators.size());
  for (std::size_t at = 0; at < review.indicators.size(); ++at) {
    const ReviewIndicator& indicator = review.indicators[at];
    // Compares the strictly rebuilt indicator with the typed original, while the lines below check
    // the lenient fields of the same entry.
    EXPECT_EQ(review.complete_indicator(at), run.review.indicators[at]) << at;
    EXPECT_TRUE(indicator.complete && indicator.has_id && indicator.has_decision);
    EXPECT_EQ(indicator.kind, "domain");
    EXPECT_EQ(indicator.value, run.review.indicators[at].value);
    ASSERT_EQ(indicator.observations.size(), 2u);
    EXPECT_EQ(indicator.observations[1].location, "line 9");
    EXPECT_EQ(indicator.observations[1].context, run.review.indicators[at].observations[1].context);
    EXPECT_EQ(indicator.findings,
              (std::vector<ReviewFinding>{{"suffix", "warning", "Unlisted suffix", std::nullopt}}));
    EXPECT_TRUE(indicator.warned);
  }
  const ReviewIndicator& decided = review.indicators[0];
  EXPECT_EQ(decided.state, "keep");
  EXPECT_TRUE(decided.decided());
  EXPECT_EQ(decided.author, "u2");
  EXPECT_TRUE(decided.verified);
  // Asserted before use, since approval, prior and valid_until return null when the indicator has
  // no such entry.
  ASSERT_NE(review.approval(0), nullptr);
  EXPECT_EQ(review.approval(0)->verifier_name, "Cy");
  EXPECT_EQ(review.approval(0)->approved_at, "2025-03-02T00:00:00+00:00");
  ASSERT_NE(review.prior(0), nullptr);
  EXPECT_EQ(review.prior(0)->decision_state(), model::DecisionState::exclude);
  EXPECT_EQ(review.prior(0)->reason, "Old sinkhole");
  ASSERT_NE(review.valid_until(0), nullptr);
  EXPECT_EQ(*review.valid_until(0), "2025-04-01T08:00:00Z");
  EXPECT_EQ(decided.change_kind, "evidence_changed");
  const ReviewIndicator& pending = review.indicators[1];
  EXPECT_TRUE(pending.pending());
  EXPECT_FALSE(pending.verified || review.approval(1) || review.prior(1) || review.valid_until(1));
  EXPECT_EQ(review.verified, 2u);

  // The detail keeps the rest; the run is copied whole as it was sent.
  EXPECT_EQ(detail, (Value::Object{{"revision", 3}}));
  auto whole = review.whole_run();
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(*whole, run);
}

// Each case changes the detail of the server's run; the records read it leniently, and the run
// is copied whole exactly when, and with the message with which, the detail's run reads as one.
TEST(WorkflowDetailAnswersTest, MembersOfAnotherTypeReadAsAbsentAndTheRunCopiesAsItReads) {
  // The change function gets the whole run and a reference to its first indicator inside that run,
  // so edits through either reach the same JSON. The check function sees only the resulting
  // records; whole_run is compared by the loop for each case.
  struct Case {
    const char* what;
    std::function<void(Value& run, Value& first)> change;
    std::function<void(const WorkflowRunReview&)> check;
  };
  // The return type is spelled out because a deduced one would drop the reference and copy the
  // indicator.
  const auto first_of = [](const WorkflowRunReview& review) -> const ReviewIndicator& {
    return review.indicators.at(0);
  };
  const Case cases[] = {
      {"an id that is no text", [](Value&, Value& first) { first.set("id", 5); },
       [&](const WorkflowRunReview& r) {
         EXPECT_FALSE(first_of(r).has_id);
         EXPECT_EQ(first_of(r).id, "");
         EXPECT_FALSE(r.complete_indicator(0));
       }},
      {"a kind this client does not know",
       [](Value&, Value& first) { first.set("kind", "planet"); },
       [&](const WorkflowRunReview& r) { EXPECT_EQ(first_of(r).kind, "planet"); }},
      {"a decision that is no object", [](Value&, Value& first) { first.set("decision", "keep"); },
       [&](const WorkflowRunReview& r) {
         // The member is present, so has_decision holds although nothing in it can be read.
         // Without a state the indicator is neither decided nor pending, so those two are not
         // opposites.
         EXPECT_TRUE(first_of(r).has_decision);
         EXPECT_FALSE(first_of(r).state || first_of(r).decided() || first_of(r).pending());
         EXPECT_EQ(first_of(r).reason, "");
       }},
      {"a state that is no text", [](Value&, Value& first) { first["decision"].set("state", 2); },
       [&](const WorkflowRunReview& r) {
         EXPECT_FALSE(first_of(r).state);
         EXPECT_EQ(first_of(r).reason, "Seen in the capture");
       }},
      {"a finding without a severity, and one of exactly info",
       [](Value&, Value& first) {
         first.set("findings", Value::Array{Value::Object{{"code", "c1"}, {"message", "m1"}},
                                            Value::Object{{"code", "c2"}, {"severity", "info"}}});
       },
       [&](const WorkflowRunReview& r) {
         // The warning comes from the finding without a severity: the next case shows that info
         // alone does not warn.
         EXPECT_TRUE(first_of(r).warned);
         ASSERT_EQ(first_of(r).findings.size(), 2u);
         EXPECT_EQ(first_of(r).findings[1].code, "c2");
         EXPECT_EQ(first_of(r).findings[1].message, "");
       }},
      {"findings of info only",
       [](Value&, Value& first) {
         first.set("findings", Value::Array{Value::Object{
                                   {"code", "c"}, {"severity", "info"}, {"message", "m"}}});
       },
       [&](const WorkflowRunReview& r) {
         EXPECT_FALSE(first_of(r).warned);
         EXPECT_TRUE(r.complete_indicator(0));
       }},
      {"observations that are no array, and one that is no object",
       [](Value& run, Value& first) {
         first.set("observations", "none");
         // The second indicator is reached through the run, as the other parameter covers only the
         // first.
         run["review"]["indicators"].as_array()[1].set("observations", Value::Array{5});
       },
       [&](const WorkflowRunReview& r) {
         EXPECT_TRUE(first_of(r).observations.empty());
         // The number 5 keeps its place as a blank observation instead of being dropped, so
         // positions still match the array that was sent.
         ASSERT_EQ(r.indicators.at(1).observations.size(), 1u);
         EXPECT_EQ(r.indicators.at(1).observations[0], ReviewObservation{});
       }},
      {"an indicator sent as the array of its members",
       [](Value&, Value& first) {
         const Value::Object members = first.as_object();
         // The order is that of the record's members, from id to decision. The strict reader
         // accepts this positional form, so complete_indicator still yields "i1", while the
         // lenient records look members up by name and find none.
         first = Value::Array{members.at("id"),       members.at("kind"),
                              members.at("value"),    members.at("observations"),
                              members.at("findings"), members.at("decision")};
       },
       [&](const WorkflowRunReview& r) {
         EXPECT_FALSE(first_of(r).has_id || first_of(r).has_decision);
         ASSERT_TRUE(r.complete_indicator(0));
         EXPECT_EQ(r.complete_indicator(0)->id, "i1");
       }},
      {"entries of another type elsewhere",
       [](Value& run, Value& first) {
         const std::string id = first.find("id")->as_string();
         run["lifecycle"].set(id, "soon");
         run["prior_decisions"].set(id, 5);
         run["changes"].push_back(Value::Object{{"indicator_id", id}, {"kind", 5}});
         run["changes"].push_back(Value::Object{{"indicator_id", "gone"}, {"kind", "new"}});
       },
       [&](const WorkflowRunReview& r) {
         // The two maps differ on a bad entry: the text "soon" gives no validity at all, while the
         // number 5 still gives a prior decision, only one without a state.
         EXPECT_EQ(r.valid_until(0), nullptr);
         ASSERT_NE(r.prior(0), nullptr);
         EXPECT_FALSE(r.prior(0)->state);
         // The run already lists evidence_changed for this indicator. The entry appended after it
         // has an unreadable kind, and the empty result shows that the later entry counts.
         EXPECT_EQ(first_of(r).change_kind, "");
       }},
      // Which failure the run's reading meets first: members in byte order of their keys.
      {"a member read before the indicators, and an incomplete indicator",
       [](Value& run, Value& first) {
         // "as_of" sorts before "review", so this failure is met before the indicator's unknown
         // kind.
         run.set("as_of", 5);
         first.set("kind", "planet");
       },
       [](const WorkflowRunReview&) {}},
      {"a member read after the indicators, and an incomplete indicator",
       [](Value& run, Value& first) {
         // "workflow" sorts after "review", and "title" after "indicators", so the indicator's
         // kind is the first of the three failures to be met.
         run.set("workflow", 5);
         run["review"].set("title", 5);
         first.set("kind", "planet");
       },
       [](const WorkflowRunReview&) {}},
      {"a member of the review read after the indicators, and one missing",
       [](Value& run, Value& first) {
         run["review"].as_object().erase("profile");
         first.as_object().erase("value");
       },
       [](const WorkflowRunReview&) {}},
      {"a member of the run missing, and an incomplete indicator",
       [](Value& run, Value& first) {
         run.as_object().erase("id");
         first.set("kind", "planet");
       },
       [](const WorkflowRunReview&) {}},
      {"a member of the review read before the indicators",
       [](Value& run, Value& first) {
         // "id" sorts before "indicators" because 'd' comes before 'n', so the review's own id is
         // met before the indicator without a value.
         run["review"].set("id", 5);
         first.as_object().erase("value");
       },
       [](const WorkflowRunReview&) {}},
  };
  const Value sent = model::to_json_value(server_run());
  for (const Case& c : cases) {
    // Each case edits its own copy, so no change carries over into the next one.
    Value run = sent;
    c.change(run, run["review"]["indicators"].as_array()[0]);
    // Read from a copy, and before the run is moved into the detail below. Taking the strict
    // reader's answer as the expectation avoids writing out its messages here.
    const auto expected = model::read_json_value<workflow::WorkflowRun>(Value(run));
    Value detail = detail_of(std::move(run));
    const WorkflowRunReview review = read_workflow_run_review(detail);
    // A failed ASSERT inside a check leaves only that function, so the comparison of the whole run
    // below still happens.
    c.check(review);
    const auto whole = review.whole_run();
    // Has to stop the test on a mismatch, because the branches below read either the value or the
    // error of both results.
    ASSERT_EQ(whole.has_value(), expected.has_value()) << c.what;
    if (expected) {
      EXPECT_EQ(*whole, *expected) << c.what;
    } else {
      EXPECT_EQ(whole.error().to_string(), expected.error().to_string()) << c.what;
    }
  }
}

TEST(WorkflowDetailAnswersTest, ADetailWithoutAReview) {
  // The four runs fail one level deeper each time: null, a text, a review that is a number, and a
  // review whose indicators are a text.
  for (Value run : {Value(), Value("run"), Value(Value::Object{{"review", 5}}),
                    Value(Value::Object{{"review", Value::Object{{"indicators", "none"}}}})}) {
    Value detail = detail_of(run);
    const WorkflowRunReview review = read_workflow_run_review(detail);
    EXPECT_TRUE(review.indicators.empty());
    EXPECT_FALSE(review.has_indicators);
    // The first two runs are no objects, so find is not called on them; the other two both have a
    // review member. Only the last run expects true, since 5 is no object.
    EXPECT_EQ(review.has_review, run.is_object() && run.find("review")->is_object());
    // The run is taken out of the detail even when nothing in it could be read.
    EXPECT_EQ(detail.find("run"), nullptr);
    EXPECT_TRUE(review.whole_run().has_value() == false);
  }
  // Here the detail itself is null, so there is not even an object to look the run up in.
  Value nothing;
  EXPECT_TRUE(read_workflow_run_review(nothing).indicators.empty());
}

}  // namespace
}  // namespace tallyport::server::api
