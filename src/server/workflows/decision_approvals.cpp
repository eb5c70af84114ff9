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
  if (!run_of_current_analysis(workflow) || !prepared_from_current_config(workflow)) {
    return kNone;
  }
  const workflow::WorkflowRun& run = *workflow.run();
  const std::string policy = base::sha256_hex(model::to_compact(workflow.config));
  // What the fingerprints read beyond the run.
  const std::string key = policy + workflow.actors_digest();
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

using MemberNames = std::unordered_map<std::string, std::optional<std::string>>;

// The members' names by id; a name that is not a text is none.
ApiResult<MemberNames> member_names(base::SqliteConnection& db) {
  MemberNames names;
  auto members = db.prepare("SELECT id,name FROM users");
  if (!members) return ApiError::internal(members.error());
  for (;;) {
    auto row = members->step();
    if (!row) return ApiError::internal(row.error());
    if (!*row) return names;
    if (members->column_type(0) != base::SqliteType::text) continue;
    std::optional<std::string> name;
    if (members->column_type(1) == base::SqliteType::text) name = members->column_text(1);
    names.emplace(members->column_text(0), std::move(name));
  }
}

// One stored approval that counts for the current decisions, its texts valid during the call.
struct CurrentApproval {
  const std::string& indicator;  // the fingerprint map's key
  const DecisionFingerprint& current;
  const std::string& verifier_id;
  const std::string& verifier_name;
  std::string_view approved_at;
};

// A few steps along the map, then a search: `cursor` moves to the first fingerprint whose
// indicator is not before `indicator`.
void walk_to(const DecisionFingerprintMap& fingerprints,
             DecisionFingerprintMap::const_iterator& cursor, std::string_view indicator) {
  for (int steps = 0; cursor != fingerprints.end() && std::string_view(cursor->first) < indicator;
       ++steps) {
    if (steps == 8) {
      cursor = fingerprints.lower_bound(indicator);
      return;
    }
    ++cursor;
  }
}

// Calls `take(const CurrentApproval&)` for each stored approval of a current fingerprint by
// someone other than its author, in the order of their indicators, which the key's index gives
// without sorting. No two rows of one indicator count, as each counts only with the decision's
// one current hash. The members' names are read once by the caller, not joined to each of up
// to 100,000 rows; an approval whose verifier is not a member is passed over, as the join
// would. A name that is not a text fails the read only where an approval needs it.
// `seen(const std::string& indicator)` is called, in the same order, for every row read whose
// indicator and hash are those of a current fingerprint, whoever its author and verifier: the
// decisions that have a stored row of their current hash.
template <typename Take, typename Seen>
ApiResult<void> for_each_current_approval(base::SqliteConnection& db,
                                          const SharedWorkflow& workflow,
                                          const DecisionFingerprintMap& fingerprints,
                                          const MemberNames& names, Take take, Seen seen) {
  if (fingerprints.empty()) return {};
  auto query = db.prepare(
      "SELECT indicator_id,decision_hash,author_id,verifier_id,approved_at FROM "
      "decision_approvals WHERE workflow_id=?1 ORDER BY indicator_id");
  if (!query) return ApiError::internal(query.error());
  if (!query->bind(1, workflow.config.id)) return ApiError::internal();
  // Each row's fingerprint is found by walking the map alongside the rows.
  auto cursor = fingerprints.begin();
  auto seen_cursor = fingerprints.begin();
  // The verifier of the row before: most rows have the same one.
  auto verifier = names.end();
  for (;;) {
    auto row = query->step();
    if (!row) return ApiError::internal(row.error());
    if (!*row) return {};
    if constexpr (!std::is_same_v<Seen, std::nullptr_t>) {
      if (query->column_type(0) == base::SqliteType::text &&
          query->column_type(1) == base::SqliteType::text) {
        const std::string_view indicator = query->column_text_view(0);
        walk_to(fingerprints, seen_cursor, indicator);
        if (seen_cursor != fingerprints.end() && seen_cursor->first == indicator &&
            seen_cursor->second.decision_hash == query->column_text_view(1)) {
          seen(seen_cursor->first);
        }
      }
    }
    if (query->column_type(3) != base::SqliteType::text) return ApiError::internal();
    const std::string_view verifier_id = query->column_text_view(3);
    if (verifier == names.end() || verifier->first != verifier_id) {
      verifier = names.find(std::string(verifier_id));
      if (verifier == names.end()) continue;
    }
    for (int column = 0; column < 5; ++column) {
      if (query->column_type(column) != base::SqliteType::text) return ApiError::internal();
    }
    if (!verifier->second) return ApiError::internal();
    const std::string_view author = query->column_text_view(2);
    if (author == verifier_id) continue;
    const std::string_view indicator = query->column_text_view(0);
    walk_to(fingerprints, cursor, indicator);
    if (cursor == fingerprints.end() || cursor->first != indicator) continue;
    const DecisionFingerprint& current = cursor->second;
    if (query->column_text_view(1) != current.decision_hash || author != current.author_id) {
      continue;
    }
    take(CurrentApproval{cursor->first, current, verifier->first, *verifier->second,
                         query->column_text_view(4)});
  }
}

