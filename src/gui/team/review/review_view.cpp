#include "gui/team/review/review_view.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

#include "base/json/writer.h"
#include "base/parallel.h"
#include "base/text.h"
#include "gui/edge_table.h"
#include "gui/focus/long_list.h"
#include "gui/team/collaboration/collaboration_state.h"
#include "gui/team/graph/graph_details.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/intel/intel_view.h"
#include "gui/team/review/team_decision_controls.h"
#include "gui/team/review/verification.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/workbench/indicator_rows.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

constexpr ImU32 kPositive = colour::rgb(126, 166, 216);
constexpr std::size_t kShownIssues = 100;

void wrapped(std::string_view text, ImU32 colour = colour::kText) {
  ImGui::PushTextWrapPos(0.0f);
  coloured_label(text, colour);
  ImGui::PopTextWrapPos();
}

using server::api::ReviewIndicator;

// The run's indicators, or null when the detail holds no array of them.
const std::vector<ReviewIndicator>* indicator_rows(const TeamState& state) {
  const server::api::WorkflowRunReview& review = state.workflow.run_review;
  return review.has_indicators ? &review.indicators : nullptr;
}

std::string search_key(const std::string& search) { return lower_search_text(base::trim(search)); }

// The Change column's words for the server's change kinds; any other kind is shown as sent.
constexpr std::pair<std::string_view, std::string_view> kChangeLabels[] = {
    {"new", "New"},
    {"unchanged", "Unchanged"},
    {"absent", "Absent"},
    {"evidence_changed", "Changed"},
};

std::string_view change_label(const std::string& change) {
  for (const auto& [text, label] : kChangeLabels) {
    if (text == change) return label;
  }
  return change;
}

// A cell of `width` × `height` with one line of text, cut where it does not fit.
void table_cell(std::string_view text, float width, float height, ImU32 colour) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  const float y = at.y + (height - ImGui::GetTextLineHeight()) * 0.5f;
  paint_one_line(ImVec2(at.x, y), at.x + width - 4.0f, text, colour);
}

struct ReviewFacts {
  std::int64_t revision = 0;
  bool has_run = false;
  bool stale = false;
  std::uint64_t pending = 0, kept = 0, expired = 0, removals = 0;
  bool checks_passed = false;
  std::string candidate;
  bool already_published = false;
  bool awaiting_approval = false;
  bool can_review = false;
  bool can_publish = false;
  std::optional<server::api::TeamRole> role;
  std::string own_id;
};

ReviewFacts frame_values(const TeamState& state, bool idle) {
  ReviewFacts f;
  const server::api::WorkflowDetailHead& detail = state.workflow.detail;
  f.revision = detail.revision_or_zero();
  f.has_run = detail.has_run;
  f.stale = detail.stale();
  f.pending = detail.gate.pending;
  f.kept = detail.gate.kept;
  f.expired = detail.gate.expired;
  f.removals = detail.gate.removals;
  f.checks_passed = detail.gate.passed;
  f.candidate = detail.candidate_digest;
  f.already_published = !f.candidate.empty() && detail.latest_release &&
                        detail.latest_release->candidate_digest == f.candidate;
  f.awaiting_approval = detail.request_pending();
  // The plain-change class: connected, a reviewing role, idle and current; no run needed.
  f.can_review = !team_action_gate(state, TeamActionClass::import_snapshot, idle);
  f.can_publish = !team_action_gate(state, TeamActionClass::publish, idle);
  const server::api::TeamMember& user = identity_user(state);
  f.role = user.team_role();
  f.own_id = user.id;
  return f;
}

std::string_view guidance(const ReviewFacts& f) {
  const bool publisher = f.role >= server::api::TeamRole::publisher;
  if (!f.has_run || f.stale) return "Next: import a complete source snapshot.";
  if (f.pending > 0) {
    return "Next: review pending indicators. Your decisions are saved to the team server.";
  }
  if (f.already_published) return "Published. Import the next complete snapshot when ready.";
  if (!f.checks_passed) return "Next: resolve the publication checks below.";
  if (f.awaiting_approval && publisher) {
    return "Next: inspect the publication request, then approve and publish or send it back with "
           "a reason.";
  }
  if (f.awaiting_approval) {
    return "Awaiting a Publisher or Administrator. The current feed stays unchanged until "
           "approval.";
  }
  if (publisher) {
    return "Next: approve and publish this candidate. You can publish your own reviewed work.";
  }
  if (f.role == server::api::TeamRole::reviewer) {
    return "Next: submit this candidate for Publisher or Administrator approval.";
  }
  return "A Reviewer can submit this candidate; a Publisher or Administrator can approve and "
         "publish it.";
}

