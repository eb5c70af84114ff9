#include "server/workflows/decision_approvals.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/digest.h"
#include "base/json/writer.h"
#include "base/parallel.h"
#include "model/json_record.h"
#include "server/workflows/analysis_currency.h"
#include "server/workflows/revision_save.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

std::string decision_fingerprint_text(const model::Indicator& indicator, std::string_view author,
                                      const workflow::Lifecycle* lifecycle,
                                      std::string_view policy) {
  const model::ReviewDecision& decision = indicator.decision;
  std::string out;
  json::JsonWriter w(out, json::JsonWriter::Style::compact);
  w.begin_object();
  w.key("author");
  w.string(author);
  w.key("evidence");
  w.string(decision.context_fingerprint);
  w.key("id");
  w.string(indicator.id);
  w.key("lifecycle");
  if (lifecycle) {
    model::write_value_form(w, *lifecycle);
  } else {
    w.null();
  }
  w.key("policy");
  w.string(policy);
  w.key("reason");
  w.string(decision.reason);
  w.key("schema");
  w.u64(1);
  w.key("state");
  w.string(model::as_text(decision.state));
  w.key("updated_at");
  w.string(decision.updated_at);
  w.end_object();
  return out;
}

ApiResult<std::shared_ptr<const DecisionFingerprintMap>> decision_fingerprints(
    const SharedWorkflow& workflow) {
  static const auto kNone = std::make_shared<const DecisionFingerprintMap>();
  if (!workflow.run() || !of_current_analysis(*workflow.run()) ||
      !prepared_from_current_config(workflow)) {
    return kNone;
  }
  const workflow::WorkflowRun& run = *workflow.run();
  const std::string policy = base::sha256_hex(model::to_compact(workflow.config));
  // What the fingerprints read beyond the run.
  const std::string key = policy + base::sha256_hex(decision_actors_json(workflow.decision_actors));
  RunFacts& facts = workflow.facts().run(workflow.run_digest());
  if (facts.fingerprints && facts.fingerprints_key == key) return facts.fingerprints;

  // The attributed decisions in indicator order, their digests made on the executor's threads.
  std::vector<std::pair<const model::Indicator*, const std::string*>> attributed;
  for (const auto& indicator : run.review.indicators) {
    const model::DecisionState state = indicator.decision.state;
    if (state != model::DecisionState::keep && state != model::DecisionState::exclude) continue;
    auto author = workflow.decision_actors.find(indicator.id);
    if (author == workflow.decision_actors.end()) continue;
    attributed.emplace_back(&indicator, &author->second);
  }
  std::vector<std::string> hashes(attributed.size());
  base::for_each_index(workflow.executor(), attributed.size(), 256, [&](std::size_t i) {
    const auto& [indicator, author] = attributed[i];
    auto lifecycle = run.lifecycle.find(indicator->id);
    hashes[i] = base::sha256_hex(decision_fingerprint_text(
        *indicator, *author, lifecycle == run.lifecycle.end() ? nullptr : &lifecycle->second,
        policy));
  });
  auto made = std::make_shared<DecisionFingerprintMap>();
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < attributed.size(); ++i) {
    const std::string& id = attributed[i].first->id;
    const std::string& author = *attributed[i].second;
    bytes += id.size() + hashes[i].size() + author.size() + kMapEntryBytes;
    made->emplace(id, DecisionFingerprint{std::move(hashes[i]), author});
  }
  facts.fingerprints_key = key;
  facts.fingerprints = made;
  facts.fingerprints_bytes = bytes;
  return std::shared_ptr<const DecisionFingerprintMap>(std::move(made));
}

namespace {

// One stored approval that counts for the current decisions.
struct CurrentApproval {
  const std::string* indicator = nullptr;  // the fingerprint map's key
  std::string decision_hash;
  std::string verifier_id;
  std::string approved_at;
  std::string verifier_name;
};

// Calls `take(CurrentApproval)` for each stored approval of a current fingerprint by someone
// other than its author, in the order the rows are read.
template <typename Take>
ApiResult<void> for_each_current_approval(base::SqliteConnection& db,
                                          const SharedWorkflow& workflow,
                                          const DecisionFingerprintMap& fingerprints, Take take) {
  if (fingerprints.empty()) return {};
  // The members' names are read once, not joined to each of up to 100,000 rows; an approval
  // whose verifier is not a member is passed over, as the join would. A name that is not a
  // text fails the read only where an approval needs it.
  std::unordered_map<std::string, std::optional<std::string>> names;
  {
    auto members = db.prepare("SELECT id,name FROM users");
    if (!members) return ApiError::internal(members.error());
    for (;;) {
      auto row = members->step();
      if (!row) return ApiError::internal(row.error());
      if (!*row) break;
      if (members->column_type(0) != base::SqliteType::text) continue;
      std::optional<std::string> name;
      if (members->column_type(1) == base::SqliteType::text) name = members->column_text(1);
      names.emplace(members->column_text(0), std::move(name));
    }
  }
  auto query = db.prepare(
      "SELECT indicator_id,decision_hash,author_id,verifier_id,approved_at FROM "
      "decision_approvals WHERE workflow_id=?1");
  if (!query) return ApiError::internal(query.error());
  if (!query->bind(1, workflow.config.id)) return ApiError::internal();
  for (;;) {
    auto row = query->step();
    if (!row) return ApiError::internal(row.error());
    if (!*row) return {};
    if (query->column_type(3) != base::SqliteType::text) return ApiError::internal();
    const auto name = names.find(std::string(query->column_text_view(3)));
    if (name == names.end()) continue;
    for (int column = 0; column < 5; ++column) {
      if (query->column_type(column) != base::SqliteType::text) return ApiError::internal();
    }
    if (!name->second) return ApiError::internal();
    const std::string_view author = query->column_text_view(2);
    const std::string_view verifier = query->column_text_view(3);
    if (author == verifier) continue;
    auto current = fingerprints.find(query->column_text_view(0));
    if (current == fingerprints.end()) continue;
    const std::string_view hash = query->column_text_view(1);
    if (hash != current->second.decision_hash || author != current->second.author_id) continue;
    take(CurrentApproval{&current->first, std::string(hash), std::string(verifier),
                         query->column_text(4), *name->second});
  }
}

}  // namespace

