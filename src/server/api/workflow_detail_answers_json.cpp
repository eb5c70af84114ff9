#include <algorithm>
#include <atomic>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/mutex.h"
#include "base/parallel.h"
#include "model/json_codec.h"
#include "server/api/internal/answer_members.h"
#include "server/api/workflow_detail_answers.h"

namespace tallyport::server::api {
namespace {

using namespace answer_members;

using base::json::JsonReadError;
using base::json::Value;

std::string_view review_text(const Value& record, std::string_view key) {
  const Value* found = member_of(record, key);
  return found != nullptr && found->is_string() ? std::string_view(found->as_string())
                                                : std::string_view();
}

// Moves a text member out, leaving an empty text: the indicator's JSON keeps its form for the
// check of whether it is complete, without the bytes.
std::string take_review_text(Value& record, std::string_view key) {
  Value* found = member_of(record, key);
  return found != nullptr && found->is_string() ? std::move(found->as_string()) : std::string();
}

std::optional<std::string> take_review_optional_text(Value& record, std::string_view key) {
  Value* found = member_of(record, key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return std::move(found->as_string());
}

template <typename E>
E review_word_or_first(std::string_view word) {
  return model::from_text<E>(word).value_or(E{});
}

ReviewObservation take_observation(Value& sent) {
  ReviewObservation o;
  o.source_id = take_review_text(sent, "source_id");
  o.source_name = take_review_text(sent, "source_name");
  o.source_sha256 = take_review_text(sent, "source_sha256");
  o.location = take_review_text(sent, "location");
  o.raw = take_review_text(sent, "raw");
  o.context = take_review_text(sent, "context");
  o.decision_evidence_sha256 = take_review_text(sent, "decision_evidence_sha256");
  return o;
}

// Whether `record` is an object without one of `keys`: a record's reader refuses it.
bool lacks_member(const Value& record, std::initializer_list<std::string_view> keys) {
  if (!record.is_object()) return false;
  return std::any_of(keys.begin(), keys.end(),
                     [&](std::string_view key) { return record.find(key) == nullptr; });
}

// Whether the indicator's reader surely refuses it: it, one of its observations or findings,
// or its decision lacks a member that the reader needs. Cheaper than reading it to find out.
bool surely_incomplete(const Value& sent) {
  if (lacks_member(sent, {"id", "kind", "value", "observations", "findings", "decision"})) {
    return true;
  }
  if (const Value* observations = member_of(sent, "observations");
      observations != nullptr && observations->is_array()) {
    for (const Value& o : observations->as_array()) {
      if (lacks_member(
              o, {"source_id", "source_name", "source_sha256", "location", "raw", "context"})) {
        return true;
      }
    }
  }
  if (const Value* findings = member_of(sent, "findings");
      findings != nullptr && findings->is_array()) {
    for (const Value& f : findings->as_array()) {
      if (lacks_member(f, {"code", "severity", "message"})) return true;
    }
  }
  const Value* decision = member_of(sent, "decision");
  return decision != nullptr &&
         lacks_member(*decision, {"state", "reason", "updated_at", "context_fingerprint"});
}

// Reads `sent` into the record, leaving its JSON with the form it had; not yet `complete`.
ReviewIndicator take_indicator(Value& sent) {
  ReviewIndicator out;
  const Value* id = member_of(sent, "id");
  out.has_id = id != nullptr && id->is_string();
  out.id = take_review_text(sent, "id");
  out.kind = std::string(review_text(sent, "kind"));
  out.value = take_review_text(sent, "value");
  if (Value* observations = member_of(sent, "observations");
      observations != nullptr && observations->is_array()) {
    out.observations.reserve(observations->as_array().size());
    for (Value& observation : observations->as_array()) {
      out.observations.push_back(take_observation(observation));
    }
  }
  if (Value* findings = member_of(sent, "findings"); findings != nullptr && findings->is_array()) {
    out.findings.reserve(findings->as_array().size());
    for (Value& sent_finding : findings->as_array()) {
      ReviewFinding& finding = out.findings.emplace_back();
      finding.code = take_review_text(sent_finding, "code");
      // Every severity but exactly "info", a missing one too, counts as a warning.
      finding.severity = std::string(review_text(sent_finding, "severity"));
      out.warned = out.warned ||
                   model::from_text<model::Severity>(finding.severity) != model::Severity::info;
      finding.message = take_review_text(sent_finding, "message");
      finding.list = take_review_optional_text(sent_finding, "list");
    }
  }
  if (Value* decision = member_of(sent, "decision"); decision != nullptr) {
    out.has_decision = true;
    if (const Value* state = member_of(*decision, "state");
        state != nullptr && state->is_string()) {
      out.state = state->as_string();
    }
    out.reason = take_review_text(*decision, "reason");
    out.updated_at = take_review_text(*decision, "updated_at");
    out.context_fingerprint = take_review_text(*decision, "context_fingerprint");
    out.inherited_from = take_review_optional_text(*decision, "inherited_from");
  }
  return out;
}

// The record of an indicator whose detail read as one: its texts, and its words read by their
// enumerations' readers (each is one of them, or it would not have read).
model::Indicator indicator_record(const ReviewIndicator& shown) {
  model::Indicator out;
  out.id = shown.id;
  out.kind = review_word_or_first<model::IndicatorKind>(shown.kind);
  out.value = shown.value;
  out.observations.reserve(shown.observations.size());
  for (const ReviewObservation& o : shown.observations) {
    model::Observation& record = out.observations.emplace_back();
    record.source_id = o.source_id;
    record.source_name = o.source_name;
    record.source_sha256 = o.source_sha256;
    record.location = o.location;
    record.raw = o.raw;
    record.context = o.context;
    record.decision_evidence_sha256 = o.decision_evidence_sha256;
  }
  out.findings.reserve(shown.findings.size());
  for (const ReviewFinding& f : shown.findings) {
    out.findings.push_back(
        {f.code, review_word_or_first<model::Severity>(f.severity), f.message, f.list});
  }
  out.decision.state = review_word_or_first<model::DecisionState>(shown.state.value_or(""));
  out.decision.reason = shown.reason;
  out.decision.updated_at = shown.updated_at;
  out.decision.context_fingerprint = shown.context_fingerprint;
  out.decision.inherited_from = shown.inherited_from;
  return out;
}

ReviewDecisionText review_decision_text(const Value& sent) {
  ReviewDecisionText out;
  if (const Value* state = member_of(sent, "state"); state != nullptr && state->is_string()) {
    out.state = state->as_string();
  }
  out.reason = std::string(review_text(sent, "reason"));
  return out;
}

Value take_member_of(Value& detail, std::string_view key) {
  if (!detail.is_object()) return Value();
  auto found = detail.as_object().find(key);
  if (found == detail.as_object().end()) return Value();
  Value taken = std::move(found->second);
  detail.as_object().erase(found);
  return taken;
}

// The first part of an error's path: a key, or an array position.
std::string_view first_path_step(std::string_view path) {
  const std::size_t end = path.find_first_of(".[", 1);
  return path.substr(0, end);
}

std::string_view after_first_path_step(std::string_view path) {
  const std::string_view first = first_path_step(path);
  std::string_view rest = path.substr(first.size());
  if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  return rest;
}

// Whether the run's reading meets `rest_error` before it reaches `run.review.indicators`: the
// members of a record are read in their keys' byte order, and a missing one is found after all.
bool met_before_indicators(const JsonReadError& rest_error) {
  const std::string_view path = rest_error.path;
  if (path.empty()) return false;
  const std::string_view first = first_path_step(path);
  if (first != "review") return first < "review";
  const std::string_view inner = after_first_path_step(path);
  if (inner.empty()) return false;
  return first_path_step(inner) < "indicators";
}

}  // namespace

std::optional<model::Indicator> WorkflowRunReview::complete_indicator(std::size_t position) const {
  if (auto array_form = array_forms_.find(position); array_form != array_forms_.end()) {
    return array_form->second;
  }
  if (position >= indicators.size() || !indicators[position].complete) return std::nullopt;
  return indicator_record(indicators[position]);
}

const ReviewDecisionText* WorkflowRunReview::prior(std::size_t position) const {
  auto found = prior_.find(position);
  return found != prior_.end() ? &found->second : nullptr;
}

const std::string* WorkflowRunReview::valid_until(std::size_t position) const {
  auto found = valid_until_.find(position);
  return found != valid_until_.end() ? &found->second : nullptr;
}

const ReviewApproval* WorkflowRunReview::approval(std::size_t position) const {
  auto found = approvals_.find(position);
  return found != approvals_.end() ? &found->second : nullptr;
}

const Value::Array* WorkflowRunReview::issues() const {
  const Value* review = member_of(run_rest, "review");
  const Value* issues = review != nullptr ? member_of(*review, "issues") : nullptr;
  return issues != nullptr && issues->is_array() ? &issues->as_array() : nullptr;
}

void WorkflowRunReview::drop_run_lists(base::Executor& executor) {
  if (Value* changes = member_of(run_rest, "changes"); changes != nullptr && changes->is_array()) {
    base::destroy_in_parallel(changes->as_array(), executor);
  }
}

base::json::JsonResult<workflow::WorkflowRun> WorkflowRunReview::whole_run() const {
  std::optional<JsonReadError> first_incomplete;
  if (first_incomplete_) {
    first_incomplete = first_incomplete_->second;
    first_incomplete->prepend_index(first_incomplete_->first);
    first_incomplete->prepend_key("indicators");
    first_incomplete->prepend_key("review");
  }
  auto run = model::read_json_value<workflow::WorkflowRun>(Value(run_rest));
  if (!run) {
    if (!first_incomplete || met_before_indicators(run.error())) return std::move(run).error();
    return std::move(*first_incomplete);
  }
  if (first_incomplete) return std::move(*first_incomplete);
  run->review.indicators.reserve(indicators.size());
  for (std::size_t at = 0; at < indicators.size(); ++at) {
    run->review.indicators.push_back(std::move(*complete_indicator(at)));
  }
  return run;
}

WorkflowRunReview read_workflow_run_review(Value& detail, base::Executor* executor) {
  WorkflowRunReview out;
  const Value actors = take_member_of(detail, "decision_actors");
  const Value approvals = take_member_of(detail, "decision_approvals");
  if (approvals.is_object()) out.verified = approvals.as_object().size();
  Value run = take_member_of(detail, "run");
  if (!run.is_object()) return out;
  out.run_rest = std::move(run);
  Value* review = member_of(out.run_rest, "review");
  out.has_review = review != nullptr && review->is_object();
  Value* sent = review != nullptr ? member_of(*review, "indicators") : nullptr;
  if (sent == nullptr || !sent->is_array()) return out;
  out.has_indicators = true;

  Value::Array all = std::move(sent->as_array());
  sent->as_array().clear();
  out.indicators.resize(all.size());
  // Each indicator is read on its own, on the executor's threads when there is one; only the
  // first that is not complete keeps why, and the rare one sent as an array is kept apart.
  base::Mutex kept;
  std::atomic<std::size_t> first_incomplete{all.size()};
  const auto read_one = [&](std::size_t at) {
    const bool object = all[at].is_object();
    ReviewIndicator& indicator = out.indicators[at];
    const bool refused = object && surely_incomplete(all[at]);
    if (object) indicator = take_indicator(all[at]);
    // Only the first indicator that is not complete needs its reader's reason.
    if (refused && at > first_incomplete.load(std::memory_order_relaxed)) {
      all[at] = Value();
      return;
    }
    // What is left of the texts still has their form, and tells whether the indicator is
    // complete; one sent as an array is read as one apart.
    model::Indicator whole;
    if (auto read = model::JsonCodec<model::Indicator>::read_value(std::move(all[at]), whole)) {
      indicator.complete = true;
      if (!object) {
        const base::MutexLock lock(kept);
        out.array_forms_.emplace(at, std::move(whole));
      }
    } else if (at < first_incomplete.load(std::memory_order_relaxed)) {
      const base::MutexLock lock(kept);
      if (at < first_incomplete.load(std::memory_order_relaxed)) {
        first_incomplete.store(at, std::memory_order_relaxed);
        out.first_incomplete_.emplace(at, std::move(read).error());
      }
    }
    // Each indicator's JSON goes as soon as it is read, so that the detail and its records are
    // not held whole at once.
    all[at] = Value();
  };
  if (executor != nullptr) {
    base::for_each_index(*executor, all.size(), 1024, read_one);
  } else {
    for (std::size_t at = 0; at < all.size(); ++at) read_one(at);
  }
  all = Value::Array();

  // The indicators by the hash of their ids, in one sorted list: the maps of the detail are
  // walked once each, an entry found among the indicators of its id, rather than searched once
  // per indicator (and without a node of a table for each).
  const std::hash<std::string_view> hash;
  std::vector<std::pair<std::size_t, std::size_t>> by_hash(out.indicators.size());
  for (std::size_t at = 0; at < out.indicators.size(); ++at) {
    by_hash[at] = {hash(out.indicators[at].id), at};
  }
  std::sort(by_hash.begin(), by_hash.end());
  // Calls `apply(position)` for each indicator whose id is `id`, in their order.
  const auto for_each_with_id = [&](std::string_view id, const auto& apply) {
    const std::size_t wanted = hash(id);
    for (auto at =
             std::lower_bound(by_hash.begin(), by_hash.end(), std::pair{wanted, std::size_t{0}});
         at != by_hash.end() && at->first == wanted; ++at) {
      if (out.indicators[at->second].id == id && !apply(at->second)) return;
    }
  };
  const auto for_each_of = [&](const Value* by_id, const auto& apply) {
    if (by_id == nullptr || !by_id->is_object()) return;
    for (const auto& member : by_id->as_object()) {
      const Value& entry = member.second;
      for_each_with_id(member.first, [&](std::size_t at) {
        apply(at, entry);
        return true;
      });
    }
  };
  // Each list of the detail sets its own member of the indicators (or its own map), so the
  // five are walked at once on the executor's threads when there is one.
  const auto walk = [&](std::size_t list) {
    switch (list) {
      case 0:
        for_each_of(&actors, [&](std::size_t at, const Value& author) {
          if (author.is_string()) out.indicators[at].author = author.as_string();
        });
        return;
      case 1:
        for_each_of(&approvals, [&](std::size_t at, const Value& approval) {
          if (approval.is_null()) return;
          out.indicators[at].verified = true;
          out.approvals_.emplace(at,
                                 ReviewApproval{std::string(review_text(approval, "verifier_name")),
                                                std::string(review_text(approval, "approved_at"))});
        });
        return;
      case 2:
        for_each_of(member_of(out.run_rest, "prior_decisions"),
                    [&](std::size_t at, const Value& entry) {
                      out.prior_.emplace(at, review_decision_text(entry));
                    });
        return;
      case 3:
        for_each_of(member_of(out.run_rest, "lifecycle"), [&](std::size_t at, const Value& entry) {
          if (entry.is_object()) {
            out.valid_until_.emplace(at, std::string(review_text(entry, "valid_until")));
          }
        });
        return;
      default:
        // A change names the first indicator of its id that has one.
        if (const Value* changes = member_of(out.run_rest, "changes");
            changes != nullptr && changes->is_array()) {
          for (const Value& change : changes->as_array()) {
            const Value* id = member_of(change, "indicator_id");
            if (id == nullptr || !id->is_string()) continue;
            for_each_with_id(id->as_string(), [&](std::size_t at) {
              if (!out.indicators[at].has_id) return true;
              out.indicators[at].change_kind = std::string(review_text(change, "kind"));
              return false;
            });
          }
        }
        return;
    }
  };
  constexpr std::size_t kLists = 5;
  if (executor != nullptr) {
    base::for_each_index(*executor, kLists, 1, walk);
  } else {
    for (std::size_t list = 0; list < kLists; ++list) walk(list);
  }
  return out;
}

}  // namespace tallyport::server::api
