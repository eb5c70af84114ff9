/*
 * Turns a review's indicators into the table's visible rows and does the arithmetic for scrolling,
 * column widths and focus. A refresh filters the indicators, sorts them by one column's key and
 * records both the display order and its inverse, from indicator position to display position.
 * Focus moves and the header check box read that inverse, so they depend on a refresh having run
 * for the same review and index. One column array supplies titles, widths, sort keys and cell
 * texts. A generation counter, paired with the checked ids' version, tells when the cached header
 * answer is stale.
 */
#include "gui/workbench/indicator_rows.h"

#include <algorithm>
#include <cmath>

#include "base/enum_members.h"
#include "base/text.h"
#include "engine/defang.h"
#include "gui/workbench/workbench_texts.h"

namespace tallyport::gui {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether `field`, fully lower-cased, contains `needle` (already lower-cased). ASCII text
// lower-cases byte by byte, so most fields are searched without a copy; anything else goes
// through the full mapping, which may turn a non-ASCII letter into an ASCII one.
bool contains_lowered(std::string_view field, std::string_view needle) {
  // Lower-casing non-ASCII text can change its byte length, so this first bound is loose: a 4-byte
  // field still admits a needle of 15 bytes. The exact length test below holds for ASCII alone.
  if (needle.size() > field.size() * 3 + 3) return false;
  if (is_ascii(field)) {
    if (needle.size() > field.size()) return false;
    // Only the field's characters are lowered here, so a needle with a capital letter would find
    // nothing.
    auto found = std::search(field.begin(), field.end(), needle.begin(), needle.end(),
                             [](char a, char b) { return base::ascii_lower(a) == b; });
    return found != field.end();
  }
  return base::unicode_lower(field).find(needle) != std::string::npos;
}

int three_way(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compares instead of subtracting, because a difference of unsigned numbers would wrap.
template <typename T>
int three_way_number(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The view borrows from the indicator and is valid only as long as its observations stay
// unchanged. An indicator without observations gives an empty text, which sorts first when
// ascending.
std::string_view first_source(const model::Indicator& indicator) {
  return indicator.observations.empty() ? std::string_view()
                                        : indicator.observations.front().source_name.view();
}

// What a row sorts by on one column, gathered once per row so that the sort reads only these:
// the column's key, then the value and the id that break ties.
struct SortKey {
  // The three views borrow from the review, so a key must not outlive it or a change to its
  // indicators.
  std::uint64_t number = 0;
  std::string_view text;
  std::string_view value;
  std::string_view id;
};

// The index's rows run parallel to the review's indicators, by position. A position past their end
// gives null, which the columns show as low priority with a score of 0.
const model::EvidenceTally* tally_of(const ReviewIndex& index, std::size_t position) {
  return position < index.rows.size() ? &index.rows[position] : nullptr;
}

model::PriorityLevel level_of(const model::EvidenceTally* tally) {
  return tally != nullptr ? tally->level : model::PriorityLevel::low;
}

// Leaves font and tone at CellText's defaults, the body font in the secondary colour.
CellText secondary(std::string_view text) { return {std::string(text)}; }

// The table's columns, in the order shown. The Indicator column sorts by the value alone, which
// already breaks every column's ties.
constexpr IndicatorColumn kIndicatorColumns[] = {
    {SortColumn::type, "Type", 65.0f, false, 0.0f,
     [](const model::Indicator& x, const model::EvidenceTally*) {
       // Sorts by the enum's numeric value, so types group in declaration order and not
       // alphabetically by label.
       return ColumnKey{static_cast<std::uint64_t>(x.kind)};
     },
     [](const model::Indicator& x, const model::EvidenceTally*) {
       return secondary(kind_label(x.kind));
     }},
    {SortColumn::indicator, "Indicator", 180.0f, true, 0.0f,
     [](const model::Indicator&, const model::EvidenceTally*) { return ColumnKey{}; },
     [](const model::Indicator& x, const model::EvidenceTally*) {
       // The cell shows the defanged form, while sorting and searching work on the stored value.
       return CellText{engine::defang_value(x.value, x.kind), CellFont::mono, CellTone::text};
     }},
    {SortColumn::decision, "Decision", 93.0f, false, 0.0f,
     [](const model::Indicator& x, const model::EvidenceTally*) {
       return ColumnKey{static_cast<std::uint64_t>(x.decision.state)};
     },
     [](const model::Indicator& x, const model::EvidenceTally*) {
       const model::DecisionState state = x.decision.state;
       return CellText{std::string(decision_word(state)), CellFont::body,
                       state == model::DecisionState::keep ? CellTone::kept : CellTone::secondary};
     }},
    {SortColumn::flags, "Flags", 55.0f, false, 0.0f,
     [](const model::Indicator& x, const model::EvidenceTally*) {
       return ColumnKey{x.findings.size()};
     },
     [](const model::Indicator& x, const model::EvidenceTally*) {
       const std::size_t findings = x.findings.size();
       return CellText{flags_cell(findings), CellFont::body,
                       findings > 0 ? CellTone::warning : CellTone::secondary};
     }},
    {SortColumn::seen, "Seen", 48.0f, false, 0.0f,
     [](const model::Indicator& x, const model::EvidenceTally*) {
       return ColumnKey{x.observations.size()};
     },
     [](const model::Indicator& x, const model::EvidenceTally*) {
       return CellText{std::to_string(x.observations.size())};
     }},
    {SortColumn::priority, "Priority", 75.0f, false, 0.0f,
     [](const model::Indicator&, const model::EvidenceTally* tally) {
       // Sorts by the score although the cell shows only the level's word, so rows that all read
       // "High" can still be in order of score.
       return ColumnKey{tally != nullptr ? tally->score : 0u};
     },
     [](const model::Indicator&, const model::EvidenceTally* tally) {
       return secondary(priority_word(level_of(tally)));
     }},
    {SortColumn::source, "Source", 155.0f, false, kSourceColumnMinWidth,
     [](const model::Indicator& x, const model::EvidenceTally*) {
       // A column fills either the number or the text and leaves the other equal for all rows.
       // refresh relies on this when it compares the text before the number.
       return ColumnKey{0, first_source(x)};
     },
     [](const model::Indicator& x, const model::EvidenceTally*) {
       return secondary(first_source(x));
     }},
};
static_assert(
    std::size(kIndicatorColumns) == kSortColumns,
    "every SortColumn member needs its entry in kIndicatorColumns, in SortColumn's order");

// indicator_column indexes the array by enum value, so an entry out of place would give a column
// another's title, width and cells. The check runs at compile time.
constexpr bool columns_in_order() {
  for (std::size_t c = 0; c < std::size(kIndicatorColumns); ++c) {
    if (static_cast<std::size_t>(kIndicatorColumns[c].id) != c) return false;
  }
  return true;
}
static_assert(columns_in_order(), "kIndicatorColumns lists the columns in SortColumn's order");

// `position` is an indicator position in the review, not a display position, and must be in range.
SortKey sort_key(const model::Review& review, const ReviewIndex& index, SortColumn column,
                 std::size_t position) {
  const model::Indicator& x = review.indicators[position];
  const ColumnKey key = indicator_column(column).sort_key(x, tally_of(index, position));
  return {key.number, key.text, x.value, x.id};
}

// The first difference decides: with 2 and 5 findings in the Flags column the result is -1 and the
// values are not looked at. Equal numbers and texts fall through to the value, then the id.
int three_way(const SortKey& a, const SortKey& b) {
  int result = three_way_number(a.number, b.number);
  if (result == 0) result = three_way(a.text, b.text);
  if (result == 0) result = three_way(a.value, b.value);
  if (result == 0) result = three_way(a.id, b.id);
  return result;
}

// Descending negates the whole result, ties included.
bool sorts_before(const SortKey& a, const SortKey& b, bool descending) {
  const int result = three_way(a, b);
  // Equal keys give false in both directions, as a strict ordering for std::sort requires.
  return descending ? result > 0 : result < 0;
}

// Stops at 0, where a plain unsigned subtraction would wrap to a huge position.
std::size_t saturating_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

}  // namespace

std::string_view kind_label(model::IndicatorKind kind) {
  return model::indicator_kind_info(kind).label;
}

// The pending state leaves the switch, so a value outside the enum also reads "Pending".
std::string_view decision_word(model::DecisionState state) {
  switch (state) {
    case model::DecisionState::keep:
      return "Kept";
    case model::DecisionState::exclude:
      return "Excluded";
    case model::DecisionState::needs_review:
      break;
  }
  return "Pending";
}

std::string_view priority_word(model::PriorityLevel level) {
  switch (level) {
    case model::PriorityLevel::high:
      return "High";
    case model::PriorityLevel::medium:
      return "Medium";
    case model::PriorityLevel::low:
      break;
  }
  return "Low";
}

// Unchecked array access: `column` must be a real member of SortColumn.
const IndicatorColumn& indicator_column(SortColumn column) {
  return kIndicatorColumns[static_cast<std::size_t>(column)];
}

std::string_view column_title(SortColumn column) { return indicator_column(column).title; }

std::string lower_search_text(std::string_view text) {
  return is_ascii(text) ? base::ascii_lower(text) : base::unicode_lower(text);
}

// The two filters and the search must all pass, while one matching text field is enough for the
// search. The cheap enum tests come first, so a rejected row costs no text scan.
bool row_matches_filter(std::optional<model::IndicatorKind> type_filter,
                        std::optional<model::DecisionState> decision_filter,
                        std::string_view lowered_search, const model::Indicator& indicator) {
  if (type_filter && *type_filter != indicator.kind) return false;
  if (decision_filter && *decision_filter != indicator.decision.state) return false;
  if (lowered_search.empty()) return true;
  if (contains_lowered(indicator.value, lowered_search)) return true;
  if (contains_lowered(indicator.decision.reason, lowered_search)) return true;
  for (const model::Observation& observation : indicator.observations) {
    if (contains_lowered(observation.source_name, lowered_search)) return true;
  }
  for (const model::Finding& finding : indicator.findings) {
    if (contains_lowered(finding.message, lowered_search)) return true;
  }
  return false;
}

// Builds both keys on every call. refresh reaches the same order with keys gathered once per row.
bool compare_rows(const model::Review& review, const ReviewIndex& index, SortColumn column,
                  bool descending, std::size_t a, std::size_t b) {
  return sorts_before(sort_key(review, index, column, a), sort_key(review, index, column, b),
                      descending);
}

void check_all_visible(const std::vector<std::size_t>& visible,
                       const std::vector<model::Indicator>& indicators, CheckedRows& checked) {
  set_visible_checked(visible, indicators, checked, true);
}

bool all_visible_checked(const std::vector<std::size_t>& visible,
                         const std::vector<model::Indicator>& indicators,
                         const CheckedRows& checked) {
  // An empty table counts as unchecked, where all_of alone would say true. Visible positions are
  // distinct, so fewer checked ids than visible rows cannot cover them.
  if (visible.empty() || checked.size() < visible.size()) return false;
  return std::all_of(visible.begin(), visible.end(), [&](std::size_t position) {
    return checked.contains(indicators[position].id);
  });
}

void set_visible_checked(const std::vector<std::size_t>& visible,
                         const std::vector<model::Indicator>& indicators, CheckedRows& checked,
                         bool ticked) {
  for (std::size_t position : visible) {
    if (ticked) {
      checked.insert(indicators[position].id);
    } else {
      checked.erase(indicators[position].id);
    }
  }
}

// With 27-point rows, a viewport from 40 to 120 gives first = floor(1.48) = 1 and end = ceil(4.44)
// + 1 = 6, so rows 1 to 5 are drawn. Negative offsets are raised to 0 before the cast, since
// converting a negative float to an unsigned type is undefined.
RowRange rows_in_view(float top, float bottom, float row_height, std::size_t count) {
  if (count == 0 || row_height <= 0.0f) return {};
  const auto first = static_cast<std::size_t>(std::max(0.0f, std::floor(top / row_height)));
  const auto end = static_cast<std::size_t>(std::max(0.0f, std::ceil(bottom / row_height))) + 1;
  if (end <= count) return {first, std::max(first, end)};
  // Past the last row the range keeps its length and slides back: first 8 and end 13 with 10 rows
  // become [5, 10). With fewer rows than the length, it starts at 0.
  const std::size_t length = saturating_sub(end, first);
  return {saturating_sub(count, length), count};
}

RowRange rows_wholly_in_view(float top, float bottom, float row_height, std::size_t count) {
  if (count == 0 || row_height <= 0.0f) return {};
  // A scroll offset of a whole number of rows, scaled to pixels and back, may come out a hair
  // off the row's edge; the tolerance keeps that row whole.
  constexpr float kSlack = 0.01f;
  // Rounds inward, the opposite of rows_in_view: from 40 to 120 with 27-point rows, ceil(1.47) = 2
  // and floor(4.45) = 4, so rows 2 and 3 are whole.
  const float first = std::ceil(std::max(0.0f, top) / row_height - kSlack);
  const float end = std::floor(std::max(0.0f, bottom) / row_height + kSlack);
  const std::size_t whole_first = std::min(static_cast<std::size_t>(first), count);
  // When no row fits, `end` can fall below `first`: 60 to 75 gives 3 and 2. Taking the larger
  // makes that the empty range [3, 3), so the length never wraps.
  const std::size_t whole_end = std::min(static_cast<std::size_t>(std::max(first, end)), count);
  return {whole_first, whole_end};
}

// Two passes, because the filling column stands before most of the fixed ones and needs their sum.
// At 900 points the fixed widths add up to 519 and Indicator gets 381. At 800 Source is hidden,
// the sum is 364 and Indicator gets 436. At 500 Indicator stays at its own 180, and the columns
// exceed the available width.
ColumnWidths column_widths(float available) {
  ColumnWidths widths;
  float fixed = widths.check;
  for (const IndicatorColumn& column : kIndicatorColumns) {
    const float width = available >= column.shown_from ? column.width : 0.0f;
    widths.columns[static_cast<std::size_t>(column.id)] = width;
    if (!column.fills) fixed += width;
  }
  for (const IndicatorColumn& column : kIndicatorColumns) {
    if (column.fills) {
      widths.columns[static_cast<std::size_t>(column.id)] =
          std::max(column.width, available - fixed);
    }
  }
  return widths;
}

// Changes the sort state alone. The rows keep their order until a refresh gets a key with the new
// column or direction.
void IndicatorRows::click_header(SortColumn column) {
  if (column == sort_column_) {
    sort_descending_ = !sort_descending_;
  } else {
    sort_column_ = column;
    sort_descending_ = column == SortColumn::priority;
  }
}

// RowFocus is passed by value but holds references, so these writes reach the caller's fields.
// Whatever `reason_text` held is overwritten.
void focus_indicator(RowFocus focus, const model::Indicator* indicator) {
  if (indicator) {
    focus.focused = indicator->id;
    focus.reason_text = indicator->decision.reason;
  } else {
    focus.focused.reset();
    focus.reason_text.clear();
  }
  focus.evidence_page = 0;
}

bool IndicatorRows::refresh(const model::Review& review, const ReviewIndex& index, RowCacheKey key,
                            RowFocus focus) {
  // After clear() or invalidate() there is no key, so this test fails and the rows are computed
  // again.
  if (key_ && *key_ == key) return false;
  ++generation_;
  const std::vector<model::Indicator>& indicators = review.indicators;
  // A column's text, then its number in the high half and the tie rank in the low half, give
  // every row a distinct key in the order of compare_rows, so an unstable sort of the keys is
  // the stable sort of the rows.
  rank_ties(review);
  struct Keyed {
    std::string_view text;
    std::uint64_t packed;
    std::size_t position;
  };
  std::vector<Keyed> keyed;
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    // `key.search` must already be lower-cased, as lower_search_text returns it.
    if (!row_matches_filter(key.type_filter, key.decision_filter, key.search, indicators[i])) {
      continue;
    }
    const SortKey column = sort_key(review, index, key.sort_column, i);
    // Number 3 with tie rank 7 packs to 3 * 2^32 + 7, so the rank matters only between equal
    // numbers. The number must stay below 2^32, or the shift would drop its high bits.
    keyed.push_back({column.text, (column.number << 32) | tie_ranks_[i], i});
  }
  auto ascending = [](const Keyed& a, const Keyed& b) {
    const int text = a.text.compare(b.text);
    return text != 0 ? text < 0 : a.packed < b.packed;
  };
  // Swapping the arguments reverses the ties too, in agreement with sorts_before.
  if (key.sort_descending) {
    std::sort(keyed.begin(), keyed.end(),
              [&](const Keyed& a, const Keyed& b) { return ascending(b, a); });
  } else {
    std::sort(keyed.begin(), keyed.end(), ascending);
  }
  visible_.clear();
  visible_.reserve(keyed.size());
  for (const Keyed& row : keyed) visible_.push_back(row.position);
  // Builds the inverse of visible_: with visible_ = {4, 1}, entry 4 becomes {true, 0} and entry 1
  // {true, 1}. Filtered-out indicators keep the default, not visible.
  positions_.assign(indicators.size(), VisiblePosition{});
  for (std::size_t p = 0; p < visible_.size(); ++p) positions_[visible_[p]] = {true, p};

  // Has to follow the rebuilding of positions_, which display_position reads. Having no focus
  // counts as not visible, so the first row takes it.
  if (!display_position(focus.focused, index)) {
    focus_indicator(focus, visible_.empty() ? nullptr : &indicators[visible_.front()]);
  }
  // Moved last, because the filters and the sort above still read the key's fields.
  key_ = std::move(key);
  return true;
}

bool IndicatorRows::header_checked(const ReviewIndex& index, const CheckedRows& checked) {
  const std::pair<std::uint64_t, std::uint64_t> key{generation_, checked.version()};
  if (header_key_ == key) return header_checked_;
  // Stored before the early return below, so that a false answer is cached as well.
  header_key_ = key;
  header_checked_ = false;
  if (visible_.empty() || checked.size() < visible_.size()) return false;
  // Every visible row is checked exactly when as many checked ids name visible rows; counting
  // through the id map avoids a tree lookup per visible row.
  std::size_t visible_checked = 0;
  for (const std::string& id : checked) {
    // Checked ids that are hidden by a filter or unknown to the index are passed over. They raise
    // checked.size() but not the count.
    auto found = index.positions.find(id);
    if (found != index.positions.end() && found->second < positions_.size() &&
        positions_[found->second].visible) {
      ++visible_checked;
    }
  }
  header_checked_ = visible_checked == visible_.size();
  return header_checked_;
}

void IndicatorRows::clear() {
  ++generation_;
  visible_.clear();
  positions_.clear();
  key_.reset();
  tie_ranks_.clear();
  ranked_review_.clear();
}

// Unlike clear(), this leaves visible_ and positions_ in place, so the old rows remain until the
// next refresh. Dropping the tie ranks makes that refresh rank again even for the same review.
void IndicatorRows::invalidate() {
  ++generation_;
  key_.reset();
  tie_ranks_.clear();
  ranked_review_.clear();
}

// Sorts indicator positions, then inverts the result. Values "c", "a", "b" give order {1, 2, 0}
// and ranks {2, 0, 1}. Positions and ranks are held in 32 bits, which is what lets refresh pack a
// rank into the low half of its key.
void IndicatorRows::rank_ties(const model::Review& review) {
  const std::vector<model::Indicator>& indicators = review.indicators;
  if (ranked_review_ == review.id && tie_ranks_.size() == indicators.size()) return;
  std::vector<std::uint32_t> order(indicators.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int value = indicators[a].value.compare(indicators[b].value);
    return value != 0 ? value < 0 : indicators[a].id < indicators[b].id;
  });
  tie_ranks_.assign(indicators.size(), 0);
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    tie_ranks_[order[rank]] = static_cast<std::uint32_t>(rank);
  }
  ranked_review_ = review.id;
}

