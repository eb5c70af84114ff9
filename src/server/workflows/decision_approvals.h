#pragma once

// Independent verification: the fingerprint that pins an approval to one decision as it stands
// (its author, evidence, reason, time, lifecycle and the stored configuration), the approvals
// stored by verifiers and publishers, and those that still count.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/account.h"
#include "server/api/api_error.h"
#include "server/workflows/shared_workflow.h"

namespace tallyport::server {

// The fingerprint text of one decided indicator: nine members in byte order of their keys.
std::string decision_fingerprint_text(const model::Indicator& indicator, std::string_view author,
                                      const workflow::Lifecycle* lifecycle,
                                      std::string_view policy);

// Every attributed keep or exclude decision of a current run, by indicator id; none while the
// run is of another analysis or configuration.
api::ApiResult<std::shared_ptr<const DecisionFingerprintMap>> decision_fingerprints(
    const SharedWorkflow& workflow);

// Indicator id to {approved_at, decision_hash, verifier_id, verifier_name} for every stored
// approval of a current fingerprint by someone other than its author.
api::ApiResult<base::json::Value> current_decision_approvals(base::SqliteConnection& db,
                                                             const SharedWorkflow& workflow);
// The compact text of the same object, written as the rows are read.
api::ApiResult<std::string> current_decision_approvals_text(base::SqliteConnection& db,
                                                            const SharedWorkflow& workflow);

// Stores approvals of one verifier for one workflow, many rows to a statement (a verification
// or publication may record 50,000).
class DecisionApprovals {
 public:
  DecisionApprovals(base::SqliteConnection& db, std::string_view workflow_id,
                    const api::User& verifier, const base::Clock& clock)
      : db_(db), workflow_id_(workflow_id), verifier_(verifier), clock_(clock) {}
  // Adds an approval, approved now, unless one of the same decision exists (the first verifier
  // stays); 422 when the verifier made the decision. It is stored with the next full batch or
  // by `finish`: the texts must live until then.
  api::ApiResult<void> add(std::string_view indicator_id, std::string_view decision_hash,
                           std::string_view author_id);
  // The same, approved at `approved_at`.
  api::ApiResult<void> add(std::string_view indicator_id, std::string_view decision_hash,
                           std::string_view author_id, std::string approved_at);
  // Stores the approvals added since the last batch.
  api::ApiResult<void> finish();

  static constexpr std::size_t kRowsPerInsert = 256;

 private:
  struct Pending {
    std::string_view indicator_id;
    std::string_view decision_hash;
    std::string_view author_id;
    std::string approved_at;
  };
  api::ApiResult<void> write_pending();

  base::SqliteConnection& db_;
  std::string_view workflow_id_;
  const api::User& verifier_;
  const base::Clock& clock_;
  std::vector<Pending> pending_;
  // The statement of a full batch, and that of the rows left at the end.
  std::optional<base::SqliteStatement> full_insert_;
  std::optional<base::SqliteStatement> last_insert_;
  std::size_t last_insert_rows_ = 0;
};

// What a publication records of its publisher's approvals, and the text that
// `current_decision_approvals_text` gives once they are stored.
struct PublisherApprovals {
  PublisherApprovals();
  PublisherApprovals(PublisherApprovals&&) noexcept;
  PublisherApprovals& operator=(PublisherApprovals&&) noexcept;
  ~PublisherApprovals();

  // The fingerprints both were made for: the text holds while the workflow's are these and no
  // approval or member is written.
  std::shared_ptr<const DecisionFingerprintMap> fingerprints;
  api::ApiResult<void> recorded;
  // The text, waiting for it where it is still being written; once.
  api::ApiResult<std::string> take_text();

  struct Made;

 private:
  friend PublisherApprovals record_publisher_approvals(
      base::SqliteConnection&, const SharedWorkflow&, std::shared_ptr<const DecisionFingerprintMap>,
      const api::User&, const base::Clock&);
  // The text where it is known at once (a failure, or no fingerprints).
  api::ApiResult<std::string> failed_ = api::ApiError::internal();
  // What the text is written from, and its writing, which ends before that is let go of.
  std::unique_ptr<Made> made_;
  base::Future<api::ApiResult<std::string>> text_;
};

// The publisher's approval of each of `fingerprints` (the workflow's) that another member
// made, in the order of their indicators, approved as each is added. The rows stored are those
// that adding every one with INSERT OR IGNORE stores: a decision with a stored row of its
// current hash is passed over, as that row is kept. The stored rows are read once, before the
// approvals are added, and the text is made from them and from those added, on the executor;
// a failure of that read is the text's, and the rows are added all the same.
PublisherApprovals record_publisher_approvals(
    base::SqliteConnection& db, const SharedWorkflow& workflow,
    std::shared_ptr<const DecisionFingerprintMap> fingerprints, const api::User& publisher,
    const base::Clock& clock);

// One approval, stored at once.
api::ApiResult<void> record_decision_approval(base::SqliteConnection& db,
                                              std::string_view workflow_id,
                                              std::string_view indicator_id,
                                              std::string_view decision_hash,
                                              std::string_view author_id, const api::User& verifier,
                                              const base::Clock& clock);

}  // namespace tallyport::server