// The same, with the members' names read here.
template <typename Take>
ApiResult<void> for_each_current_approval(base::SqliteConnection& db,
                                          const SharedWorkflow& workflow,
                                          const DecisionFingerprintMap& fingerprints, Take take) {
  if (fingerprints.empty()) return {};
  auto names = member_names(db);
  if (!names) return std::move(names).error();
  return for_each_current_approval(db, workflow, fingerprints, *names, take, nullptr);
}

// The bytes of one member of the approvals' text beside its five texts.
constexpr std::size_t kApprovalPunctuation =
    std::string_view(
        R"(,"":{"approved_at":"","decision_hash":"","verifier_id":"","verifier_name":""})")
        .size();

// One member of the approvals' compact text, after those before it: what a writer of the
// object writes, in a few appends (up to 100,000 members).
void write_approval(std::string& out, const std::string& indicator, std::string_view approved_at,
                    const std::string& decision_hash, const std::string& verifier_id,
                    const std::string& verifier_name) {
  if (out.size() > 1) out += ',';
  json::append_quoted(out, indicator);
  out += R"(:{"approved_at":)";
  json::append_quoted(out, approved_at);
  out += R"(,"decision_hash":)";
  json::append_quoted(out, decision_hash);
  out += R"(,"verifier_id":)";
  json::append_quoted(out, verifier_id);
  out += R"(,"verifier_name":)";
  json::append_quoted(out, verifier_name);
  out += '}';
}

}  // namespace

ApiResult<json::Value> current_decision_approvals(base::SqliteConnection& db,
                                                  const SharedWorkflow& workflow) {
  auto fingerprints = decision_fingerprints(workflow);
  if (!fingerprints) return std::move(fingerprints).error();
  json::Value approvals{json::Value::Object{}};
  auto read =
      for_each_current_approval(db, workflow, **fingerprints, [&](const CurrentApproval& found) {
        json::Value approval{json::Value::Object{}};
        approval.set("approved_at", std::string(found.approved_at));
        approval.set("decision_hash", found.current.decision_hash);
        approval.set("verifier_id", found.verifier_id);
        approval.set("verifier_name", found.verifier_name);
        approvals.set(found.indicator, std::move(approval));
      });
  if (!read) return std::move(read).error();
  return approvals;
}

ApiResult<std::string> current_decision_approvals_text(base::SqliteConnection& db,
                                                       const SharedWorkflow& workflow) {
  auto found = decision_fingerprints(workflow);
  if (!found) return std::move(found).error();
  const DecisionFingerprintMap& fingerprints = **found;
  std::string out = "{";
  auto read =
      for_each_current_approval(db, workflow, fingerprints, [&](const CurrentApproval& approval) {
        write_approval(out, approval.indicator, approval.approved_at,
                       approval.current.decision_hash, approval.verifier_id,
                       approval.verifier_name);
      });
  if (!read) return std::move(read).error();
  out += '}';
  return out;
}

// What the text of a publication's approvals is made of: the stored approvals that count and
// the publisher's own, each list in indicator order, their times kept in one text.
struct PublisherApprovals::Made {
  struct Counted {
    const std::string* indicator;
    const DecisionFingerprint* current;
    const std::string* verifier_id;
    const std::string* verifier_name;
    std::size_t at;
    std::size_t size;
  };
  struct Added {
    const std::string* indicator;
    const DecisionFingerprint* current;
    std::size_t at;
    std::size_t size;
  };
  std::shared_ptr<const DecisionFingerprintMap> fingerprints;
  MemberNames names;
  std::vector<Counted> counted;
  std::vector<Added> added;
  std::string times;

