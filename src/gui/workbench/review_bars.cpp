// The rows above the indicator table: the filter bar, the profile bar of narrow views, the
// review buttons and a case's compare panel.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "gui/dialogs/dialog_state.h"
#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/work_state.h"
#include "gui/workbench/workbench.h"
#include "gui/workbench/workbench_state.h"
#include "gui/workbench/workbench_texts.h"
#include "gui/workbench/workbench_view.h"
#include "gui/workspace.h"

namespace tallyport::gui {

namespace {

// These two texts stand for an unset filter, both on the combo's face and as the first entry of
// its list.
constexpr std::string_view kAllTypes = "All types";
constexpr std::string_view kAllDecisions = "All decisions";

// Shows the hover text also while the item is disabled.
void hover_text(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// A combo box whose face shows `face` on one line, cut with "…" when it does not fit; user
// text may hold "##", which the toolkit would otherwise take for the start of an id and hide.
// `entries` draws the open list. The face is drawn after the list, as the toolkit wants it, so
// that it stays while the list is open.
template <typename Entries>
void text_combo(const char* id, std::string_view face, Entries&& entries) {
  if (begin_combo(id, nullptr, ImGuiComboFlags_CustomPreview)) {
    entries();
    ImGui::EndCombo();
  }
  // This rectangle comes from ImGui's internal state and covers the face without the arrow button.
  // It is what the text below is placed in and cut against.
  const ImRect frame = GImGui->ComboPreviewData.PreviewRect;
  if (ImGui::BeginComboPreview()) {
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const bool cut =
        paint_one_line(ImVec2(frame.Min.x + padding.x, frame.Min.y + padding.y),
                       frame.Max.x - padding.x, face, ImGui::GetColorU32(ImGuiCol_Text));
    ImGui::EndComboPreview();
    // The tooltip appears only when the face was cut, since otherwise the full text can already be
    // read.
    if (cut && ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%.*s", static_cast<int>(face.size()), face.data());
    }
  }
}

// One entry of a combo list, its label shown whole or cut with "…"; the caller pushes an id
// for it.
bool text_choice(std::string_view label, bool selected) {
  // The id is the same for every entry and the label is only painted, so a label holding "##"
  // cannot change the id. Two entries under the same pushed id would clash.
  const bool chosen = ImGui::Selectable("##choice", selected);
  paint_one_line(ImGui::GetItemRectMin(), ImGui::GetItemRectMax().x, label,
                 ImGui::GetColorU32(ImGuiCol_Text));
  return chosen;
}

// Offers `all` first and then one entry per enum member. The index is cast straight to `T`, so the
// enum's values must run from 0 to `count` - 1 without gaps, and `name` must accept each of them.
template <typename T>
void filter_combo(const char* id, float width, std::string_view all, std::optional<T>& filter,
                  std::string_view (*name)(T), std::size_t count) {
  ImGui::SetNextItemWidth(width);
  // The face is worked out before the list runs, so a choice made in this frame shows on the face
  // in the next one.
  text_combo(id, filter ? name(*filter) : all, [&] {
    if (text_choice(all, !filter)) filter.reset();
    for (std::size_t i = 0; i < count; ++i) {
      const auto member = static_cast<T>(i);
      ImGui::PushID(static_cast<int>(i));
      // Comparing an empty optional with a member gives false, so no member is marked while the
      // filter is unset.
      if (text_choice(name(member), filter == member)) filter = member;
      ImGui::PopID();
    }
  });
}

// The case entry with `id`, for a combo face.
const CaseEntry* entry_of(const std::vector<CaseEntry>& entries, std::string_view id) {
  // The result points into `entries` and holds only while that vector lives unchanged. An id that
  // is not in the list gives null, which the callers turn into a fallback text.
  auto found = std::find_if(entries.begin(), entries.end(),
                            [&](const CaseEntry& entry) { return entry.id == id; });
  return found == entries.end() ? nullptr : &*found;
}

}  // namespace

void WorkbenchView::filter_bar(bool narrow) {
  const float available = ImGui::GetContentRegionAvail().x;
  // The search field takes 30% of the row within scaled limits. At scale 1, a width of 800 gives
  // 240, 400 gives the minimum of 180, and 1200 gives the maximum of 290.
  ImGui::SetNextItemWidth(
      std::clamp(available * 0.3f, 180.0f * shell_.scale, 290.0f * shell_.scale));
  // A one-time request: the flag is cleared at once, or the field would take the keyboard back
  // every frame. The focus call applies to the next widget, so it must come directly before the
  // search field.
  if (state_.focus_search) {
    ImGui::SetKeyboardFocusHere();
    state_.focus_search = false;
  }
  text_field_hint("##search", "Find indicator, source or note\u2026", state_.search_text);
  ImGui::SameLine();
  filter_combo<model::IndicatorKind>("##type_filter", 92.0f * shell_.scale, kAllTypes,
                                     state_.type_filter, kind_label,
                                     model::enum_size<model::IndicatorKind>());
  ImGui::SameLine();
  filter_combo<model::DecisionState>("##decision_filter", 111.0f * shell_.scale, kAllDecisions,
                                     state_.decision_filter, decision_word,
                                     model::enum_size<model::DecisionState>());
  // The button is there only while at least one of the three filters is set, and it resets them
  // all together.
  if (!state_.search_text.empty() || state_.type_filter || state_.decision_filter) {
    ImGui::SameLine();
    if (ImGui::Button("Clear")) {
      state_.search_text.clear();
      state_.type_filter.reset();
      state_.decision_filter.reset();
    }
  }
  // In a narrow view the review buttons are left out here, and `profile_bar` can draw them on a
  // row of its own.
  if (!narrow) {
    ImGui::SameLine();
    review_buttons();
  }
}

// Needs an open review, as `review_buttons` does: both dereference `work_.review` without a check.
void WorkbenchView::profile_bar() {
  ImGui::AlignTextToFramePadding();
  coloured_label(fmt::format("Profile: {}", work_.review->profile.name), colour::kSecondary);
  ImGui::SameLine();
  review_buttons();
}

void WorkbenchView::review_buttons() {
  // Only export and import wait for idle. The issues button comes after `EndDisabled`, so the
  // issues can be opened while work is running.
  ImGui::BeginDisabled(!work_.idle());
  // Buttons in this file that open a dialog or window only set a flag; the drawing happens
  // elsewhere.
  if (ImGui::Button("Export\u2026")) dialogs_.export_open = true;
  ImGui::SameLine();
  if (ImGui::Button("Import\u2026")) workspace_.new_import();
  ImGui::EndDisabled();
  if (!work_.review->issues.empty()) {
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, colour::kWarning);
    if (ImGui::Button(issues_button(work_.review->issues.size()).c_str()))
      state_.issues_open = true;
    ImGui::PopStyleColor();
  }
}

// Needs both an open case and an open review. The two combos pick case entries by id: the history
// choice asks to open another review, and the baseline choice is kept in the state for the compare
// and reuse buttons.
void WorkbenchView::snapshot_compare_panel() {
  const std::vector<CaseEntry> entries = case_entries(*work_.open_case);
  const std::string current = work_.review->id;
  // While a published snapshot is viewed, the history starts out empty, so the face falls back to
  // "Published snapshot" instead of naming the current review.
  std::string history = work_.viewed_snapshot ? std::string() : current;
  // The old choice is moved in and the result takes its place, so the baseline is settled anew
  // each frame before the combo and the buttons use it.
  state_.baseline_id = default_baseline(entries, current, std::move(state_.baseline_id));

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("History");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(155.0f * shell_.scale);
  const CaseEntry* shown = entry_of(entries, history);
  text_combo("##history", shown ? std::string_view(shown->label) : "Published snapshot", [&] {
    for (const CaseEntry& entry : entries) {
      ImGui::PushID(entry.id.c_str());
      // The choice goes into the local `history` and is acted on only at the end of the panel,
      // once everything has been drawn.
      if (text_choice(entry.label, entry.id == history)) history = entry.id;
      ImGui::PopID();
    }
  });
  ImGui::SameLine();
  ImGui::TextUnformatted("Baseline");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(155.0f * shell_.scale);
  const CaseEntry* baseline = entry_of(entries, state_.baseline_id);
  text_combo("##baseline", baseline ? std::string_view(baseline->label) : "Choose review", [&] {
    for (const CaseEntry& entry : entries) {
      // The current review is left out, so it cannot be picked as its own baseline.
      if (entry.id == current) continue;
      ImGui::PushID(entry.id.c_str());
      if (text_choice(entry.label, entry.id == state_.baseline_id)) state_.baseline_id = entry.id;
      ImGui::PopID();
    }
  });
  ImGui::SameLine();
  ImGui::BeginDisabled(!work_.idle() || state_.baseline_id.empty());
  if (ImGui::Button("Compare")) workbench_.compare_with_baseline();
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Comparing only reads, but reusing decisions changes the review, so this button is also
  // disabled for a published snapshot.
  ImGui::BeginDisabled(!work_.idle() || state_.baseline_id.empty() ||
                       work_.viewed_snapshot.has_value());
  if (ImGui::Button("Reuse decisions")) workbench_.reuse_baseline_decisions();
  ImGui::EndDisabled();
  hover_text("Reuse decisions only when the profile and source evidence match exactly.");
  ImGui::SameLine();
  ImGui::BeginDisabled(!work_.idle() || work_.viewed_snapshot.has_value());
  if (ImGui::Button("Publish\u2026")) dialogs_.publish_open = true;
  ImGui::EndDisabled();

  // Without a snapshot, only a choice other than the current review sends a request. With one,
  // `history` starts empty, so any picked entry does, even the current review's own id, which is
  // the way back from the snapshot. An untouched combo sends nothing in either case. Moving
  // `history` is fine here, as this is its last use.
  if (!history.empty() && (history != current || work_.viewed_snapshot)) {
    workspace_.request_action(AppAction{AppAction::OpenCaseReview{std::move(history)}});
  }
}

}  // namespace tallyport::gui
