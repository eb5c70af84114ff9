#pragma once

// The indicator table's rows without any drawing: which indicators are visible under the
// filters, in which order, where the focus goes, which rows a scroll position shows and how
// wide the columns are. The App keeps one `IndicatorRows` for the run; the table view draws
// from it every frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/enum_members.h"
#include "gui/review_index.h"
#include "model/enums.h"
#include "model/priority.h"
#include "model/review.h"

namespace tallyport::gui {

// The indicator table's columns, in the order shown; indicator_column() says what each is.
enum class SortColumn : std::uint8_t { type, indicator, decision, flags, seen, priority, source };
inline constexpr std::size_t kSortColumns = base::enum_member_count<SortColumn>();

// Fixed row height of the indicator table, in points.
inline constexpr float kTableRowHeight = 27.0f;
// Below this width (points) the Source column is hidden.
inline constexpr float kSourceColumnMinWidth = 860.0f;
// Below this width (points) the review view is narrow: the profile bar takes the buttons.
inline constexpr float kNarrowViewWidth = 800.0f;

// What a cell of the indicator table shows: a line of text in the body or the monospace font, in
// one of the table's colours (gui/theme.h: secondary, text, kept, warning).
enum class CellFont : std::uint8_t { body, mono };
enum class CellTone : std::uint8_t { secondary, text, kept, warning };
struct CellText {
  std::string text;
  CellFont font = CellFont::body;
  CellTone tone = CellTone::secondary;
};

// What a row sorts by in one column: a number, then a text; the value and the id break the ties
// of every column.
struct ColumnKey {
  std::uint64_t number = 0;
  std::string_view text;
};

// One column of the indicator table: its header, its width in points, what a row sorts by and
// what its cell shows, both from the indicator and its priority tally (null when the index has
// none for it). The filling column takes the width the others leave, at least its own; a column
// with `shown_from` is hidden while the table is narrower than that.
struct IndicatorColumn {
  SortColumn id;
  std::string_view title;
  float width = 0.0f;
  bool fills = false;
  float shown_from = 0.0f;
  ColumnKey (*sort_key)(const model::Indicator& indicator, const model::EvidenceTally* tally);
  CellText (*cell)(const model::Indicator& indicator, const model::EvidenceTally* tally);
};
const IndicatorColumn& indicator_column(SortColumn column);

// "IPv4", "SHA-256", ...
std::string_view kind_label(model::IndicatorKind kind);
// "Pending", "Kept", "Excluded".
std::string_view decision_word(model::DecisionState state);
// "Low", "Medium", "High".
std::string_view priority_word(model::PriorityLevel level);
std::string_view column_title(SortColumn column);

// The inputs from which the visible rows were last computed.
struct RowCacheKey {
  std::string review_id;
  std::string search;  // lower-cased
  std::optional<model::IndicatorKind> type_filter;
  std::optional<model::DecisionState> decision_filter;
  SortColumn sort_column = SortColumn::type;
  bool sort_descending = false;
  std::uint64_t change_counter = 0;
  bool operator==(const RowCacheKey&) const = default;
};

struct VisiblePosition {
  bool visible = false;
  std::size_t position = 0;
};

// Display positions [first, end).
struct RowRange {
  std::size_t first = 0;
  std::size_t end = 0;
  bool operator==(const RowRange&) const = default;
};

// The App fields that move with the focus.
struct RowFocus {
  std::optional<std::string>& focused;
  std::string& reason_text;
  std::size_t& evidence_page;
};

// Full Unicode lower-casing, as the search compares.
std::string lower_search_text(std::string_view text);

// True when the type and decision filters pass and the lower-cased search text occurs in the
// stored value, the decision reason, a source name or a finding message, each lower-cased.
bool row_matches_filter(std::optional<model::IndicatorKind> type_filter,
                        std::optional<model::DecisionState> decision_filter,
                        std::string_view lowered_search, const model::Indicator& indicator);

// True when indicator position `a` sorts before `b`: the column, then the values, then the ids,
// byte-wise; descending reverses the whole order, ties included.
bool compare_rows(const model::Review& review, const ReviewIndex& index, SortColumn column,
                  bool descending, std::size_t a, std::size_t b);

// The ids ticked for batch decisions, as a set that counts its changes, so that what is derived
// from it every frame (the header check box) is worked out again only after a change.
class CheckedRows {
 public:
  using const_iterator = std::set<std::string>::const_iterator;

  CheckedRows& operator=(std::set<std::string> ids) {
    ids_ = std::move(ids);
    ++version_;
    return *this;
  }
  const std::set<std::string>& ids() const { return ids_; }
  const_iterator begin() const { return ids_.begin(); }
  const_iterator end() const { return ids_.end(); }
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  bool contains(const std::string& id) const { return ids_.contains(id); }
  void insert(const std::string& id) {
    if (ids_.insert(id).second) ++version_;
  }
  void erase(const std::string& id) {
    if (ids_.erase(id) > 0) ++version_;
  }
  void clear() {
    if (ids_.empty()) return;
    ids_.clear();
    ++version_;
  }
  std::uint64_t version() const { return version_; }

