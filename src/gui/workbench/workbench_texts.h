#pragma once

// The texts of the review workbench that carry counts, built apart from the drawing so that
// each wording is checked on its own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_records.h"
#include "model/case.h"
#include "model/priority.h"
#include "model/results.h"
#include "model/review.h"

namespace tallyport::gui {

inline constexpr std::string_view kNoMatchingRows = "No indicators match these filters.";
inline constexpr std::string_view kNoIndicators =
    "No supported indicators found. Check the import issues or import another source.";
inline constexpr std::string_view kSelectIndicator = "Select an indicator to inspect it.";
inline constexpr std::string_view kSnapshotReuseRefused =
    "Published snapshots are read-only. Open a working review from History to reuse decisions.";
inline constexpr std::size_t kEvidencePageSize = 50;
inline constexpr std::uint64_t kPersonalHistoryLimit = 20;

// Flags cell: the number of findings, or "—" without any.
std::string flags_cell(std::size_t findings);
// "{} issues" on the review buttons.
std::string issues_button(std::size_t issues);
// "{}. {}": a review's position in its case, from 1, and its title.
std::string case_entry_label(std::size_t position, std::string_view title);
std::string reuse_notice(const model::DecisionReuseResult& result);
// "Decision for {} checked indicators", or "Decision" with none checked.
std::string decision_heading(std::size_t checked);
// The four lines of the priority explanation.
std::vector<std::string> priority_lines(const model::EvidenceTally& tally);
// The personal history lookup's shown text.
std::string personal_history_text(const history::IndicatorHistory& found);
std::string personal_history_failure(std::string_view message);
std::string flags_heading(std::size_t findings);
std::string evidence_heading(std::size_t observations);
// The first evidence position shown for page `page` of `count` observations: a page past the
// end shows the last one.
std::size_t evidence_page_start(std::size_t count, std::size_t page);
// "{}–{}" of the evidence pager.
std::string pager_label(std::size_t first, std::size_t shown);
std::string rejected_fragments(std::size_t issues);
// "{} : {}" of an import issue's source and location.
std::string issue_source(const model::ImportIssue& issue);

// The five comparison categories, in their order.
enum class CompareCategory { added, removed, changed, decisions, unchanged };
inline constexpr std::size_t kCompareCategories = 5;
std::string_view category_name(CompareCategory category);
const std::vector<std::string>& category_ids(const model::ReviewDiff& diff,
                                             CompareCategory category);
// "{} ({})": the category name and the length of its list.
std::string category_label(const model::ReviewDiff& diff, CompareCategory category);
// The stored category (values above 4 as 4), or the first category with entries.
CompareCategory current_category(std::optional<int> stored, const model::ReviewDiff& diff);
// "Needs review", "Keep", "Exclude", or "—" for an absent side.
std::string_view compare_decision(const model::Indicator* side);
// The tooltip lines of one side: occurrences and flags, and the note when there is one.
std::vector<std::string> compare_side_lines(std::string_view side, const model::Indicator& item);

// A case review as the compare panel lists it.
struct CaseEntry {
  std::string id;
  std::string label;
};
std::vector<CaseEntry> case_entries(const model::Case& open_case);
// The baseline to use: `baseline_id` unless it is empty or the current review, else the last
// other review of the case (empty when there is none).
std::string default_baseline(const std::vector<CaseEntry>& entries, std::string_view current_id,
                             std::string baseline_id);

}  // namespace tallyport::gui
