#include "gui/workbench/indicator_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "gui/review_index.h"

namespace tallyport::gui {
namespace {

using model::DecisionState;
using model::IndicatorKind;

model::Indicator indicator(std::string id, IndicatorKind kind, std::string value,
                           std::vector<std::string> sources = {}, std::size_t findings = 0) {
  model::Indicator out;
  out.id = std::move(id);
  out.kind = kind;
  out.value = std::move(value);
  for (const std::string& source : sources) {
    model::Observation observation;
    observation.source_name = source;
    observation.source_id = source;
    observation.source_sha256 = source;
    out.observations.push_back(std::move(observation));
  }
  for (std::size_t i = 0; i < findings; ++i) {
    out.findings.push_back(model::Finding{"code", model::Severity::warning, "flagged", {}});
  }
  return out;
}

// Ids in display order.
std::vector<std::string> shown(const IndicatorRows& rows, const model::Review& review) {
  std::vector<std::string> ids;
  for (std::size_t position : rows.visible()) ids.push_back(review.indicators[position].id);
  return ids;
}

class IndicatorRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    review_.id = "review";
    review_.indicators = {
        indicator("d", IndicatorKind::domain, "b.example", {"notes.txt", "mail.eml"}),
        indicator("c", IndicatorKind::ipv4, "203.0.113.9", {"zeta.csv"}, 2),
        indicator("a", IndicatorKind::domain, "a.example", {"Alpha.txt"}),
        indicator("b", IndicatorKind::domain, "a.example", {}, 1),
        indicator("e", IndicatorKind::sha256, std::string(64, 'f'), {"notes.txt"}),
    };
    review_.indicators[1].decision.state = DecisionState::keep;
    review_.indicators[4].decision.state = DecisionState::exclude;
    index_ = index_review(review_.indicators);
  }

  RowCacheKey key(std::string search = "") {
    RowCacheKey k;
    k.review_id = review_.id;
    k.search = lower_search_text(search);
    k.sort_column = rows_.sort_column();
    k.sort_descending = rows_.sort_descending();
    k.change_counter = counter_;
    return k;
  }
  bool refresh(RowCacheKey k) {
    return rows_.refresh(review_, index_, std::move(k), RowFocus{focused_, reason_, page_});
  }
  std::vector<std::string> sorted_by(SortColumn column, bool descending) {
    while (rows_.sort_column() != column || rows_.sort_descending() != descending) {
      rows_.click_header(column);
    }
    refresh(key());
    return shown(rows_, review_);
  }

  model::Review review_;
  ReviewIndex index_;
  IndicatorRows rows_;
  std::optional<std::string> focused_;
  std::string reason_;
  std::size_t page_ = 0;
  std::uint64_t counter_ = 0;
};

TEST_F(IndicatorRowsTest, SortsStablyWithValueThenIdTiesAndDescendingIsTheExactReverse) {
  struct Case {
    SortColumn column;
    std::vector<std::string> ascending;
  };
  const Case cases[] = {
      // ipv4 before domain before sha256; equal domains by value, then id.
      {SortColumn::type, {"c", "a", "b", "d", "e"}},
      {SortColumn::indicator, {"c", "a", "b", "d", "e"}},
      {SortColumn::decision, {"a", "b", "d", "c", "e"}},
      {SortColumn::flags, {"a", "d", "e", "b", "c"}},
      {SortColumn::seen, {"b", "c", "a", "e", "d"}},
      // No observations counts as the empty text; "Alpha" sorts before "notes" byte-wise.
      {SortColumn::source, {"b", "a", "d", "e", "c"}},
  };
  // Every column has its case here but priority, whose order its own test below holds.
  std::set<SortColumn> covered = {SortColumn::priority};
  for (const Case& c : cases) covered.insert(c.column);
  for (std::size_t i = 0; i < kSortColumns; ++i) {
    const auto column = static_cast<SortColumn>(i);
    EXPECT_EQ(covered.count(column), 1u)
        << "the column " << column_title(column) << " needs its ascending order in this table";
  }
  for (const Case& c : cases) {
    for (bool descending : {false, true}) {
      std::vector<std::string> expected = c.ascending;
      if (descending) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(sorted_by(c.column, descending), expected) << column_title(c.column);
      // The pairwise comparison agrees with the order the table computed.
      EXPECT_TRUE(std::is_sorted(rows_.visible().begin(), rows_.visible().end(),
                                 [&](std::size_t a, std::size_t b) {
                                   return compare_rows(review_, index_, c.column, descending, a, b);
                                 }))
          << column_title(c.column);
    }
  }
}