// The table's columns, one entry each: its header, its width in points and the text of its
// cell. The first, the indicator's value, is the row's focus control and takes the width the
// others leave, at least its own.
struct ReviewColumn {
  const char* title;
  float width;
  std::string (*cell)(const ReviewIndicator& indicator);
};

constexpr ReviewColumn kReviewColumns[] = {
    {"Indicator", 150.0f, [](const ReviewIndicator& x) { return x.value; }},
    {"Type", 75.0f, [](const ReviewIndicator& x) { return x.kind; }},
    {"Decision", 78.0f,
     [](const ReviewIndicator& x) {
       return decision_state_label(x.state.value_or(std::string()));
     }},
    {"Change", 78.0f,
     [](const ReviewIndicator& x) { return std::string(change_label(x.change_kind)); }},
    {"Peer review", 90.0f,
     [](const ReviewIndicator& x) {
       return std::string(x.verified ? "Verified" : x.pending() ? "—" : "Optional");
     }},
};
constexpr std::size_t kReviewColumnCount = std::size(kReviewColumns);
constexpr float kReviewCheckWidth = 24.0f;

// Each column's drawn width in pixels, for the width available: the first takes what the check
// box and the others leave.
std::array<float, kReviewColumnCount> review_column_widths(float available, float scale) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  std::array<float, kReviewColumnCount> widths{};
  float others = kReviewCheckWidth * scale;
  for (std::size_t c = 0; c < kReviewColumnCount; ++c) {
    widths[c] = kReviewColumns[c].width * scale;
    if (c > 0) others += widths[c];
    if (c + 1 < kReviewColumnCount) others += spacing;
  }
  widths[0] = std::max(available - others, widths[0]);
  return widths;
}

// The table's layout: the check box, then each column with the item spacing after it but the
// last.
std::array<float, kReviewColumnCount + 1> review_layout(
    const std::array<float, kReviewColumnCount>& widths, float scale) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  std::array<float, kReviewColumnCount + 1> layout{};
  layout[0] = kReviewCheckWidth * scale;
  for (std::size_t c = 0; c < kReviewColumnCount; ++c) {
    layout[c + 1] = widths[c] + (c + 1 < kReviewColumnCount ? spacing : 0.0f);
  }
  return layout;
}

void review_header(const std::array<float, kReviewColumnCount>& widths, float scale) {
  const std::array<float, kReviewColumnCount + 1> layout = review_layout(widths, scale);
  const float height = 22.0f * scale;
  if (!begin_edge_table("##team_review_header", layout, ImGui::GetContentRegionAvail().x)) return;
  ImGui::TableNextRow(ImGuiTableRowFlags_None, height);
  for (std::size_t c = 0; c < kReviewColumnCount; ++c) {
    ImGui::TableSetColumnIndex(static_cast<int>(c + 1));
    table_cell(kReviewColumns[c].title, widths[c], height, colour::kText);
  }
  end_edge_table();
}

// One row: its check box, its value (a click focuses the row; the whole value on hover) and the
// other cells.
void review_row(const TeamState& state, const ReviewIndicator& indicator,
                const std::array<float, kReviewColumnCount>& widths, float row_height,
                ReviewViewInput& input) {
  const std::string& id = indicator.id;
  ImGui::PushID(id.c_str());
  ImGui::TableSetColumnIndex(0);
  const bool focused = !state.review.focused_id.empty() && id == state.review.focused_id;
  // The row the keyboard is on, reached by its keys or Tab, is the focused row, as a click on
  // its value makes it: the panel shows it and the decisions act on it.
  const KeyboardFocus* keyboard = KeyboardFocus::current();
  const auto keyboard_on_it = [&] {
    return keyboard != nullptr && keyboard->focused() != 0 &&
           keyboard->focused() == ImGui::GetItemID();
  };
  bool ticked = state.review.checked_ids.count(id) != 0;
  if (ImGui::Checkbox("##check", &ticked)) input.ticks.emplace_back(id, ticked);
  if (!focused && keyboard_on_it()) input.focus = id;
  ImGui::TableSetColumnIndex(1);
  ImGui::PushStyleColor(ImGuiCol_Text, focused ? kPositive : colour::kText);
  const std::string value = kReviewColumns[0].cell(indicator);
  if (ImGui::Selectable((value + "###value").c_str(), false, 0, ImVec2(widths[0], row_height)) ||
      (!focused && keyboard_on_it())) {
    input.focus = id;
  }
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40.0f);
    ImGui::TextUnformatted(value.data(), value.data() + value.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  for (std::size_t c = 1; c < kReviewColumnCount; ++c) {
    ImGui::TableSetColumnIndex(static_cast<int>(c + 1));
    table_cell(kReviewColumns[c].cell(indicator), widths[c], row_height, colour::kText);
  }
  ImGui::PopID();
}

