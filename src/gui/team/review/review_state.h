#pragma once

// The state of the shared review (review_view.h): the two-level selection and the reason drafts
// kept with the selections they were typed for, the search and filter, what is worked out once
// per detail or selection (the row index, the visible rows, the selection's facts), the
// snapshots staged by the import step, and the verification confirmation.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tallyport::gui {

using IdSet = std::set<std::string>;

// One staged complete snapshot of a workflow source.
struct StagedSnapshot {
  std::string content;
  std::string name;
};

// The checked rows of the shared review. Every change raises its serial, so that what is worked
// out from a selection of up to 50,000 ids is worked out once per change, not once per frame.
// The set also remembers how it has changed since it was last marked (the review marks it once a
// frame): the ids ticked and unticked one at a time, or the whole former set when it was replaced
// or cleared. From that the reason typed for the selection as it was finds its ids, and the
// selection's facts follow a tick, without copying or walking 50,000 ids on every change.
class SelectionSet {
 public:
  using value_type = std::string;
  using const_iterator = IdSet::const_iterator;
  using iterator = const_iterator;

  // One id ticked (`inserted`) or unticked since the mark; only edits that changed the set.
  struct Edit {
    std::string id;
    bool inserted = false;
  };

  SelectionSet() = default;
  SelectionSet(std::initializer_list<std::string> ids) : ids_(ids) {}
  SelectionSet(const SelectionSet&) = default;
  SelectionSet(SelectionSet&&) = default;
  SelectionSet& operator=(const SelectionSet& other) {
    const std::uint64_t next = std::max(serial_, other.serial_) + 1;
    replace(IdSet(other.ids_));
    serial_ = next;
    return *this;
  }
  SelectionSet& operator=(SelectionSet&& other) noexcept {
    const std::uint64_t next = std::max(serial_, other.serial_) + 1;
    replace(std::move(other.ids_));
    serial_ = next;
    return *this;
  }
  SelectionSet& operator=(IdSet ids) {
    replace(std::move(ids));
    ++serial_;
    return *this;
  }
  SelectionSet& operator=(std::initializer_list<std::string> ids) { return *this = IdSet(ids); }

  const IdSet& ids() const { return ids_; }
  operator const IdSet&() const { return ids_; }  // NOLINT: read wherever an IdSet is read
  bool empty() const { return ids_.empty(); }
  std::size_t size() const { return ids_.size(); }
  std::size_t count(const std::string& id) const { return ids_.count(id); }
  const_iterator begin() const { return ids_.begin(); }
  const_iterator end() const { return ids_.end(); }
  std::uint64_t serial() const { return serial_; }

  bool insert(std::string id) {
    auto [at, inserted] = ids_.insert(std::move(id));
    if (!inserted) return false;
    ++serial_;
    if (!former_) edits_.push_back({*at, true});
    return true;
  }
  std::size_t erase(const std::string& id) {
    auto at = ids_.find(id);
    if (at == ids_.end()) return 0;
    erase(at);
    return 1;
  }
  const_iterator erase(const_iterator at) {
    const_iterator next = std::next(at);
    record_removal(ids_.extract(at));
    return next;
  }
  void clear() {
    replace(IdSet{});
    ++serial_;
  }
  template <typename Predicate>
  void erase_if(Predicate drop) {
    for (auto at = ids_.begin(); at != ids_.end();) {
      at = drop(*at) ? erase(at) : std::next(at);
    }
  }

  // Forgets how the set came to be as it is: what it is now is what the next mark compares with.
  void mark() {
    former_.reset();
    edits_.clear();
    marked_serial_ = serial_;
  }
  std::uint64_t marked_serial() const { return marked_serial_; }
  bool changed_since_mark() const { return former_.has_value() || !edits_.empty(); }
  // Whether the set was replaced since the mark; then `edits` is empty and tells nothing.
  bool replaced_since_mark() const { return former_.has_value(); }
  const std::vector<Edit>& edits_since_mark() const { return edits_; }
  // Whether the set holds the same ids as at the mark, e.g. after an id unticked and ticked again.
  bool same_as_marked() const;
  std::size_t marked_size() const;
  bool marked_has(const std::string& id) const;
  // The set as it was at the mark, which is then the current set: the former set itself when it
  // was replaced, else a copy with the edits since undone.
  IdSet take_marked();