  std::string_view time(std::size_t at, std::size_t size) const {
    return std::string_view(times).substr(at, size);
  }
  // The text, with the publisher's approvals where they count: as those of a member.
  std::string text(const std::string* own_id, const std::string* own_name) const {
    const bool own = own_id != nullptr && own_name != nullptr;
    // Sized once (the members' bytes where nothing needs an escape): the text of 100,000
    // approvals is some twenty megabytes.
    std::size_t size = 2;
    for (const Counted& row : counted) {
      size += row.indicator->size() + row.size + row.current->decision_hash.size() +
              row.verifier_id->size() + row.verifier_name->size() + kApprovalPunctuation;
    }
    if (own) {
      for (const Added& row : added) {
        size += row.indicator->size() + row.size + row.current->decision_hash.size() +
                own_id->size() + own_name->size() + kApprovalPunctuation;
      }
    }
    std::string out = "{";
    out.reserve(size);
    auto next = added.begin();
    const auto write_added = [&](const Added& row) {
      write_approval(out, *row.indicator, time(row.at, row.size), row.current->decision_hash,
                     *own_id, *own_name);
    };
    for (const Counted& row : counted) {
      for (; own && next != added.end() && *next->indicator < *row.indicator; ++next) {
        write_added(*next);
      }
      write_approval(out, *row.indicator, time(row.at, row.size), row.current->decision_hash,
                     *row.verifier_id, *row.verifier_name);
    }
    for (; own && next != added.end(); ++next) write_added(*next);
    out += '}';
    return out;
  }
};

PublisherApprovals::PublisherApprovals() = default;
PublisherApprovals::PublisherApprovals(PublisherApprovals&&) noexcept = default;
PublisherApprovals& PublisherApprovals::operator=(PublisherApprovals&&) noexcept = default;
PublisherApprovals::~PublisherApprovals() = default;

ApiResult<std::string> PublisherApprovals::take_text() {
  if (text_.valid()) return text_.get();
  return std::move(failed_);
}

PublisherApprovals record_publisher_approvals(
    base::SqliteConnection& db, const SharedWorkflow& workflow,
    std::shared_ptr<const DecisionFingerprintMap> fingerprints, const api::User& publisher,
    const base::Clock& clock) {
  PublisherApprovals out;
  out.fingerprints = fingerprints;
  if (fingerprints->empty()) {
    out.failed_ = std::string("{}");
    return out;
  }
  auto made = std::make_unique<PublisherApprovals::Made>();
  made->fingerprints = std::move(fingerprints);
  const DecisionFingerprintMap& map = *made->fingerprints;
  // The decisions with a stored row of their current hash, in indicator order: adding their
  // approval again would be ignored.
  std::vector<const std::string*> stored;
  ApiResult<void> read;
  if (auto names = member_names(db); !names) {
    read = std::move(names).error();
  } else {
    made->names = std::move(*names);
    read = for_each_current_approval(
        db, workflow, map, made->names,
        [&](const CurrentApproval& found) {
          made->counted.push_back({&found.indicator, &found.current, &found.verifier_id,
                                   &found.verifier_name, made->times.size(),
                                   found.approved_at.size()});
          made->times += found.approved_at;
        },
        [&](const std::string& indicator) {
          if (stored.empty() || stored.back() != &indicator) stored.push_back(&indicator);
        });
  }
  DecisionApprovals approvals(db, workflow.config.id, publisher, clock);
  auto known = stored.begin();
  for (const auto& [indicator, fingerprint] : map) {
    if (fingerprint.author_id == publisher.id) continue;
    while (known != stored.end() && **known < indicator) ++known;
    if (known != stored.end() && *known == &indicator) continue;
    std::string approved_at = base::now_rfc3339(clock);
    made->added.push_back({&indicator, &fingerprint, made->times.size(), approved_at.size()});
    made->times += approved_at;
    out.recorded = approvals.add(indicator, fingerprint.decision_hash, fingerprint.author_id,
                                 std::move(approved_at));
    if (!out.recorded) break;
  }
  if (!read) {
    out.failed_ = std::move(read).error();
  } else {
    // A publisher's row counts where the publisher is a member; a member whose name is not a
    // text fails the read of any row of theirs.
    const auto own = made->names.find(publisher.id);
    if (own != made->names.end() && !own->second && !made->added.empty()) {
      out.failed_ = ApiError::internal();
    } else {
      const std::string* own_id = own != made->names.end() ? &own->first : nullptr;
      const std::string* own_name =
          own != made->names.end() && own->second ? &*own->second : nullptr;
      // Written on the executor while the publication goes on writing: the text reads only
      // what is made here, which nothing changes any more.
      out.made_ = std::move(made);
      out.text_ =
          base::submit(workflow.executor(),
                       [made = out.made_.get(), own_id, own_name]() -> ApiResult<std::string> {
                         return made->text(own_id, own_name);
                       });
    }
  }
  if (out.recorded) out.recorded = approvals.finish();
  return out;
}