void review_table(TeamState& state, float scale, ReviewViewInput& input) {
  const std::vector<ReviewIndicator>* rows = indicator_rows(state);
  if (rows == nullptr) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::array<float, kReviewColumnCount> widths =
      review_column_widths(ImGui::GetContentRegionAvail().x, scale);
  const float row_height = 24.0f * scale;
  // A jump to an indicator brings the table to the top of the section, its row into view below.
  if (state.review.scroll_to_focused) ImGui::SetScrollHereY(0.0f);
  review_header(widths, scale);
  const std::vector<std::size_t>& visible = state.review.visible_rows;
  if (visible.empty()) return;
  // A row's value sits on its check box's text line, which starts the frame padding below the
  // row's top; the item spacing separates the rows.
  const float pitch = row_height + style.FramePadding.y + style.ItemSpacing.y;
  const float height = std::min(320.0f * scale, pitch * static_cast<float>(visible.size()));
  ImGui::BeginChild("##team_review_rows", ImVec2(0.0f, height));
  if (std::exchange(state.review.rows_from_top, false)) ImGui::SetScrollY(0.0f);
  if (state.review.scroll_to_focused) {
    state.review.scroll_to_focused = false;
    const auto at = std::find_if(visible.begin(), visible.end(), [&](std::size_t position) {
      return position < rows->size() && (*rows)[position].id == state.review.focused_id;
    });
    if (at != visible.end()) {
      // The focused row in the middle of the view.
      const float top = pitch * static_cast<float>(at - visible.begin());
      ImGui::SetScrollY(std::max(0.0f, top - (height - pitch) * 0.5f));
    }
  }
  // The rows are one stop of Tab, a list the keys move through, so that what follows the table
  // is a Tab away however long it is.
  LongList rows_stop("##team_review_rows", visible.size());
  const std::array<float, kReviewColumnCount + 1> layout = review_layout(widths, scale);
  if (begin_edge_table("##team_review_table", layout, ImGui::GetContentRegionAvail().x)) {
    // The row the keyboard is on, or goes to, is drawn wherever it lies.
    rows_stop.draw(pitch, [&](std::size_t line) {
      ImGui::TableNextRow(ImGuiTableRowFlags_None, pitch);
      const std::size_t position = visible[line];
      if (position < rows->size()) review_row(state, (*rows)[position], widths, row_height, input);
    });
    end_edge_table();
  }
  ImGui::EndChild();
}

}  // namespace

IdSet selected_indicator_ids(const TeamState& state) { return current_selection(state); }

std::string_view review_guidance(const TeamState& state, bool idle) {
  return guidance(frame_values(state, idle));
}

bool review_row_matches_filter(std::string_view key, bool pending_only,
                               const ReviewIndicator& indicator) {
  if (pending_only && !indicator.pending()) return false;
  if (key.empty()) return true;
  if (lower_search_text(indicator.value).find(key) != std::string::npos) return true;
  return lower_search_text(indicator.reason).find(key) != std::string::npos;
}

bool selection_blocks_verification(const IdSet& selected, const std::string& own_user_id,
                                   const server::api::WorkflowRunReview& review) {
  if (selected.empty()) return false;
  // The author of each decided id (every indicator of one id has that id's author).
  std::map<std::string_view, std::string_view> decided;
  for (const ReviewIndicator& indicator : review.indicators) {
    if (indicator.has_decision && !indicator.pending()) {
      decided.emplace(indicator.id, indicator.author);
    }
  }
  for (const std::string& id : selected) {
    const auto found = decided.find(id);
    if (found == decided.end() || found->second.empty() || found->second == own_user_id) {
      return true;
    }
  }
  return false;
}

