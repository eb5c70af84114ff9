// The rows above the indicator table: the filter bar, the profile bar of narrow views, the
// review buttons and a case's compare panel.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "gui/app.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/workbench/workbench_texts.h"
#include "service/review_comparison.h"
#include "service/store_context.h"

namespace tallyport::gui {

namespace {

constexpr std::string_view kAllTypes = "All types";
constexpr std::string_view kAllDecisions = "All decisions";

// Shows the hover text also while the item is disabled.
void hover_text(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// A combo box whose closed face shows `face` whole: user text may hold "##", which the
// toolkit would otherwise take for the start of an id and hide.
bool begin_text_combo(const char* id, std::string_view face) {
  const bool open = ImGui::BeginCombo(id, nullptr, ImGuiComboFlags_CustomPreview);
  if (ImGui::BeginComboPreview()) {
    plain_label(face);
    ImGui::EndComboPreview();
  }
  return open;
}

// One entry of a combo list, its label shown whole; the caller pushes an id for it.
bool text_choice(std::string_view label, bool selected) {
  const bool chosen = ImGui::Selectable("##choice", selected);
  const ImVec2 at = ImGui::GetItemRectMin();
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), label.data(),
                                      label.data() + label.size());
  return chosen;
}

template <typename T>
void filter_combo(const char* id, float width, std::string_view all, std::optional<T>& filter,
                  std::string_view (*name)(T), std::size_t count) {
  ImGui::SetNextItemWidth(width);
  if (!begin_text_combo(id, filter ? name(*filter) : all)) return;
  if (text_choice(all, !filter)) filter.reset();
  for (std::size_t i = 0; i < count; ++i) {
    const auto member = static_cast<T>(i);
    ImGui::PushID(static_cast<int>(i));
    if (text_choice(name(member), filter == member)) filter = member;
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

// The case entry with `id`, for a combo face.
const CaseEntry* entry_of(const std::vector<CaseEntry>& entries, std::string_view id) {
  auto found = std::find_if(entries.begin(), entries.end(),
                            [&](const CaseEntry& entry) { return entry.id == id; });
  return found == entries.end() ? nullptr : &*found;
}

const model::Review* case_review(const model::Case& open_case, std::string_view id) {
  for (const model::Review& review : open_case.reviews) {
    if (review.id == id) return &review;
  }
  return nullptr;
}

}  // namespace

void App::filter_bar(bool narrow) {
  const float available = ImGui::GetContentRegionAvail().x;
  ImGui::SetNextItemWidth(std::clamp(available * 0.3f, 180.0f * scale_, 290.0f * scale_));
  if (focus_search_) {
    ImGui::SetKeyboardFocusHere();
    focus_search_ = false;
  }
  text_field_hint("##search", "Find indicator, source or note\u2026", search_text_);
  ImGui::SameLine();
  filter_combo<model::IndicatorKind>("##type_filter", 92.0f * scale_, kAllTypes, type_filter_,
                                     kind_label, model::enum_size<model::IndicatorKind>());
  ImGui::SameLine();
  filter_combo<model::DecisionState>("##decision_filter", 111.0f * scale_, kAllDecisions,
                                     decision_filter_, decision_word,
                                     model::enum_size<model::DecisionState>());
  if (!search_text_.empty() || type_filter_ || decision_filter_) {
    ImGui::SameLine();
    if (ImGui::Button("Clear")) {
      search_text_.clear();
      type_filter_.reset();
      decision_filter_.reset();
    }
  }
  if (!narrow) {
    ImGui::SameLine();
    review_buttons();
  }
}

void App::profile_bar() {
  ImGui::AlignTextToFramePadding();
  coloured_label(fmt::format("Profile: {}", review_->profile.name), colour::kSecondary);
  ImGui::SameLine();
  review_buttons();
}

void App::review_buttons() {
  ImGui::BeginDisabled(!idle());
  if (ImGui::Button("Export\u2026")) export_open_ = true;
  ImGui::SameLine();
  if (ImGui::Button("Import\u2026")) new_import();
  ImGui::EndDisabled();
  if (!review_->issues.empty()) {
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, colour::kWarning);
    if (ImGui::Button(issues_button(review_->issues.size()).c_str())) issues_open_ = true;
    ImGui::PopStyleColor();
  }
}

void App::snapshot_compare_panel() {
  const std::vector<CaseEntry> entries = case_entries(*open_case_);
  const std::string current = review_->id;
  std::string history = viewed_snapshot_ ? std::string() : current;
  baseline_id_ = default_baseline(entries, current, std::move(baseline_id_));

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("History");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(155.0f * scale_);
  const CaseEntry* shown = entry_of(entries, history);
  if (begin_text_combo("##history",
                       shown ? std::string_view(shown->label) : "Published snapshot")) {
    for (const CaseEntry& entry : entries) {
      ImGui::PushID(entry.id.c_str());
      if (text_choice(entry.label, entry.id == history)) history = entry.id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  ImGui::TextUnformatted("Baseline");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(155.0f * scale_);
  const CaseEntry* baseline = entry_of(entries, baseline_id_);
  if (begin_text_combo("##baseline",
                       baseline ? std::string_view(baseline->label) : "Choose review")) {
    for (const CaseEntry& entry : entries) {
      if (entry.id == current) continue;
      ImGui::PushID(entry.id.c_str());
      if (text_choice(entry.label, entry.id == baseline_id_)) baseline_id_ = entry.id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!idle() || baseline_id_.empty());
  if (ImGui::Button("Compare")) compare_with_baseline();
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!idle() || baseline_id_.empty() || viewed_snapshot_.has_value());
  if (ImGui::Button("Reuse decisions")) reuse_baseline_decisions();
  ImGui::EndDisabled();
  hover_text("Reuse decisions only when the profile and source evidence match exactly.");
  ImGui::SameLine();
  ImGui::BeginDisabled(!idle() || viewed_snapshot_.has_value());
  if (ImGui::Button("Publish\u2026")) publish_open_ = true;
  ImGui::EndDisabled();

  if (!history.empty() && (history != current || viewed_snapshot_)) {
    request_action(AppAction{AppAction::OpenCaseReview{std::move(history)}});
  }
}

void App::compare_with_baseline() {
  if (!open_case_ || !review_) return;
  const model::Review* baseline = case_review(*open_case_, baseline_id_);
  if (!baseline) return;
  const service::StoreContext services = store_context();
  base::Result<model::ReviewDiff> diff = service::compare_reviews(*baseline, *review_, services);
  if (!diff) {
    set_error_from(diff.error());
    return;
  }
  comparison_ = std::move(*diff);
  comparison_baseline_ = *baseline;
  compare_open_ = true;
}

void App::reuse_baseline_decisions() {
  if (viewed_snapshot_) {
    set_error(kSnapshotReuseRefused);
    return;
  }
  if (!open_case_ || !review_) return;
  const model::Review* source = case_review(*open_case_, baseline_id_);
  if (!source) return;
  // The service decides on a copy and replaces the review only when every decision applied,
  // so a refusal part-way leaves the shown review as it was.
  const service::StoreContext services = store_context();
  base::Result<model::DecisionReuseResult> reused =
      service::reuse_decisions(*source, *review_, services);
  if (!reused) {
    set_error_from(reused.error());
    return;
  }
  if (reused->applied > 0) unsaved_ = true;
  const model::Review::DecisionCounts counts = review_->decision_counts();
  index_.kept = counts.keep;
  index_.excluded = counts.exclude;
  index_.pending = counts.needs_review;
  ++change_counter_;
  if (focused_) {
    auto found = index_.positions.find(*focused_);
    if (found != index_.positions.end() && found->second < review_->indicators.size()) {
      reason_text_ = review_->indicators[found->second].decision.reason;
    }
  }
  set_notice_text(reuse_notice(*reused));
}

}  // namespace tallyport::gui