 private:
  std::set<std::string> ids_;
  std::uint64_t version_ = 0;
};

// Adds the id of every visible row to `checked`.
void check_all_visible(const std::vector<std::size_t>& visible,
                       const std::vector<model::Indicator>& indicators, CheckedRows& checked);
// The header check box: ticked when at least one row is visible and all of them are checked.
bool all_visible_checked(const std::vector<std::size_t>& visible,
                         const std::vector<model::Indicator>& indicators,
                         const CheckedRows& checked);
// Adds (ticked) or removes every visible row's id; rows not visible are left alone.
void set_visible_checked(const std::vector<std::size_t>& visible,
                         const std::vector<model::Indicator>& indicators, CheckedRows& checked,
                         bool ticked);

// The rows a viewport shows, `top` and `bottom` measured from the start of the rows: the rows
// drawn, which take in the partly shown row at each edge and one more below.
RowRange rows_in_view(float top, float bottom, float row_height, std::size_t count);
// The rows a viewport shows whole (none when it is lower than a row).
RowRange rows_wholly_in_view(float top, float bottom, float row_height, std::size_t count);

// Column widths in points, for an available width in points: the check box's, then each
// column's in order, 0 for a hidden one.
struct ColumnWidths {
  float check = 28.0f;
  std::array<float, kSortColumns> columns{};

  float of(SortColumn column) const { return columns[static_cast<std::size_t>(column)]; }
};
ColumnWidths column_widths(float available);

// The keys that move the focused row: Up and Down, PageUp and PageDown (the rows shown whole
// but one), Home and End.
enum class RowStep { previous, next, page_back, page_on, first, last };

// Where a key moves the focus, and the scroll request that keeps it in view.
struct FocusMove {
  std::size_t position = 0;
  std::optional<std::size_t> scroll_to;
};

class IndicatorRows {
 public:
  SortColumn sort_column() const { return sort_column_; }
  bool sort_descending() const { return sort_descending_; }
  const std::vector<std::size_t>& visible() const { return visible_; }
  const std::vector<VisiblePosition>& positions() const { return positions_; }
  RowRange drawn() const { return drawn_; }
  // The rows drawn in the last frame, and those of them shown whole.
  void set_drawn(RowRange range, RowRange whole) {
    drawn_ = range;
    whole_ = whole;
  }

  // A click on a column header: the same column flips the direction; another column sorts
  // ascending, except Priority, which starts descending.
  void click_header(SortColumn column);

  // Recomputes the visible rows when `key` differs from the last one, moving the focus to the
  // first visible row when it is no longer visible. True when it recomputed (the table then
  // scrolls to its top).
  bool refresh(const model::Review& review, const ReviewIndex& index, RowCacheKey key,
               RowFocus focus);
  // No review: no rows and no key.
  void clear();
  // Forgets the key, so the next refresh recomputes.
  void invalidate();

  // all_visible_checked for the current rows, worked out again only when the rows or the
  // checked ids changed since the last answer.
  bool header_checked(const ReviewIndex& index, const CheckedRows& checked);

  // The display position of an indicator id, when it is visible.
  std::optional<std::size_t> display_position(const std::optional<std::string>& id,
                                              const ReviewIndex& index) const;

  // The focus move of a key; none without visible rows. A new position outside the rows shown
  // whole scrolls: a move down makes it the last row shown whole, a move up the top.
  std::optional<FocusMove> move_focus(const std::optional<std::string>& focused,
                                      const ReviewIndex& index, RowStep step) const;

 private:
  SortColumn sort_column_ = SortColumn::type;
  bool sort_descending_ = false;
  std::vector<std::size_t> visible_;
  std::vector<VisiblePosition> positions_;
  std::optional<RowCacheKey> key_;
  RowRange drawn_;
  RowRange whole_;
  // Each indicator's rank in (value, id) byte order, the tie order of every column, kept for
  // the review it was computed for: values and ids never change within a review.
  std::vector<std::uint32_t> tie_ranks_;
  std::string ranked_review_;
  // Bumped whenever the visible rows change; with the checked ids' version it keys the header
  // check box's last answer.
  std::uint64_t generation_ = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> header_key_;
  bool header_checked_ = false;

  void rank_ties(const model::Review& review);
};

// Focuses indicator `indicator`: its id, a copy of its reason and the first evidence page.
void focus_indicator(RowFocus focus, const model::Indicator* indicator);

}  // namespace tallyport::gui
