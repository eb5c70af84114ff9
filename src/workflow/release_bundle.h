#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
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

// The publication ZIP of a bundle: one member per file, in name order, with fixed times and
// modes, so that equal bundles give equal bytes.
base::Result<std::string> release_archive(const ReleaseBundle& bundle);

// The STIX pattern of an indicator: "[path = 'value']" with backslashes doubled before
// quotes are escaped.
std::string escape_stix_pattern_value(const ReleasedIndicator& indicator);

// "indicators.csv", or with `spreadsheet` "indicators.spreadsheet.csv", whose value column
// cannot start a formula.
std::string indicators_csv(const std::vector<ReleasedIndicator>& indicators, bool spreadsheet);

std::optional<std::size_t> find_html_heading(std::string_view html);
std::optional<std::size_t> find_report_body_end(std::string_view html);

std::string release_delta_to_pretty_json(const ReleaseDelta& delta);
std::string release_to_pretty_json(const Release& release);
std::string json_value_to_pretty_bytes(const base::json::Value& value);
std::string workflow_config_to_json_bytes(const WorkflowConfig& config);

}  // namespace tallyport::workflow