ApiResult<void> DecisionApprovals::add(std::string_view indicator_id,
                                       std::string_view decision_hash, std::string_view author_id) {
  return add(indicator_id, decision_hash, author_id, base::now_rfc3339(clock_));
}

ApiResult<void> DecisionApprovals::add(std::string_view indicator_id,
                                       std::string_view decision_hash, std::string_view author_id,
                                       std::string approved_at) {
  if (author_id == verifier_.id) {
    return ApiError::invalid_request("You cannot independently verify your own decision.");
  }
  pending_.push_back({indicator_id, decision_hash, author_id, std::move(approved_at)});
  if (pending_.size() == kRowsPerInsert) return write_pending();
  return {};
}

ApiResult<void> DecisionApprovals::finish() { return write_pending(); }

ApiResult<void> DecisionApprovals::write_pending() {
  if (pending_.empty()) return {};
  // One statement of as many rows as are pending, prepared once for a full batch: the rows go
  // in in their order, each ignored where one of the same decision exists, as one statement a
  // row would leave them.
  const bool full = pending_.size() == kRowsPerInsert;
  std::optional<base::SqliteStatement>& insert = full ? full_insert_ : last_insert_;
  if (!full && last_insert_rows_ != pending_.size()) {
    last_insert_.reset();
    last_insert_rows_ = pending_.size();
  }
  if (!insert) {
    std::string sql =
        "INSERT OR IGNORE INTO decision_approvals(workflow_id,indicator_id,decision_hash,"
        "author_id,verifier_id,approved_at) VALUES";
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const std::size_t at = 3 + 4 * i;
      if (i > 0) sql += ',';
      sql += "(?1";
      for (const std::size_t n : {at, at + 1, at + 2, std::size_t{2}, at + 3}) {
        sql += ",?";
        sql += std::to_string(n);
      }
      sql += ')';
    }
    auto prepared = db_.prepare(sql);
    if (!prepared) return ApiError::internal(prepared.error());
    insert.emplace(std::move(*prepared));
  }
  bool bound = insert->bind_unowned(1, workflow_id_) && insert->bind_unowned(2, verifier_.id);
  for (std::size_t i = 0; bound && i < pending_.size(); ++i) {
    const int at = static_cast<int>(3 + 4 * i);
    const Pending& row = pending_[i];
    bound = insert->bind_unowned(at, row.indicator_id) &&
            insert->bind_unowned(at + 1, row.decision_hash) &&
            insert->bind_unowned(at + 2, row.author_id) &&
            insert->bind_unowned(at + 3, row.approved_at);
  }
  if (!bound) return ApiError::internal();
  auto ran = insert->run();
  pending_.clear();
  if (!ran) return ApiError::internal(ran.error());
  return {};
}

ApiResult<void> record_decision_approval(base::SqliteConnection& db, std::string_view workflow_id,
                                         std::string_view indicator_id,
                                         std::string_view decision_hash, std::string_view author_id,
                                         const api::User& verifier, const base::Clock& clock) {
  DecisionApprovals approvals(db, workflow_id, verifier, clock);
  if (auto added = approvals.add(indicator_id, decision_hash, author_id); !added) return added;
  return approvals.finish();
}

}  // namespace tallyport::server
