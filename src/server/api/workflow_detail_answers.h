#pragma once

// The review part of a workflow detail (GET /api/workflows/{id}, or a change's answer): the
// indicators of its run, each with what the detail says of it elsewhere (its change against the
// previous run, the decision before it, its validity, who decided it and who verified that).
// Read leniently, as the review has always read the detail: a member of another type reads as
// absent or empty, and an indicator that is not complete is still shown.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/json/error.h"
#include "base/json/value.h"
#include "model/enums.h"
#include "model/review.h"
#include "workflow/records/workflow_run.h"

namespace tallyport::server::api {

// A decision's state and reason as the review shows them.
struct ReviewDecisionText {
  std::optional<std::string> state;  // the word as sent, when it is text
  std::string reason;

  // The state by its enumeration's one reader; none when missing or a word this client lacks.
  std::optional<model::DecisionState> decision_state() const {
    return state ? model::from_text<model::DecisionState>(*state) : std::nullopt;
  }
};

// An independent verification of an indicator's current decision.
struct ReviewApproval {
  std::string verifier_name;
  std::string approved_at;
};

// One place an indicator was seen, its texts as sent (a text of another type is empty).
struct ReviewObservation {
  std::string source_id;
  std::string source_name;
  std::string source_sha256;
  std::string location;
  std::string raw;
  std::string context;
  std::string decision_evidence_sha256;
  bool operator==(const ReviewObservation&) const = default;
};

// A note raised on an indicator; the severity's word as sent.
struct ReviewFinding {
  std::string code;
  std::string severity;
  std::string message;
  std::optional<std::string> list;
  bool operator==(const ReviewFinding&) const = default;
};

// One indicator of the run's review. Its texts are moved out of the detail as they are, so that
// reading 100,000 of them copies none.
struct ReviewIndicator {
  std::string id;       // empty when it is no text
  bool has_id = false;  // `id` is text; an indicator without one is no row of the index
  std::string kind;     // as sent: a kind this client does not know is shown as it is
  std::string value;
  std::vector<ReviewObservation> observations;  // one per element of an array
  std::vector<ReviewFinding> findings;          // likewise
  // The decision: whether the detail has the member at all (of any type), and its state's word
  // when that is text.
  bool has_decision = false;
  std::optional<std::string> state;
  std::string reason;
  std::string updated_at;
  std::string context_fingerprint;
  std::optional<std::string> inherited_from;
  bool warned = false;    // a finding whose severity is not exactly "info" (a missing one too)
  bool complete = false;  // the detail's indicator reads as a review's indicator record

  // What the detail says of the indicator elsewhere, by its id (the empty id when it has none);
  // the rarer facts are kept by position in the review (`WorkflowRunReview::prior` …).
  std::string change_kind;  // `run.changes`' last word for it
  std::string author;       // `decision_actors`, when text
  bool verified = false;    // `decision_approvals` has an entry for it that is not null

  // The state by its enumeration's one reader; none when missing or a word this client lacks.
  std::optional<model::DecisionState> decision_state() const {
    return state ? model::from_text<model::DecisionState>(*state) : std::nullopt;
  }
  bool pending() const { return decision_state() == model::DecisionState::needs_review; }
  // Decided: a state word that is text and not pending.
  bool decided() const { return state && !pending(); }
};

struct WorkflowRunReview {
  bool has_review = false;      // `run.review` is an object
  bool has_indicators = false;  // and its `indicators` an array
  std::vector<ReviewIndicator> indicators;
  std::size_t verified = 0;  // the entries of `decision_approvals`
  // `run.review.issues` as sent: the view shows each issue as JSON, whatever its shape.
  // The run as sent less its indicators (none when it is no object): "Open workflow locally"
  // reads the run whole as a WorkflowRun, the way the server stores it.
  base::json::Value run_rest;

  // `run.review.issues` as sent, when it is an array: each is shown as JSON, whatever its shape.
  const base::json::Value::Array* issues() const;

  // The indicator at `position` as a review's indicator record, or none when it does not read
  // as one.
  std::optional<model::Indicator> complete_indicator(std::size_t position) const;
  // What the detail says of the indicator at `position` beside its run's review, or null.
  const ReviewDecisionText* prior(std::size_t position) const;  // `run.prior_decisions`
  const std::string* valid_until(std::size_t position) const;   // `run.lifecycle`'s object entry
  const ReviewApproval* approval(std::size_t position) const;   // `decision_approvals`
  // Takes the run's lists apart on `executor`'s threads too (its changes, one an indicator).
  void drop_run_lists(base::Executor& executor);
  // The run as a WorkflowRun, failing with the reader's message where the run is not one.
  base::json::JsonResult<workflow::WorkflowRun> whole_run() const;

 private:
  friend WorkflowRunReview read_workflow_run_review(base::json::Value& detail,
                                                    base::Executor* executor);
  // Indicators sent as arrays of their members, read as records apart: the review's lenient
  // reading sees no members in them.
  std::map<std::size_t, model::Indicator> array_forms_;
  // Why the first indicator that is not complete does not read as one.
  std::optional<std::pair<std::size_t, base::json::JsonReadError>> first_incomplete_;
  std::unordered_map<std::size_t, ReviewDecisionText> prior_;
  std::unordered_map<std::size_t, std::string> valid_until_;
  std::unordered_map<std::size_t, ReviewApproval> approvals_;
};

// Takes the review part out of `detail`: its `run`, `decision_actors` and `decision_approvals`
// are moved into the record (a run that is no object is dropped). The indicators are read on
// `executor`'s threads too, when one is given.
WorkflowRunReview read_workflow_run_review(base::json::Value& detail,
                                           base::Executor* executor = nullptr);

}  // namespace tallyport::server::api
