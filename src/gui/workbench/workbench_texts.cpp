/*
 * Turns counts, records and comparison results into the workbench's wording, and settles a few
 * choices the drawing depends on: the evidence page, the comparison category and the baseline. The
 * functions work from their arguments alone and keep no state. Paging goes through
 * evidence_page_start, whose result the pager label turns into a range counted from 1. The
 * comparison functions convert between numbers and categories by cast, so they rely on the
 * declaration order of the enum.
 */
#include "gui/workbench/workbench_texts.h"

#include <fmt/format.h>

#include "base/enum_members.h"
#include "gui/workbench/indicator_rows.h"
#include "model/case.h"

namespace tallyport::gui {

std::string flags_cell(std::size_t findings) {
  return findings == 0 ? std::string("\u2014") : fmt::format("{}", findings);
}

std::string issues_button(std::size_t issues) { return fmt::format("{} issues", issues); }

std::string case_entry_label(std::size_t position, std::string_view title) {
  return fmt::format("{}. {}", position, title);
}

std::string reuse_notice(const model::DecisionReuseResult& result) {
  return fmt::format(
      "Reused {} exact-match decisions; {} candidates still need review; {} were left unchanged.",
      result.applied, result.needs_review, result.untouched);
}

std::string decision_heading(std::size_t checked) {
  return checked == 0 ? std::string("Decision")
                      : fmt::format("Decision for {} checked indicators", checked);
}

std::vector<std::string> priority_lines(const model::EvidenceTally& tally) {
  // The numbers come straight from the tally and nothing is computed here; the last line is fixed
  // text.
  return {
      fmt::format("{} \u00b7 {} points", priority_word(tally.level), tally.score),
      fmt::format("{} distinct contents \u00b7 {} recorded occurrences",
                  tally.distinct_source_contents, tally.recorded_observations),
      fmt::format("+{} repeated observations; +{} distinct content. {} source IDs, {} "
                  "deduplicated occurrences.",
                  tally.repeat_points, tally.source_points, tally.distinct_source_ids,
                  tally.deduplicated_observations),
      "Exact content copies are consolidated. Distinct content does not prove independent "
      "corroboration or maliciousness.",
  };
}

std::string personal_history_text(const history::IndicatorHistory& found) {
  // The totals have their own fields and are not derived from the number of sightings listed.
  std::string text = fmt::format("{} reviews across {} investigations.\n", found.matching_reviews,
                                 found.matching_investigations);
  for (std::size_t i = 0; i < found.sightings.size(); ++i) {
    const history::HistorySighting& sighting = found.sightings[i];
    // The summary already ends in a line break, so breaks go only between sightings and none
    // follows the last.
    if (i > 0) text += '\n';
    text +=
        fmt::format("{} \u00b7 {} \u00b7 {}", sighting.title, sighting.decision, sighting.reason);
  }
  return text;
}

std::string personal_history_failure(std::string_view message) {
  return fmt::format("History lookup failed: {}", message);
}

std::string flags_heading(std::size_t findings) { return fmt::format("Flags ({})", findings); }

std::string evidence_heading(std::size_t observations) {
  return fmt::format("Evidence ({})", observations);
}

std::size_t evidence_page_start(std::size_t count, std::size_t page) {
  // Returns early because count - 1 would wrap round at zero.
  if (count == 0) return 0;
  // Start of the last page: 120 observations give 119 / 50 * 50 = 100. Subtracting one first makes
  // exactly 100 observations end at 50 and not on an empty page.
  const std::size_t last = (count - 1) / kEvidencePageSize * kEvidencePageSize;
  // Compared as page numbers before any multiplication, so a huge page cannot overflow; page 7 of
  // 120 observations gives 100.
  if (page > last / kEvidencePageSize) return last;
  return std::min(page * kEvidencePageSize, last);
}

std::string pager_label(std::size_t first, std::size_t shown) {
  // First 50 with 20 shown reads 51 to 70.
  return fmt::format("{}\u2013{}", first + 1, first + shown);
}

std::string rejected_fragments(std::size_t issues) {
  return fmt::format("{} rejected fragments", issues);
}

std::string issue_source(const model::ImportIssue& issue) {
  return fmt::format("{} : {}", issue.source_name, issue.location);
}

std::string_view category_name(CompareCategory category) {
  static constexpr std::string_view kNames[] = {"Added", "Removed", "Changed", "Decisions",
                                                "Unchanged"};
  // This checks only the number of names; reordering the enum means reordering the names by hand,
  // as the category is used as the index.
  static_assert(std::size(kNames) == base::enum_member_count<CompareCategory>(),
                "every CompareCategory member needs its name here, in declaration order");
  return kNames[static_cast<std::size_t>(category)];
}

// Returns a reference into the diff, so the diff has to outlive its use. Unchanged is handled
// after the switch, which leaves every path with a list.
const std::vector<std::string>& category_ids(const model::ReviewDiff& diff,
                                             CompareCategory category) {
  switch (category) {
    case CompareCategory::added:
      return diff.added;
    case CompareCategory::removed:
      return diff.removed;
    case CompareCategory::changed:
      return diff.changed;
    case CompareCategory::decisions:
      return diff.decisions_changed;
    case CompareCategory::unchanged:
      break;
  }
  return diff.unchanged;
}

std::string category_label(const model::ReviewDiff& diff, CompareCategory category) {
  return fmt::format("{} ({})", category_name(category), category_ids(diff, category).size());
}

CompareCategory current_category(std::optional<int> stored, const model::ReviewDiff& diff) {
  if (stored) {
    // A stored -3 becomes added and a stored 9 becomes unchanged. The 4 is the last category's
    // number and has to move with the enum. A stored choice stands even when its list is empty.
    const int clamped = *stored < 0 ? 0 : (*stored > 4 ? 4 : *stored);
    return static_cast<CompareCategory>(clamped);
  }
  for (std::size_t i = 0; i < kCompareCategories; ++i) {
    auto category = static_cast<CompareCategory>(i);
    if (!category_ids(diff, category).empty()) return category;
  }
  // Reached when all the lists are empty.
  return CompareCategory::added;
}

std::string_view compare_decision(const model::Indicator* side) {
  // A null side stands for an indicator that this review does not have.
  if (!side) return "\u2014";
  switch (side->decision.state) {
    case model::DecisionState::keep:
      return "Keep";
    case model::DecisionState::exclude:
      return "Exclude";
    case model::DecisionState::needs_review:
      break;
  }
  return "Needs review";
}

std::vector<std::string> compare_side_lines(std::string_view side, const model::Indicator& item) {
  std::vector<std::string> lines{fmt::format("{}: {} occurrences, {} flags", side,
                                             item.observations.size(), item.findings.size())};
  // The note line is left out for an empty reason, so callers get one line or two.
  if (!item.decision.reason.empty()) {
    lines.push_back(fmt::format("{} note: {}", side, item.decision.reason));
  }
  return lines;
}

std::vector<CaseEntry> case_entries(const model::Case& open_case) {
  std::vector<CaseEntry> entries;
  entries.reserve(open_case.reviews.size());
  for (std::size_t i = 0; i < open_case.reviews.size(); ++i) {
    // Positions count from 1 in the label: the second review, titled "Intake", reads "2. Intake".
    // Ids and labels are copies, so the entries do not depend on the case afterwards.
    entries.push_back(
        {open_case.reviews[i].id, case_entry_label(i + 1, open_case.reviews[i].title)});
  }
  return entries;
}

std::string default_baseline(const std::vector<CaseEntry>& entries, std::string_view current_id,
                             std::string baseline_id) {
  // A chosen baseline is returned without being looked up in the entries.
  if (!baseline_id.empty() && baseline_id != current_id) return baseline_id;
  // Searched from the back: for entries a, b, c with c current, the result is b.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (entry->id != current_id) return entry->id;
  }
  return {};
}

}  // namespace tallyport::gui