TEST_F(IndicatorRowsTest, PrioritySortsByScoreNotLevel) {
  // d has two distinct sources (3 points); the others have one each (0 points).
  EXPECT_EQ(sorted_by(SortColumn::priority, true),
            (std::vector<std::string>{"d", "e", "b", "a", "c"}));
}

TEST_F(IndicatorRowsTest, HeaderClicksFlipTheSameColumnAndStartPriorityDescending) {
  EXPECT_EQ(rows_.sort_column(), SortColumn::type);
  EXPECT_FALSE(rows_.sort_descending());
  rows_.click_header(SortColumn::priority);
  EXPECT_TRUE(rows_.sort_descending());
  rows_.click_header(SortColumn::priority);
  EXPECT_FALSE(rows_.sort_descending());
  rows_.click_header(SortColumn::priority);
  rows_.click_header(SortColumn::type);
  EXPECT_EQ(rows_.sort_column(), SortColumn::type);
  EXPECT_FALSE(rows_.sort_descending());
}

TEST(IndicatorFilterTest, SearchIsLowerCasedOverValueReasonSourcesAndFindings) {
  model::Indicator item =
      indicator("x", IndicatorKind::domain, "evil.example", {"Ünïcode Notes.TXT"});
  item.decision.reason = "Seen in PHISHING kit";
  item.findings.push_back(model::Finding{"c", model::Severity::warning, "Matches Ξ-list", {}});
  struct Case {
    std::string_view search;
    bool match;
  };
  const Case cases[] = {
      {"", true},
      {"EVIL.EXAMPLE", true},
      {"Phishing", true},           // reason
      {"ÜNÏCODE notes.txt", true},  // source name, non-ASCII upper case
      {"ξ-LIST", true},             // finding message, Greek capital in the field
      {"evil[.]example", false},    // values are searched as stored, not defanged
      {"absent", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_matches_filter(std::nullopt, std::nullopt, lower_search_text(c.search), item),
              c.match)
        << c.search;
  }
  EXPECT_FALSE(row_matches_filter(IndicatorKind::ipv4, std::nullopt, "", item));
  EXPECT_FALSE(row_matches_filter(std::nullopt, DecisionState::keep, "", item));
  EXPECT_TRUE(row_matches_filter(IndicatorKind::domain, DecisionState::needs_review, "evil", item));
}

TEST(IndicatorFilterTest, FullLowerCaseMappingAppliesToFieldsAndSearch) {
  // The Kelvin sign lower-cases to an ASCII k; a capital dotted I to "i" and a combining dot.
  model::Indicator item = indicator("x", IndicatorKind::domain, "a.example", {"\u212A-source"});
  EXPECT_TRUE(row_matches_filter(std::nullopt, std::nullopt, lower_search_text("K-SOURCE"), item));
  item.decision.reason = "\u0130stanbul";
  EXPECT_TRUE(
      row_matches_filter(std::nullopt, std::nullopt, lower_search_text("\u0130STANBUL"), item));
}

