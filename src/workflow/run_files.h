#pragma once

// The workflow use cases over files that the user names: each reads the documents it is
// given, calls the engine and writes at most one file, and returns what a front end reports.
// Nothing here uses the data directory. The analyses run on the executor they are given.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "base/time.h"
#include "model/enums.h"
#include "service/review_service.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_config.h"
#include "workflow/records/workflow_run.h"
#include "workflow/run_checks.h"

namespace tallyport::workflow {

// The checks of one command, which asks them of one run several times as it reads, changes and
// reports it. What they learn of the run last checked (the whole check, its digest and its
// policy) holds for that run, followed by the storage of its indicators through moves, until the
// command says it `changed`; a fresh analysis of the sources is run once for each evidence and
// evaluation time it is asked about, since decisions and lifecycles change neither. So each answer
// is still that of the fresh computation.
class CommandRunChecks final : public RunChecks {
 public:
  explicit CommandRunChecks(base::Executor& executor);
  ~CommandRunChecks() override;
  base::Status analysis(const WorkflowRun& run) const override;
  base::Status reproduced(const WorkflowRun& run) const override;
  std::string digest(const WorkflowRun& run) const override;
  base::Result<PublicationGate> policy(const WorkflowRun& run) const override;
  base::Status prepared(const WorkflowRun& run) const override;
  void changed(const WorkflowRun& run) const override;
  base::Status writing(const WorkflowRun& run,
                       const std::function<base::Status()>& write) const override;
  EarlyRunAnalysis* reading_run() const override;

 private:
  // What is known of the run last checked.
  struct Known {
    const void* run = nullptr;
    std::optional<base::Status> analysis;
    std::optional<std::string> digest;
    std::optional<base::Result<PublicationGate>> policy;
  };
  // The facts of `run`, made empty when they are another run's.
  Known& known(const WorkflowRun& run) const;
  // The fact `field` of `run`, made by `compute` when not yet known.
  template <typename T, typename Compute>
  T fact(std::optional<T> Known::*field, const WorkflowRun& run, Compute compute) const;
  // The outcome remembered for the run's evidence and time; when none is, a fresh analysis runs,
  // unless the run's evidence is `analysed` already (a fresh analysis of its own sources).
  base::Status remembered(const WorkflowRun& run, bool analysed) const;

  mutable Known known_;
  mutable std::vector<std::pair<std::string, base::Status>> reproduced_;
  // The analysis started while the last run document was read.
  mutable std::unique_ptr<EarlyRunAnalysis> early_;
};

// Reads a run and checks it against a fresh analysis of its sources; only a run of the current
// analysis version passes. Deciding, renewing, validating and publishing read runs this way.
base::Result<WorkflowRun> read_checked_run(const std::filesystem::path& path,
                                           const RunChecks& checks);

// A run as `workflow inspect` shows it: sound, and of another analysis version or checked
// against a fresh analysis of its sources. A run of the current analysis whose sources this
// engine reads otherwise (one prepared by a build whose extraction differed) is shown too, with
// the refusal the operations that change, export or publish it give, which names the first
// indicator read otherwise and says how to prepare the run again.
struct InspectedRun {
  WorkflowRun run;
  std::optional<base::Error> read_otherwise;
};
base::Result<InspectedRun> read_inspected_run(const std::filesystem::path& path,
                                              const RunChecks& checks);

// Reads a run under the weaker rule of previous runs, exporting: a run of another analysis
// version is only validated, not analysed again.
base::Result<WorkflowRun> read_previous_run(const std::filesystem::path& path,
                                            const RunChecks& checks);

// A release.json document, or the release inside a publication ZIP (a name ending in ".zip" in
// any letter case), whose "release.json" is read within the document cap.
base::Result<Release> read_baseline_release(const std::filesystem::path& path);

// Writes the run as a new document file; an existing file is refused. The long arrays of its
// text are written on the executor's workers.
base::Status write_run_document(const std::filesystem::path& path, const WorkflowRun& run,
                                base::Executor& executor);

struct WorkflowTemplate {
  std::string id;
  std::string name;
  std::string client;
  bool local_publication = false;
};

// The use cases that write a new file refuse an output path that is not valid UTF-8 before
// they write anything, since a front end reports it.

// Writes a new complete-snapshot CSV workflow with the default profile and policy to `output`.
base::Result<WorkflowConfig> write_workflow_template(const WorkflowTemplate& request,
                                                     const std::filesystem::path& output);

struct RunPreparation {
  std::filesystem::path workflow;
  std::vector<std::string> inputs;  // "SOURCE_ID=PATH", one per configured source
  std::optional<std::filesystem::path> previous;
  std::optional<std::filesystem::path> baseline;
  std::optional<std::string> as_of;  // the clock's time when absent
  std::filesystem::path output;
};

// Prepares a run from the snapshot files, which together hold at most 20 MiB, and writes it
// as a new file at `output`.
base::Result<WorkflowRun> prepare_run_file(const RunPreparation& request, const base::Clock& clock,
                                           const RunChecks& checks);

struct RunDecision {
  std::filesystem::path run;
  service::IndicatorSelection selection;
  model::DecisionState decision = model::DecisionState::needs_review;
  std::string reason;
  std::optional<std::filesystem::path> output;  // the run file itself when absent
};

struct RunRenewal {
  std::filesystem::path run;
  std::vector<std::string> ids;
  std::string reason;
  std::optional<std::string> as_of;             // the clock's time when absent
  std::optional<std::filesystem::path> output;  // the run file itself when absent
};

// A decided or renewed run and the file it replaced.
struct ChangedRun {
  WorkflowRun run;
  std::filesystem::path file;
};

// Both change the run file as `service::update_document_file` changes a document: in the run
// file's turn, and only while it is still the file that was read, so that a run that finds it
// replaced by another fails and asks to run it again instead of losing the other's change.

// Decides the selected indicators of the run file and replaces `output`, or the run file.
base::Result<ChangedRun> decide_run_file(const RunDecision& request, const RunChecks& checks);

// Renews the listed indicators at the renewal time, which becomes the run's evaluation time,
// and replaces `output`, or the run file.
base::Result<ChangedRun> renew_run_file(const RunRenewal& request, const base::Clock& clock,
                                        const RunChecks& checks);

struct RunPublication {
  std::filesystem::path run;
  std::string expected_digest;
  std::filesystem::path output;
};

struct ReleasePublication {
  enum class Refusal {
    none,
    gate_not_passed,              // nothing is written
    separate_publisher_required,  // nothing is written
  };
  Refusal refusal = Refusal::none;
  WorkflowRun run;
  // When published:
  Release release;
  std::string bundle_sha256;  // of the ZIP's bytes
};

// Publishes the approved candidate of the run file as a new publication ZIP at `output`, whose
// name must end in ".zip" in any letter case. A run whose gate does not pass, or whose workflow
// publishes only through a separate authenticated publisher, is refused before anything else.
base::Result<ReleasePublication> publish_run_file(const RunPublication& request,
                                                  const RunChecks& checks);

}  // namespace tallyport::workflow