std::optional<std::size_t> IndicatorRows::display_position(const std::optional<std::string>& id,
                                                           const ReviewIndex& index) const {
  if (!id) return std::nullopt;
  auto found = index.positions.find(*id);
  // The index may know more indicators than the last refresh saw. Such a position has no entry in
  // positions_ and counts as not visible.
  if (found == index.positions.end() || found->second >= positions_.size()) return std::nullopt;
  const VisiblePosition& entry = positions_[found->second];
  if (!entry.visible) return std::nullopt;
  return entry.position;
}

std::optional<FocusMove> IndicatorRows::move_focus(const std::optional<std::string>& focused,
                                                   const ReviewIndex& index, RowStep step) const {
  if (visible_.empty()) return std::nullopt;
  const std::size_t last = visible_.size() - 1;
  const std::size_t shown = std::max<std::size_t>(1, whole_.end - whole_.first);
  // A page is one row less than the rows shown whole, so one row carries over: 10 whole rows move
  // the focus by 9. Both minimums of 1 keep a key working in a very low viewport or before a first
  // drawing.
  const std::size_t page = std::max<std::size_t>(1, shown - 1);
  const bool down = step == RowStep::next || step == RowStep::page_on || step == RowStep::last;
  FocusMove move;
  const std::optional<std::size_t> current = display_position(focused, index);
  // Without a visible focus the other steps count from row 0.
  const std::size_t at = current.value_or(0);
  switch (step) {
    case RowStep::previous:
      move.position = saturating_sub(at, 1);
      break;
    case RowStep::next:
      move.position = current ? std::min(at + 1, last) : 0;  // nothing focused: the first row
      break;
    case RowStep::page_back:
      move.position = saturating_sub(at, page);
      break;
    case RowStep::page_on:
      move.position = std::min(at + page, last);
      break;
    case RowStep::first:
      move.position = 0;
      break;
    case RowStep::last:
      move.position = last;
      break;
  }
  const bool in_view = move.position >= whole_.first && move.position < whole_.end;
  // `scroll_to` is the row to put at the top. With rows [5, 15) whole, moving down to 15 gives 16
  // - 10 = 6, so 15 becomes the last whole row, and moving up to 4 gives 4.
  if (!in_view) move.scroll_to = down ? saturating_sub(move.position + 1, shown) : move.position;
  return move;
}

}  // namespace tallyport::gui