void reset_selection(TeamState& state) {
  state.review.checked_ids.clear();
  state.review.focused_id.clear();
  state.intel.consent_selected = false;
  state.intel.consent_indicator = false;
  state.review.verification_confirmed = false;
}

namespace {

// The positions among `count` candidates (the k-th is `row(k)`) that `keep` accepts, in their
// order. A search over 100,000 rows is shared among the executor's threads (the caller takes a
// share), each keeping its stretch, joined in turn.
template <typename Row, typename Keep>
void keep_rows(std::vector<std::size_t>& out, std::size_t count, const Row& row, const Keep& keep,
               base::Executor* executor) {
  constexpr std::size_t kRowsPerTask = 8192;
  const std::size_t tasks = executor == nullptr ? 1
                                                : std::clamp<std::size_t>(count / kRowsPerTask, 1,
                                                                          executor->concurrency());
  std::vector<std::vector<std::size_t>> parts(tasks);
  auto scan = [&](std::size_t t) {
    const std::size_t begin = count * t / tasks;
    const std::size_t end = count * (t + 1) / tasks;
    std::vector<std::size_t>& kept = parts[t];
    kept.reserve(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
      const std::size_t i = row(k);
      if (keep(i)) kept.push_back(i);
    }
  };
  if (tasks > 1) {
    base::for_each_index(*executor, tasks, 1, scan);
  } else {
    scan(0);
  }
  out.clear();
  for (const std::vector<std::size_t>& kept : parts) {
    out.insert(out.end(), kept.begin(), kept.end());
  }
}

}  // namespace

void refresh_review_rows(TeamState& state) {
  VisibleRowsKey key{state.workflow.id, search_key(state.review.search),
                     state.workflow.detail.revision_or_zero(), state.review.pending_only,
                     state.review.index.serial};
  if (state.review.visible_cache_key == key) return;
  const std::vector<ReviewIndicator>* rows = indicator_rows(state);
  const DetailRowIndex& index = state.review.index;
  base::Executor* executor =
      state.services.validation != nullptr ? &state.services.validation->executor() : nullptr;
  auto matches = [&index, &search = key.search](std::size_t i) {
    return i < index.lowered_values.size() &&
           (index.lowered_values[i].find(search) != std::string::npos ||
            index.lowered_reasons[i].find(search) != std::string::npos);
  };
  // A key that contains the previous one can only narrow its rows: typing on filters the rows
  // already found instead of the whole review.
  const std::optional<VisibleRowsKey>& before = state.review.visible_cache_key;
  if (rows != nullptr && before && before->workflow_id == key.workflow_id &&
      before->revision == key.revision && before->pending_only == key.pending_only &&
      before->index_serial == key.index_serial && !before->search.empty() &&
      key.search.find(before->search) != std::string::npos) {
    const std::vector<std::size_t> found = std::move(state.review.visible_rows);
    keep_rows(
        state.review.visible_rows, found.size(), [&found](std::size_t k) { return found[k]; },
        matches, executor);
    state.review.visible_cache_key = std::move(key);
    return;
  }
  state.review.visible_rows.clear();
  if (rows != nullptr) {
    keep_rows(
        state.review.visible_rows, rows->size(), [](std::size_t k) { return k; },
        [&](std::size_t i) {
          if (key.pending_only && (i >= index.pending.size() || index.pending[i] == 0)) {
            return false;
          }
          return key.search.empty() || matches(i);
        },
        executor);
  }
  state.review.visible_cache_key = std::move(key);
}

