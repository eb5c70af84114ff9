#pragma once

// The answer of the workflow read and of every workflow write: the stored configuration and
// run, whether the run is still current, the publication gate, attributions and approvals, the
// digest a publisher confirms, the newest release and the newest publication request.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"
#include "base/time.h"
#include "server/api/api_error.h"
#include "server/workflows/shared_workflow.h"
#include "workflow/records/release.h"

namespace tallyport::server {

// A JSON object whose members are held as their compact texts, so that the run, which is most of
// it, is written once and shared with what remembers it.
class WorkflowDetail {
 public:
  void set(std::string key, SharedString value_text) {
    members_[std::move(key)] = {std::move(value_text)};
  }
  void set(std::string key, std::string value_text);
  // A member whose text is these pieces one after another (the run's).
  void set(std::string key, std::vector<SharedString> pieces) {
    members_[std::move(key)] = std::move(pieces);
  }
  // Present only in the answers of publication and approval.
  void add_release(const workflow::Release& release);
  // The same, from the release's value text.
  void add_release(SharedString release_text) { set("release", std::move(release_text)); }

  // Kept with the detail and let go of with it, once the store is unlocked: what the operation
  // made and no longer needs but takes a while to free (a publication's release).
  void hold(std::shared_ptr<const void> held) { held_.push_back(std::move(held)); }

  // The member's text, or none when absent.
  std::optional<std::string> find(std::string_view key) const;
  // Compact, members in byte order of their keys.
  std::string text() const;
  // The same bytes as an answer: the large members shared, not copied.
  api::ApiResponse response() const;

 private:
  std::map<std::string, std::vector<SharedString>, std::less<>> members_;
  std::vector<std::shared_ptr<const void>> held_;
};

struct PublisherApprovals;

// Builds the detail of `workflow` as it stands, inside a writer's transaction after its save.
// With `approvals`, made in the same transaction with nothing written to the approvals or the
// members since, their text is taken where it was made for the workflow's current
// fingerprints, instead of reading the stored approvals again.
api::ApiResult<WorkflowDetail> workflow_detail(base::SqliteConnection& db,
                                               const SharedWorkflow& workflow,
                                               const base::Clock& clock,
                                               PublisherApprovals* approvals = nullptr);

}  // namespace tallyport::server
