#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/result.h"
#include "workflow/records/release.h"
#include "workflow/records/workflow_config.h"
#include "workflow/records/workflow_run.h"
#include "workflow/run_checks.h"

namespace tallyport::workflow {

// File name to bytes, in byte order of the names.
using ReleaseBundle = std::map<std::string, std::string>;

// The nine files of an approved release of `run`. Deterministic: the same run and release
// give the same bytes.
base::Result<ReleaseBundle> build_release_bundle(const WorkflowRun& run, const Release& release,
                                                 const RunChecks& checks);

// One file of a bundle: its bytes, written to the sink it is given.
using ReleaseFileText = std::function<base::Status(base::json::Sink&)>;
// Where the files of a bundle go as they are made, each whole before the next.
using ReleaseFileOutput =
    std::function<base::Status(const std::string& name, const ReleaseFileText& text)>;

// The files of `build_release_bundle`, each written through `output` as it is made, the
// manifest last; `release` must be the one `check_candidate_approval` gives for `run`. With
// an executor, the files before the manifest are made side by side on it, so `output` is
// called from several threads at once (once for each name); the first file that fails, in the
// order they are made alone, gives the error.
base::Status write_release_files(const WorkflowRun& run, const Release& release,
                                 const ReleaseFileOutput& output,
                                 base::Executor* executor = nullptr);

// The bytes of `release_archive(build_release_bundle(run, release))` for an approved
// `release`, put out through `output` as they are made: only the files' compressed forms are
// held. Gives the SHA-256 of the archive.
base::Result<std::string> write_release_archive(
    const WorkflowRun& run, const Release& release,
    const std::function<base::Status(std::string_view)>& output);

// The publication ZIP of a bundle: one member per file, in name order, with fixed times and
// modes, each compressed in segments (`base::ZipDeflate::segmented`), so that equal bundles
// give equal bytes.
base::Result<std::string> release_archive(const ReleaseBundle& bundle);

// The STIX pattern of an indicator: "[path = 'value']" with backslashes doubled before
// quotes are escaped.
std::string escape_stix_pattern_value(const ReleasedIndicator& indicator);

// "indicators.csv", or with `spreadsheet` "indicators.spreadsheet.csv", whose value column
// cannot start a formula.
std::string indicators_csv(const std::vector<ReleasedIndicator>& indicators, bool spreadsheet);

std::string json_value_to_pretty_bytes(const base::json::Value& value);
std::string workflow_config_to_json_bytes(const WorkflowConfig& config);

}  // namespace tallyport::workflow
