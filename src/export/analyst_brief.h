#pragma once

// The analyst brief: a Markdown summary of one review in which every observation has a
// bracketed identifier ("E-0001-2" is the second observation of the first indicator), so a
// reader or an agent handed the text can cite what backs each claim.
//
// Texts taken from the review or the report never start a line: line breaks and every other
// control character become spaces, values shown in code spans have their backticks turned
// into apostrophes, and every text of the reputation report stands in a code span.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "model/reputation_report.h"
#include "model/review.h"

namespace tallyport::export_ {

inline constexpr std::size_t kBriefMaxIndicators = 500;
inline constexpr std::size_t kBriefMaxObservations = 12;
inline constexpr std::size_t kBriefMaxBytes = 2'097'152;

// The brief text. A report must be of this very review (schema 1, its id, the digest of its
// current compact form, worked out on `executor` where one is given); `agent_task` adds the
// restricted agent task section.
base::Result<std::string> render_agent_brief(const model::Review& review,
                                             const model::ReputationReport* report, bool agent_task,
                                             base::Executor* executor = nullptr);

// Renders the brief and replaces `target` with it atomically.
base::Status save_agent_brief(const std::filesystem::path& target, const model::Review& review,
                              const model::ReputationReport* report, bool agent_task,
                              base::Executor* executor = nullptr);

}  // namespace tallyport::export_
