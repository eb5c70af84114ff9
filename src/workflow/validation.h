#pragma once

// Proofs that workflow documents are sound before the engine works with them. Each check
// runs in a fixed order and the first failure wins with its one message.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "engine/analysis.h"
#include "model/review.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_config.h"
#include "workflow/records/workflow_run.h"
#include "workflow/run_checks.h"

namespace tallyport::workflow {

// The engine version of every run's review.
inline constexpr std::string_view kAnalysisVersion = "workflow-analysis-1";

inline constexpr std::uint32_t kMaxTtlDays = 3650;
inline constexpr std::size_t kMaxReasonBytes = 8000;
inline constexpr std::size_t kMaxRunIndicators = 100'000;
inline constexpr std::size_t kMaxRunObservations = 250'000;
inline constexpr std::size_t kMaxLifecycleEntries = 250'000;

// 1 to 128 ASCII letters, digits, '-', '_' or '.'.
bool is_workflow_identifier(std::string_view text);

// A UUID in the hyphenated, plain hexadecimal, braced or URN form, either case.
base::Result<std::array<unsigned char, 16>> parse_uuid(std::string_view text);
std::string uuid_text(const std::array<unsigned char, 16>& bytes);
// The stored form of a STIX id: "indicator--" and the lower-case hyphenated UUID.
base::Result<std::string> canonical_stix_id(std::string_view stix_id);

// Rewrites the run's lifecycle STIX ids (lower-case, hyphenated) and times (normalised) in
// canonical form, as a run read from a file is kept, so that a release made from an edited run
// never carries a form that feed pull refuses. Forms that do not read are left for validation.
// Each lifecycle is rewritten on its own, on the executor's threads.
void canonicalise_lifecycles(WorkflowRun& run, base::Executor& executor);

bool is_current_analysis_version(const WorkflowRun& run);

// The workflow ids "." and ".." would be path segments of the feed's address. Local workflows
// refuse them with the id rule; the team server lets them pass it and refuses them afterwards
// with a message of its own.
enum class DotWorkflowIds { refused, passed };
base::Status validate_workflow_config(const WorkflowConfig& config,
                                      DotWorkflowIds dot_ids = DotWorkflowIds::refused);
base::Status validate_lifecycle(const Lifecycle& lifecycle);
base::Status validate_baseline_release(const WorkflowConfig& config, const Release& release);

struct MatchedInputs {
  std::vector<model::SourceInput> sources;  // ascending id
  engine::FieldMappings mappings;
};
base::Result<MatchedInputs> match_inputs_to_sources(const std::vector<WorkflowSource>& sources,
                                                    std::vector<model::SourceInput> inputs);

base::Status validate_workflow_run(const WorkflowRun& run);
// The same checks with the indicators' and lifecycles' own made on the executor's threads: the
// same outcome and, where several things are wrong, the same first error.
base::Status validate_workflow_run(const WorkflowRun& run, base::Executor& executor);

// What a review changed of a run that `validate_workflow_run` accepted: its `as_of`, which was
// `earlier_as_of`, and the decisions and lifecycle times and renewals (not the STIX ids) of the
// indicators at `changed`, indices into its indicators.
struct ReviewChange {
  std::string earlier_as_of;
  std::vector<std::size_t> changed;
};
// True when the run so changed is sure to pass `validate_workflow_run` too: its time reads and
// is not earlier, so every check of a time against it that passed still passes, and the
// changed indicators' decisions and lifecycles pass their own checks. False where only the
// whole check can tell (and name the first failure).
bool passes_after_review(const WorkflowRun& run, const ReviewChange& change);
// The run is sound and its review still follows from a fresh analysis of its sources: the
// analysis version, `validate_workflow_run`, then `checks.reproduced`.
base::Status check_run_analysis(const WorkflowRun& run, const RunChecks& checks);
// What `check_saved_analysis` compares of an analysis: a digest of each indicator's identity,
// observations and findings, in the review's order, and the import diagnostics.
struct AnalysedEvidence {
  std::vector<std::array<unsigned char, 32>> indicators;
  std::vector<model::ImportIssue> issues;
};

// Starts the fresh analysis of `check_saved_analysis` while a run document is read, as soon as
// what it takes (the workflow, the run's time and the saved sources) has been read, so that it
// runs alongside the reading of the indicators. It starts only where those members pass the
// run's own checks of them; the analysis is then used only for a run whose members are equal
// to those it started from, so a run is always checked against the analysis of its own inputs.
class EarlyRunAnalysis final : public model::MemberWatch<WorkflowRun>,
                               public model::MemberWatch<model::Review> {
 public:
  explicit EarlyRunAnalysis(base::Executor& executor) : executor_(executor) {}
  void member_read(const WorkflowRun& run, std::size_t index) override;
  void member_read(const model::Review& review, std::size_t index) override;
  // Forgets what an abandoned reading of the document told.
  void restart();
  // The analysis started from exactly the inputs `run` holds, if any was.
  std::optional<base::Result<AnalysedEvidence>> take_for(const WorkflowRun& run);

 private:
  base::Executor& executor_;
  std::optional<WorkflowConfig> workflow_;
  std::optional<std::string> as_of_;
  std::vector<model::SourceInput> sources_;
  base::Future<base::Result<AnalysedEvidence>> fresh_;
};

// A fresh analysis of the run's sources gives its saved indicators, evidence and import
// diagnostics. Meaningful only for a run that `validate_workflow_run` accepts. With `early`, the
// analysis it started for this run's inputs stands in for one made here. Where they part (a run
// prepared by a build that read its sources otherwise, under the same analysis version), the
// refusal names the first saved indicator this engine does not extract or reads with other
// evidence, else the first it extracts that the run lacks, else the source whose import issues
// differ, and says to prepare the run again with `workflow prepare --previous`.
// `is_reading_difference` tells such a refusal from a failure of the analysis itself.
base::Status check_saved_analysis(const WorkflowRun& run, base::Executor& executor,
                                  EarlyRunAnalysis* early = nullptr);
bool is_reading_difference(const base::Error& error);
// SHA-256 hex over everything `check_saved_analysis` reads: the analysis versions, the
// workflow's name, profile and sources, the saved sources, and each indicator's identity,
// observations and findings with the import diagnostics. Decisions, lifecycles and the run's
// time are left out: the comparison reads none of them. With an executor, the indicators are
// written on its workers (the same bytes, so the same digest).
std::string analysis_evidence_digest(const WorkflowRun& run, base::Executor* executor = nullptr);

}  // namespace tallyport::workflow