ApiResult<json::Value> current_decision_approvals(base::SqliteConnection& db,
                                                  const SharedWorkflow& workflow) {
  auto fingerprints = decision_fingerprints(workflow);
  if (!fingerprints) return std::move(fingerprints).error();
  json::Value approvals{json::Value::Object{}};
  auto read = for_each_current_approval(db, workflow, **fingerprints, [&](CurrentApproval found) {
    json::Value approval{json::Value::Object{}};
    approval.set("approved_at", std::move(found.approved_at));
    approval.set("decision_hash", std::move(found.decision_hash));
    approval.set("verifier_id", std::move(found.verifier_id));
    approval.set("verifier_name", std::move(found.verifier_name));
    approvals.set(*found.indicator, std::move(approval));
  });
  if (!read) return std::move(read).error();
  return approvals;
}

ApiResult<std::string> current_decision_approvals_text(base::SqliteConnection& db,
                                                       const SharedWorkflow& workflow) {
  auto fingerprints = decision_fingerprints(workflow);
  if (!fingerprints) return std::move(fingerprints).error();
  std::vector<CurrentApproval> found;
  auto read = for_each_current_approval(
      db, workflow, **fingerprints,
      [&](CurrentApproval approval) { found.push_back(std::move(approval)); });
  if (!read) return std::move(read).error();
  // The rows come in the key's order; an indicator met twice shows its last approval, as the
  // object of `current_decision_approvals` does.
  const auto by_indicator = [](const CurrentApproval& a, const CurrentApproval& b) {
    return *a.indicator < *b.indicator;
  };
  if (!std::is_sorted(found.begin(), found.end(), by_indicator)) {
    std::stable_sort(found.begin(), found.end(), by_indicator);
  }
  std::string out;
  json::JsonWriter w(out, json::JsonWriter::Style::compact);
  w.begin_object();
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i + 1 < found.size() && *found[i + 1].indicator == *found[i].indicator) continue;
    const CurrentApproval& approval = found[i];
    w.key(*approval.indicator);
    w.begin_object();
    w.key("approved_at");
    w.string(approval.approved_at);
    w.key("decision_hash");
    w.string(approval.decision_hash);
    w.key("verifier_id");
    w.string(approval.verifier_id);
    w.key("verifier_name");
    w.string(approval.verifier_name);
    w.end_object();
  }
  w.end_object();
  (void)w.flush();
  return out;
}

ApiResult<void> DecisionApprovals::record(std::string_view workflow_id,
                                          std::string_view indicator_id,
                                          std::string_view decision_hash,
                                          std::string_view author_id) {
  if (author_id == verifier_.id) {
    return ApiError::invalid_request("You cannot independently verify your own decision.");
  }
  if (!insert_) {
    auto prepared = db_.prepare(
        "INSERT OR IGNORE INTO decision_approvals(workflow_id,indicator_id,decision_hash,"
        "author_id,verifier_id,approved_at) VALUES(?1,?2,?3,?4,?5,?6)");
    if (!prepared) return ApiError::internal(prepared.error());
    insert_.emplace(std::move(*prepared));
  }
  if (!insert_->bind_all(workflow_id, indicator_id, decision_hash, author_id, verifier_.id,
                         base::now_rfc3339(clock_)))
    return ApiError::internal();
  if (auto ran = insert_->run(); !ran) return ApiError::internal(ran.error());
  return {};
}

ApiResult<void> record_decision_approval(base::SqliteConnection& db, std::string_view workflow_id,
                                         std::string_view indicator_id,
                                         std::string_view decision_hash, std::string_view author_id,
                                         const api::User& verifier, const base::Clock& clock) {
  return DecisionApprovals(db, verifier, clock)
      .record(workflow_id, indicator_id, decision_hash, author_id);
}

}  // namespace tallyport::server