namespace {

// The workflow's name and revision, the guidance for the member's role, the gate's counts, the
// last release, why an import waits, and the banner of the last failed action.
void team_review_heading(const TeamState& state, const ReviewFacts& f, const Fonts& fonts,
                         float scale, bool idle, ReviewViewInput& input) {
  // The name takes what the revision beside it leaves, cut with "…" (whole on hover).
  const server::api::WorkflowDetailHead& head = state.workflow.detail;
  const std::string revision = fmt::format("Revision {}", f.revision);
  const float revision_width =
      ImGui::CalcTextSize(revision.c_str()).x + ImGui::GetStyle().ItemSpacing.x;
  ImGui::PushFont(fonts.heading);
  ellipsis_label(head.has_name ? head.name : state.workflow.id,
                 std::max(0.0f, ImGui::GetContentRegionAvail().x - revision_width),
                 ImGui::GetColorU32(ImGuiCol_Text));
  ImGui::PopFont();
  ImGui::SameLine();
  coloured_label(revision, colour::kSecondary);
  wrapped(guidance(f), kPositive);
  if (f.has_run) {
    plain_label(fmt::format(
        "{} pending  ·  {} active kept  ·  {} expired  ·  {} removals  ·  {} verified decisions",
        f.pending, f.kept, f.expired, f.removals, state.workflow.run_review.verified));
  }
  if (head.latest_release) {
    coloured_label(fmt::format("Last published: {}", head.latest_release->created_at),
                   colour::kSecondary);
  }
  // One line kept for why an import waits (a request running, a newer revision), cut with
  // "…" and whole on hover: it comes and goes with every request, and moves nothing below.
  {
    const auto block = team_action_gate(state, TeamActionClass::import_snapshot, idle);
    status_line(block ? blocked_action_text(*block) : std::string_view(""), colour::kWarning);
  }
  if (state.requests.last_error) {
    GroupBox box("##action_error", scale);
    input.dismiss_error = action_error_banner(fonts, *state.requests.last_error);
  }
}

// Step 1, the import of a complete snapshot. True when the import asks for its prepare request,
// after which the view draws nothing more.
bool team_import_step(TeamState& state, const ReviewFacts& f, const Fonts& fonts, bool idle,
                      ReviewViewInput& input) {
  // Open whenever there is no run yet (it is all there is to do); a stale run opens it once per
  // workflow, whose header the toolkit remembers apart from the others'.
  if (!f.has_run) {
    ImGui::SetNextItemOpen(true, ImGuiCond_Always);
  } else {
    ImGui::SetNextItemOpen(f.stale, ImGuiCond_Once);
  }
  const std::string import_header =
      "1. Import complete snapshot###import_step/" + state.workflow.id;
  if (!ImGui::CollapsingHeader(import_header.c_str())) return false;
  input.import = snapshot_import_step(state, state.workflow.detail.sources, f.can_review, idle,
                                      f.revision, fonts);
  return input.import->prepare.has_value();
}

// The run's import issues, the first hundred of them.
void team_import_issues(const TeamState& state) {
  const Value::Array* issues = state.workflow.run_review.issues();
  if (issues == nullptr || issues->empty()) return;
  const Value::Array& all = *issues;
  ImGui::SetNextItemOpen(false, ImGuiCond_Once);
  if (ImGui::CollapsingHeader(
          fmt::format("Import issues ({})###import_issues", all.size()).c_str())) {
    for (std::size_t i = 0; i < all.size() && i < kShownIssues; ++i) {
      wrapped(base::json::to_compact(all[i]));
    }
    if (all.size() > kShownIssues) {
      wrapped("Showing the first 100 issues. Correct the input and reimport.");
    }
  }
}

// Step 2's heading, search and filter, then the selection row: how many rows show, selecting
// them, the verification menu and how many are selected.
void team_review_filters(TeamState& state, const ReviewFacts& f, const Fonts& fonts, float scale,
                         bool idle, ReviewViewInput& input) {
  ImGui::Separator();
  ImGui::PushFont(fonts.heading);
  plain_label("2. Review indicators");
  ImGui::PopFont();
  ImGui::SetNextItemWidth(280.0f * scale);
  bool changed =
      text_field_hint("##team_review_search", "Search indicators or reasons", state.review.search);
  ImGui::SameLine();
  changed |= ImGui::Checkbox("Pending only", &state.review.pending_only);
  ImGui::SameLine();
  if (ImGui::Button("Clear selection")) input.clear_selection = true;
  input.filters_changed = changed;
  refresh_review_rows(state);

  const std::vector<ReviewIndicator>* rows = indicator_rows(state);
  const std::size_t total = rows != nullptr ? rows->size() : 0;
  const std::size_t shown = state.review.visible_rows.size();
  ImGui::AlignTextToFramePadding();
  plain_label(fmt::format("{} of {} indicators", shown, total));
  ImGui::SameLine();
  ImGui::BeginDisabled(!(idle && shown > 0));
  if (ImGui::Button("Select visible") && idle && shown > 0) input.select_visible = true;
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button("More review actions")) ImGui::OpenPopup("##more_review_actions");
  if (ImGui::BeginPopup("##more_review_actions")) {
    if (verification_menu(f.can_publish, f.stale)) input.select_for_verification = true;
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  coloured_label(fmt::format("{} selected", state.review.checked_ids.size()), colour::kSecondary);
  if (shown == 0 && total > 0) {
    wrapped(state.review.pending_only
                ? "No pending indicators match. Turn off Pending only to inspect completed "
                  "decisions."
                : "No indicators match this search. Clear the search to see all records.");
  }
}

// The panel of the focused indicator. True when one of its links or its lookup was pressed,
// after which the view draws nothing more.
bool team_focused_indicator(TeamState& state, const ReviewFacts& f, const Fonts& fonts, float scale,
                            bool idle, ReviewViewInput& input) {
  const std::vector<ReviewIndicator>* rows = indicator_rows(state);
  const auto row = state.review.index.rows.find(state.review.focused_id);
  if (state.review.focused_id.empty() || row == state.review.index.rows.end() || rows == nullptr ||
      row->second >= rows->size()) {
    return false;
  }
  GroupBox box("##focused_indicator", scale);
  input.panel = indicator_reputation_panel(state, row->second, f.own_id, idle, fonts);
  return input.panel.relationships || input.panel.discussion || input.panel.lookup;
}

// The decision area: what the decision applies to, its reason, why it cannot be sent yet, the
// other selections' drafts, the decision buttons, the lookup of the selection and the optional
// verification. True when it ends the view: a lookup was asked for or a request is to be sent.
bool team_decision_area(TeamState& state, const ReviewFacts& f, const Fonts& fonts, float scale,
                        bool idle, ReviewViewInput& input) {
  const std::size_t selected = !state.review.checked_ids.empty() ? state.review.checked_ids.size()
                               : state.review.focused_id.empty() ? 0
                                                                 : 1;
  ImGui::AlignTextToFramePadding();
  plain_label(!state.review.checked_ids.empty() ? fmt::format("Selected: {}", selected)
                                                : fmt::format("Focused: {}", selected));
  ImGui::SameLine();
  ImGuiStorage* memory = ImGui::GetStateStorage();
  const ImGuiID focus_key = ImGui::GetID("focus_team_decision_reason");
  if (memory->GetBool(focus_key, false)) {
    memory->SetBool(focus_key, false);
    ImGui::SetKeyboardFocusHere();
  }
  ImGui::SetNextItemWidth(
      std::clamp(ImGui::GetContentRegionAvail().x - 12.0f * scale, 180.0f * scale, 520.0f * scale));
  text_field_hint("##team_decision_reason", "Reason for decision", state.review.decision_reason);
  const std::optional<TeamActionBlock> keep_check = check_decision_action(state, idle);
  const std::optional<TeamActionBlock> selection_check = check_selection_action(state, idle);
  if (keep_check) {
    wrapped(blocked_action_text(*keep_check), colour::kWarning);
  } else {
    ImGui::PushFont(fonts.small);
    wrapped("Ready to save this decision. A Publisher can also publish their own reviewed work.",
            colour::kSecondary);
    ImGui::PopFont();
  }
  if (!state.review.selection_drafts.empty()) {
    ImGui::AlignTextToFramePadding();
    coloured_label(fmt::format("{} other selection draft(s) kept in this workflow. Reselect the "
                               "same indicators to resume.",
                               state.review.selection_drafts.size()),
                   colour::kSecondary);
    ImGui::SameLine();
    if (ImGui::Button("Drafts")) ImGui::OpenPopup("##selection_drafts");
    if (ImGui::BeginPopup("##selection_drafts")) {
      if (selection_drafts_menu()) input.discard_other_drafts = true;
      ImGui::EndPopup();
    }
  }
  std::optional<TeamRequest> pending;
  if (team_decision_buttons(state, keep_check, selection_check, pending).focus_reason) {
    memory->SetBool(focus_key, true);
  }
  if (intel_selection_row(state, selected, idle)) {
    input.lookup_selected = true;
    return true;
  }
  if (f.role >= server::api::TeamRole::publisher) {
    ImGui::SetNextItemOpen(false, ImGuiCond_Once);
    if (ImGui::CollapsingHeader("Optional independent verification")) {
      const bool allowed = f.can_publish && !selection_check && !f.candidate.empty() &&
                           !current_selection_blocks_verification(state);
      verification_section(state, allowed, f.revision, f.candidate, pending);
    }
  }
  if (!pending) return false;
  input.action = std::move(pending);
  return true;
}

}  // namespace