TEST_F(IndicatorRowsTest, RefreshKeepsAVisibleFocusAndOtherwiseFocusesTheFirstRow) {
  review_.indicators[2].decision.reason = "first reason";
  EXPECT_TRUE(refresh(key()));
  EXPECT_EQ(focused_, "c");  // nothing focused: the first row in Type order
  focused_ = "d";
  page_ = 3;
  EXPECT_FALSE(refresh(key()));  // same key: nothing changes
  EXPECT_EQ(page_, 3u);
  EXPECT_TRUE(refresh(key("example")));
  EXPECT_EQ(focused_, "d");  // still visible
  EXPECT_EQ(page_, 3u);
  EXPECT_EQ(shown(rows_, review_), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(rows_.display_position(std::string("d"), index_), 2u);
  EXPECT_EQ(rows_.display_position(std::string("c"), index_), std::nullopt);

  ++counter_;
  review_.indicators[0].decision.state = DecisionState::exclude;
  RowCacheKey pending = key();
  pending.decision_filter = DecisionState::needs_review;
  EXPECT_TRUE(refresh(pending));
  EXPECT_EQ(focused_, "a");  // d left the filter; the first visible row takes the focus
  EXPECT_EQ(reason_, "first reason");
  EXPECT_EQ(page_, 0u);

  EXPECT_TRUE(refresh(key("nothing matches")));
  EXPECT_TRUE(rows_.visible().empty());
  EXPECT_EQ(focused_, std::nullopt);
  EXPECT_EQ(reason_, "");
}

TEST_F(IndicatorRowsTest, HeaderCheckBoxReflectsOnlyVisibleRows) {
  CheckedRows checked;
  checked = {"c"};  // hidden by the search below
  refresh(key("example"));
  EXPECT_FALSE(all_visible_checked(rows_.visible(), review_.indicators, checked));
  checked.insert("a");
  checked.insert("b");  // three checked, three visible, but d is not among them
  EXPECT_FALSE(all_visible_checked(rows_.visible(), review_.indicators, checked));
  set_visible_checked(rows_.visible(), review_.indicators, checked, true);
  EXPECT_TRUE(all_visible_checked(rows_.visible(), review_.indicators, checked));
  EXPECT_EQ(checked.ids(), (std::set<std::string>{"a", "b", "c", "d"}));
  set_visible_checked(rows_.visible(), review_.indicators, checked, false);
  EXPECT_EQ(checked.ids(), (std::set<std::string>{"c"}));  // the hidden row stays checked

  check_all_visible(rows_.visible(), review_.indicators, checked);
  check_all_visible(rows_.visible(), review_.indicators, checked);
  EXPECT_EQ(checked.size(), 4u);

  refresh(key("nothing matches"));
  EXPECT_FALSE(all_visible_checked(rows_.visible(), review_.indicators, checked));
  set_visible_checked(rows_.visible(), review_.indicators, checked, true);
  EXPECT_EQ(checked.size(), 4u);
}

TEST_F(IndicatorRowsTest, HeaderCheckBoxAnswerFollowsEveryChangeOfRowsOrCheckedIds) {
  CheckedRows checked;
  refresh(key());
  EXPECT_FALSE(rows_.header_checked(index_, checked));
  check_all_visible(rows_.visible(), review_.indicators, checked);
  EXPECT_TRUE(rows_.header_checked(index_, checked));
  checked.erase("a");
  checked.insert("x");  // the same number of ids, one visible row no longer among them
  EXPECT_FALSE(rows_.header_checked(index_, checked));
  refresh(key("example"));  // a, b and d; a is still unchecked
  EXPECT_FALSE(rows_.header_checked(index_, checked));
  refresh(key("b.example"));
  EXPECT_TRUE(rows_.header_checked(index_, checked));
  checked.clear();
  EXPECT_FALSE(rows_.header_checked(index_, checked));
}

TEST(IndicatorRowRangeTest, DrawnRangeFollowsTheScrollAndStaysInsideTheList) {
  struct Case {
    float top, bottom;
    std::size_t count;
    RowRange range;
  };
  const Case cases[] = {
      {0, 270, 1000, {0, 11}},  // ten rows in view, plus the next one
      {27, 297, 1000, {1, 12}},
      {40, 310, 1000, {1, 13}},           // partly shown rows at both ends
      {26730, 27000, 1000, {989, 1000}},  // scrolled to the end
      {0, 270, 4, {0, 4}},                // fewer rows than fit
      {0, 270, 0, {0, 0}},
      {500, 770, 20, {8, 20}},  // past the end: same length, ending at the last row
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows_in_view(c.top, c.bottom, kTableRowHeight, c.count), c.range)
        << c.top << ".." << c.bottom << " of " << c.count;
  }
}

