/*
 * Pins the exact wording and the small selection rules behind the workbench's labels. The tests
 * build plain model values in memory, pass them to free functions and compare the returned text,
 * offset or category, so no window or database is involved. Expected strings are spelled out in
 * full, separators and dashes included, so a wording change has to be made here as well. The tests
 * share no state and can run in any order.
 */
#include "gui/workbench/workbench_texts.h"

#include <gtest/gtest.h>

namespace tallyport::gui {
namespace {

TEST(WorkbenchTextsTest, CountsAndTitlesReadExactly) {
  // The two point fields add up to the score, 1 + 3 = 4. The score and the points appear in
  // different lines of the result, so both have to be set.
  model::EvidenceTally tally;
  tally.level = model::PriorityLevel::medium;
  tally.score = 4;
  tally.recorded_observations = 5;
  tally.distinct_source_ids = 3;
  tally.distinct_source_contents = 2;
  tally.deduplicated_observations = 3;
  tally.repeat_points = 1;
  tally.source_points = 3;
  const std::vector<std::string> priority = priority_lines(tally);
  ASSERT_EQ(priority.size(), 4u);

  model::ImportIssue issue{"notes.txt", "line 4", "raw", "bad"};
  // The built half is an owning string, so results returned as temporaries outlive the
  // initialiser, while the expected half can be a view because literals last for the whole
  // program. The pager row turns a zero-based start into one-based bounds: start 50 with 10 rows
  // shown reads 51 to 60.
  const std::pair<std::string, std::string_view> cases[] = {
      {flags_cell(0), "\u2014"},
      {flags_cell(3), "3"},
      {issues_button(2), "2 issues"},
      {case_entry_label(1, "First look"), "1. First look"},
      {decision_heading(0), "Decision"},
      {decision_heading(2), "Decision for 2 checked indicators"},
      {priority[0], "Medium \u00b7 4 points"},
      {priority[1], "2 distinct contents \u00b7 5 recorded occurrences"},
      {priority[2],
       "+1 repeated observations; +3 distinct content. 3 source IDs, 3 deduplicated occurrences."},
      {priority[3],
       "Exact content copies are consolidated. Distinct content does not prove independent "
       "corroboration or maliciousness."},
      {flags_heading(0), "Flags (0)"},
      {evidence_heading(60), "Evidence (60)"},
      {pager_label(50, 10), "51\u201360"},
      {rejected_fragments(0), "0 rejected fragments"},
      {issue_source(issue), "notes.txt : line 4"},
      {personal_history_failure("database is locked"), "History lookup failed: database is locked"},
      {reuse_notice({0, 2, 1}),
       "Reused 0 exact-match decisions; 2 candidates still need review; 1 were left unchanged."},
  };
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

// Line feeds separate entries rather than end them. With no sightings the text is the count line
// and its line feed; with two, nothing follows the last entry.
TEST(WorkbenchTextsTest, PersonalHistoryListsSightingsWithoutATrailingLineFeed) {
  history::IndicatorHistory none;
  EXPECT_EQ(personal_history_text(none), "0 reviews across 0 investigations.\n");
  history::IndicatorHistory two;
  two.matching_reviews = 3;
  two.matching_investigations = 2;
  two.sightings.resize(2);
  two.sightings[0].title = "Newest";
  two.sightings[0].decision = "keep";
  two.sightings[0].reason = "c2";
  two.sightings[1].title = "Older";
  two.sightings[1].decision = "needs_review";
  // The second sighting has no reason, yet its separator is still written, so the expected text
  // ends in a dot and a space.
  EXPECT_EQ(personal_history_text(two),
            "3 reviews across 2 investigations.\nNewest \u00b7 keep \u00b7 c2\n"
            "Older \u00b7 needs_review \u00b7 ");
}

TEST(WorkbenchTextsTest, EvidencePagesOfFiftyAndAPageTooLargeShowsTheLast) {
  struct Case {
    std::size_t count, page, first;
  };
  // Exactly 50 rows fill one page, so page 1 of 50 falls back to offset 0, while a 51st row makes
  // page 1 real. For 60 rows the last page is 1, so asking for page 3 gives 1 * 50 = 50.
  const Case cases[] = {
      {0, 0, 0}, {0, 4, 0}, {50, 0, 0}, {50, 1, 0}, {51, 1, 50}, {60, 3, 50}, {120, 1, 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evidence_page_start(c.count, c.page), c.first) << c.count << " page " << c.page;
  }
}

TEST(WorkbenchTextsTest, CompareCategoryDefaultsToTheFirstWithEntriesAndClampsAStoredOne) {
  model::ReviewDiff diff;
  // With nothing stored and every list empty there is no category to prefer, so the first one is
  // used.
  EXPECT_EQ(current_category(std::nullopt, diff), CompareCategory::added);
  diff.unchanged = {"a", "b"};
  EXPECT_EQ(current_category(std::nullopt, diff), CompareCategory::unchanged);
  // Changed now wins over unchanged although both have entries, because the search goes in
  // category order and not by size.
  diff.changed = {"c"};
  EXPECT_EQ(current_category(std::nullopt, diff), CompareCategory::changed);
  EXPECT_EQ(current_category(1, diff), CompareCategory::removed);  // kept though empty
  // An index past the end is clamped to the last category, not treated as unset; treating it as
  // unset would give changed here.
  EXPECT_EQ(current_category(9, diff), CompareCategory::unchanged);
  EXPECT_EQ(category_label(diff, CompareCategory::unchanged), "Unchanged (2)");
  EXPECT_EQ(category_label(diff, CompareCategory::decisions), "Decisions (0)");
}

TEST(WorkbenchTextsTest, CompareSidesShowDecisionsAndNotesOnlyWhenPresent) {
  model::Indicator item;
  item.observations.resize(2);
  item.decision.state = model::DecisionState::keep;
  EXPECT_EQ(compare_decision(&item), "Keep");
  // A null pointer means the indicator is absent from that side, which shows as a dash.
  EXPECT_EQ(compare_decision(nullptr), "\u2014");
  // The decision has no reason yet, so the note line is left out altogether instead of being shown
  // empty.
  EXPECT_EQ(compare_side_lines("Before", item),
            (std::vector<std::string>{"Before: 2 occurrences, 0 flags"}));
  item.decision.reason = "beacon";
  EXPECT_EQ(compare_side_lines("After", item),
            (std::vector<std::string>{"After: 2 occurrences, 0 flags", "After note: beacon"}));
}

TEST(WorkbenchTextsTest, DefaultBaselineIsTheLastOtherReviewOfTheCase) {
  const std::vector<CaseEntry> three{{"r1", "1. A"}, {"r2", "2. B"}, {"r3", "3. C"}};
  EXPECT_EQ(default_baseline(three, "r2", ""), "r3");
  EXPECT_EQ(default_baseline(three, "r3", ""), "r2");
  EXPECT_EQ(default_baseline(three, "r3", "r3"), "r2");  // never the current review
  EXPECT_EQ(default_baseline(three, "r3", "r1"), "r1");  // a chosen one stays
  // A chosen id is not checked against the list, so one that matches no entry comes back as it is.
  EXPECT_EQ(default_baseline(three, "r3", "gone"), "gone");
  // The only review is the current one, which leaves no candidate, and the result is an empty id.
  EXPECT_EQ(default_baseline({{"r1", "1. A"}}, "r1", ""), "");
}

}  // namespace
}  // namespace tallyport::gui