ReviewViewInput team_review_view(TeamState& state, const Fonts& fonts, float scale, bool idle) {
  ReviewViewInput input;
  // Another workflow's rows start at their top.
  if (state.review.shown_workflow != state.workflow.id) {
    state.review.shown_workflow = state.workflow.id;
    state.review.rows_from_top = true;
  }
  reconcile_review_drafts(state);
  const ReviewFacts f = frame_values(state, idle);
  team_review_heading(state, f, fonts, scale, idle, input);
  if (team_import_step(state, f, fonts, idle, input)) return input;
  if (!f.has_run) return input;
  if (f.stale) {
    wrapped(
        "The configuration or analysis version changed. Import a new snapshot before making "
        "decisions or publishing.",
        colour::kWarning);
  }
  team_import_issues(state);
  team_review_filters(state, f, fonts, scale, idle, input);
  review_table(state, scale, input);
  if (team_focused_indicator(state, f, fonts, scale, idle, input)) return input;
  if (team_decision_area(state, f, fonts, scale, idle, input)) return input;
  ImGui::Separator();
  input.publication = publication_step(state, fonts, scale, idle);
  return input;
}

void apply_review_view(TeamState& state, const ReviewViewInput& input, FileDialogs* dialogs) {
  if (input.dismiss_error) state.requests.last_error.reset();
  if (input.filters_changed || input.clear_selection) reset_selection(state);
  if (input.select_visible) {
    refresh_review_rows(state);
    IdSet ids;
    if (const std::vector<ReviewIndicator>* rows = indicator_rows(state)) {
      for (std::size_t position : state.review.visible_rows) {
        if (ids.size() >= kMaxSelectedIndicators) break;
        if (position < rows->size()) ids.insert((*rows)[position].id);
      }
    }
    reset_selection(state);
    state.review.checked_ids = std::move(ids);
  }
  if (input.select_for_verification) {
    reset_selection(state);
    state.review.checked_ids = verification_selection(state);
    state.review.search.clear();
    state.review.pending_only = false;
  }
  for (const auto& [id, ticked] : input.ticks) {
    if (!ticked) {
      state.review.checked_ids.erase(id);
    } else if (state.review.checked_ids.size() < kMaxSelectedIndicators) {
      state.review.checked_ids.insert(id);
    }
    state.intel.consent_selected = false;
    state.intel.consent_indicator = false;
    state.review.verification_confirmed = false;
  }
  if (input.focus) {
    state.review.focused_id = *input.focus;
    state.intel.consent_selected = false;
    state.intel.consent_indicator = false;
    state.review.verification_confirmed = false;
  }
  if (input.discard_other_drafts) state.review.selection_drafts.clear();
  reconcile_review_drafts(state);

  const bool idle = state.idle();
  if (input.import) {
    apply_snapshot_import(state, *input.import, state.workflow.detail.sources, dialogs);
    if (input.import->prepare) {
      team_request(state, PrepareSnapshot{state.workflow.id, *input.import->prepare});
    }
  }
  if (input.panel.relationships) {
    show_indicator_relationships(state, input.panel.relationships->second,
                                 input.panel.relationships->first);
  } else if (input.panel.discussion) {
    open_indicator_discussion(state, state.workflow.id, *input.panel.discussion);
  } else if (input.panel.lookup) {
    start_intel_report(state, {*input.panel.lookup}, idle, state.intel.consent_indicator);
  }
  if (input.lookup_selected) {
    const IdSet ids = selected_indicator_ids(state);
    start_intel_report(state, std::vector<std::string>(ids.begin(), ids.end()), idle,
                       state.intel.consent_selected);
  }
  if (input.action) team_request(state, *input.action);
  if (input.publication) apply_publication_input(state, *input.publication);
}

}  // namespace tallyport::gui