TEST(IndicatorRowRangeTest, RowsShownWholeLeaveOutThePartlyHiddenOnes) {
  struct Case {
    float top, bottom;
    std::size_t count;
    RowRange whole;
  };
  const Case cases[] = {
      {0, 270, 1000, {0, 10}},
      {0, 283, 1000, {0, 10}},               // the eleventh row shows only in part
      {40, 310, 1000, {2, 11}},              // partly shown rows at both ends
      {26.9999f, 297.0001f, 1000, {1, 11}},  // a scroll a hair off the row's edge
      {0, 270, 4, {0, 4}},
      {0, 20, 1000, {0, 0}},  // lower than a row
      {0, 270, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows_wholly_in_view(c.top, c.bottom, kTableRowHeight, c.count), c.whole)
        << c.top << ".." << c.bottom << " of " << c.count;
  }
}

TEST_F(IndicatorRowsTest, DownAndUpStopAtTheEndsAndScrollTheFocusIntoView) {
  refresh(key());  // c a b d e
  rows_.set_drawn({0, 3}, {0, 2});
  focused_.reset();
  auto first = rows_.move_focus(focused_, index_, RowStep::next);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->position, 0u);  // nothing focused: the first row
  EXPECT_EQ(first->scroll_to, std::nullopt);

  focused_ = "e";
  auto last = rows_.move_focus(focused_, index_, RowStep::next);
  EXPECT_EQ(last->position, 4u);   // already last: stays
  EXPECT_EQ(last->scroll_to, 3u);  // 4 + 1 - 2: the last row shown whole

  focused_ = "c";
  auto top = rows_.move_focus(focused_, index_, RowStep::previous);
  EXPECT_EQ(top->position, 0u);
  EXPECT_EQ(top->scroll_to, std::nullopt);

  rows_.set_drawn({2, 5}, {2, 4});
  focused_ = "d";
  auto up = rows_.move_focus(focused_, index_, RowStep::previous);
  EXPECT_EQ(up->position, 2u);
  EXPECT_EQ(up->scroll_to, std::nullopt);
  focused_ = "b";
  auto above = rows_.move_focus(focused_, index_, RowStep::previous);
  EXPECT_EQ(above->position, 1u);
  EXPECT_EQ(above->scroll_to, 1u);  // Up puts the new row at the top

  refresh(key("nothing matches"));
  EXPECT_EQ(rows_.move_focus(focused_, index_, RowStep::next), std::nullopt);
}

TEST(IndicatorColumnsTest, SourceColumnHidesBelow860AndIndicatorKeepsItsMinimum) {
  EXPECT_FLOAT_EQ(column_widths(1000.0f).of(SortColumn::source), 155.0f);
  EXPECT_FLOAT_EQ(column_widths(1000.0f).of(SortColumn::indicator), 1000.0f - 519.0f);
  EXPECT_FLOAT_EQ(column_widths(859.0f).of(SortColumn::source), 0.0f);
  EXPECT_FLOAT_EQ(column_widths(859.0f).of(SortColumn::indicator), 859.0f - 364.0f);
  EXPECT_FLOAT_EQ(column_widths(400.0f).of(SortColumn::indicator), 180.0f);
}

}  // namespace
}  // namespace tallyport::gui
