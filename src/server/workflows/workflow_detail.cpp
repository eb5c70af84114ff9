/*
 * Builds the JSON answer for one workflow and lays it out for sending. workflow_detail() gathers
 * each member as finished JSON text, from the loaded workflow, the database or approvals made
 * earlier, and stops at the first failure with that error. The members wait in a sorted map until
 * response() strings them into a body and a list of shared pieces; text() joins that same list, so
 * both give equal bytes.
 */
#include "server/workflows/workflow_detail.h"

#include "base/json/writer.h"
#include "model/json_record.h"
#include "server/publication/publication_requests.h"
#include "server/workflows/analysis_currency.h"
#include "server/workflows/decision_approvals.h"
#include "server/workflows/publication_gate.h"
#include "server/workflows/revision_save.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiResult;

namespace {

// Quoted here because response() writes member texts as they are: whatever is handed to set() must
// already be valid JSON.
std::string text_or_null(const std::optional<std::string>& text) {
  return text ? json::quote(*text) : std::string("null");
}

std::string boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

void WorkflowDetail::set(std::string key, std::string value_text) {
  members_[std::move(key)] = {std::make_shared<const std::string>(std::move(value_text))};
}

void WorkflowDetail::add_release(const workflow::Release& release) {
  set("release", model::to_value_compact(release));
}

// Joins the pieces into a copy, for a run its whole text. A member stored as null gives the text
// `null`, not none.
std::optional<std::string> WorkflowDetail::find(std::string_view key) const {
  auto found = members_.find(key);
  if (found == members_.end()) return std::nullopt;
  std::string text;
  for (const auto& piece : found->second) text += *piece;
  return text;
}

std::string WorkflowDetail::text() const {
  api::ApiResponse answer = response();
  // Sized once: the run's text alone can be hundreds of megabytes, and growing by doubling
  // copies it again at each step.
  std::size_t size = answer.body.size();
  for (const auto& piece : answer.shared_body) size += piece->size();
  // The size was read before this move, which leaves the old body unspecified.
  std::string out = std::move(answer.body);
  out.reserve(size);
  for (const auto& piece : answer.shared_body) out += *piece;
  return out;
}

api::ApiResponse WorkflowDetail::response() const {
  // Pieces from this size on are sent where they are held: every block of a run's text (a
  // few tens of kilobytes, some under 64 KiB), which copied into the answer's own pieces took
  // up to a quarter of a second of a 100,000-indicator run's detail.
  constexpr std::size_t kShared = std::size_t{1} << 12;
  api::ApiResponse answer;
  answer.headers.emplace_back("content-type", "application/json");
  std::string pending = "{";
  bool first_piece = true;
  // The first flush fills the body and later ones append to the shared pieces, so body and pieces
  // read in order form the object. The clear() makes the moved-from string usable again.
  const auto flush = [&] {
    if (first_piece) {
      answer.body = std::move(pending);
    } else {
      answer.shared_body.push_back(std::make_shared<const std::string>(std::move(pending)));
    }
    first_piece = false;
    pending.clear();
  };
  bool first_member = true;
  for (const auto& [key, pieces] : members_) {
    if (!first_member) pending += ',';
    first_member = false;
    json::append_quoted(pending, key);
    pending += ':';
    for (const auto& piece : pieces) {
      if (piece->size() < kShared) {
        pending += *piece;
        continue;
      }
      // What is pending precedes this piece and has to go out first. With only a revision of 7 and
      // a run in one piece of 40,000 bytes, the body is `{"revision":7,"run":`, followed by the
      // shared run piece and then `}`.
      flush();
      answer.shared_body.push_back(piece);
    }
  }
  pending += '}';
  // Needed even when no piece was large: the whole object then lands in the body and there are no
  // shared pieces.
  flush();
  return answer;
}

ApiResult<WorkflowDetail> workflow_detail(base::SqliteConnection& db,
                                          const SharedWorkflow& workflow, const base::Clock& clock,
                                          PublisherApprovals* known) {
  auto candidate = current_candidate_digest(workflow);
  if (!candidate) return std::move(candidate).error();
  const auto& run = workflow.run();
  WorkflowDetail detail;
  detail.set("revision", std::to_string(workflow.revision));
  detail.set("config", model::to_value_compact(workflow.config));
  detail.set("config_stale", boolean(run && !prepared_from_current_config(workflow)));
  detail.set("reanalysis_required", boolean(run && !run_of_current_analysis(workflow)));
  // The member is present either way: null here, or the run's pieces set at the end.
  if (!run) detail.set("run", "null");
  auto gate = publication_gate_text(workflow, clock);
  if (!gate) return std::move(gate).error();
  detail.set("gate", std::move(*gate));
  // Starts as an error only to have a value; each path below assigns it or returns.
  ApiResult<std::string> approvals = api::ApiError::internal();
  if (known != nullptr) {
    auto fingerprints = decision_fingerprints(workflow);
    if (!fingerprints) return std::move(fingerprints).error();
    if (*fingerprints == known->fingerprints) {
      approvals = known->take_text();
    } else {
      approvals = current_decision_approvals_text(db, workflow);
    }
  } else {
    approvals = current_decision_approvals_text(db, workflow);
  }
  if (!approvals) return std::move(approvals).error();
  detail.set("decision_approvals", std::move(*approvals));
  detail.set("candidate_digest", text_or_null(*candidate));
  detail.set("expected_digest", text_or_null(*candidate));
  // Two levels of outcome: a failed lookup ends the answer, while an empty result means no release
  // and is written as null.
  auto release = latest_release_value_text(db, workflow.config.id, workflow.facts());
  if (!release) return std::move(release).error();
  if (*release) {
    detail.set("latest_release", std::move(*release));
  } else {
    detail.set("latest_release", "null");
  }
  detail.set("decision_actors", workflow.actors_text());
  auto request = latest_publication_request(db, workflow.config.id);
  if (!request) return std::move(request).error();
  detail.set("publication_request", *request
                                        ? json::to_compact(serialize_publication_request(**request))
                                        : std::string("null"));
  // Sent as its pieces, not joined.
  if (run) detail.set("run", workflow.run_pieces()->pieces(RunTextForm::value));
  return detail;
}

}  // namespace tallyport::server