  friend bool operator==(const SelectionSet& a, const IdSet& b) { return a.ids_ == b; }
  friend bool operator==(const SelectionSet& a, const SelectionSet& b) { return a.ids_ == b.ids_; }

 private:
  // The set as at the mark moves aside whole; later replacements only drop the set they replace.
  void replace(IdSet ids) {
    if (!former_) {
      undo_edits(ids_);
      former_ = std::move(ids_);
    }
    edits_.clear();
    ids_ = std::move(ids);
  }
  void record_removal(IdSet::node_type node) {
    ++serial_;
    if (!former_) edits_.push_back({std::move(node.value()), false});
  }
  void undo_edits(IdSet& ids) {
    for (auto edit = edits_.rbegin(); edit != edits_.rend(); ++edit) {
      if (edit->inserted) {
        ids.erase(edit->id);
      } else {
        ids.insert(std::move(edit->id));
      }
    }
    edits_.clear();
  }

  IdSet ids_;
  std::uint64_t serial_ = 0;
  std::uint64_t marked_serial_ = 0;
  std::optional<IdSet> former_;
  std::vector<Edit> edits_;
};

// The selection the reason being typed belongs to, held without a copy of its ids: the checked
// rows as they were when `checked_ids` was last marked, or, when none were checked then, the
// focused row alone (no selection when that is empty too).
struct DraftOwner {
  bool checked = false;
  std::string focused_id;
  // The checked rows' ids when a kept draft handed them back, so that they move into the drafts
  // again instead of being copied when the selection moves on.
  std::optional<IdSet> ids;
};

// What the review needs of the current detail's indicators, built once per applied detail: the
// position of every id in `WorkflowRunReview::indicators`, the lower-cased value and reason of
// every position, and the facts of every position that the selection checks read, so that a
// check of 50,000 ids is one lookup per id and never a walk through their records.
struct DetailRowIndex {
  std::uint64_t serial = 0;  // raised by every build
  std::unordered_map<std::string, std::size_t> rows;
  std::vector<std::string> lowered_values;
  std::vector<std::string> lowered_reasons;
  std::vector<std::uint8_t> pending;  // by position: the decision's state is "needs_review"
  std::vector<std::uint8_t> decided;  // by position: a decision state other than that
  std::vector<std::uint8_t> warned;   // by position: a finding above "info"
  // By position: the decision's author, or empty; kept here beside the other facts, since a
  // check of 50,000 ids would otherwise visit 50,000 records.
  std::vector<std::string> authors;
  bool any_warned = false;

  bool has(const std::string& id) const { return rows.count(id) != 0; }
};

// What `visible_rows` was computed for.
struct VisibleRowsKey {
  std::string workflow_id;
  std::string search;
  std::int64_t revision = 0;
  bool pending_only = false;
  std::uint64_t index_serial = 0;
  bool operator==(const VisibleRowsKey&) const = default;
};

// The facts of the current selection that need a walk over its ids, kept until the selection or
// the detail changes.
struct SelectionFacts {
  std::uint64_t index_serial = 0;
  std::uint64_t checked_serial = 0;
  std::string focused_id;
  // Counts of the selected ids, so that a tick adds or takes away its own id's part.
  std::size_t missing = 0;  // not in the detail
  std::size_t warned = 0;   // rows with a warning finding
  // Ids this member may not verify (not decided, no author, or the member's own); none until
  // first asked.
  std::optional<std::size_t> unverifiable;
  bool all_present = false;
  bool keep_needs_reason = false;
};

struct ReviewState {
  SelectionSet checked_ids;
  std::string focused_id;
  std::string decision_reason;
  DraftOwner draft_owner;
  std::map<IdSet, std::string> selection_drafts;
  std::string search;  // "Search indicators or reasons"
  bool pending_only = true;
  // The current detail's indicators by id, built once per applied detail.
  DetailRowIndex index;
  // The visible-row cache; dropped whenever a detail is applied.
  std::optional<VisibleRowsKey> visible_cache_key;
  std::vector<std::size_t> visible_rows;
  mutable std::optional<SelectionFacts> selection_facts;
  std::map<std::string, StagedSnapshot> staged_snapshot;
  bool verification_confirmed = false;
  // Bring the focused row into the table's view when next drawn (a jump from the chat or the
  // graph to an indicator).
  bool scroll_to_focused = false;
  // The workflow the view last showed, and whether the table is to start at its top.
  std::string shown_workflow;
  bool rows_from_top = false;
};

}  // namespace tallyport::gui
