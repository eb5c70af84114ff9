// The inspector: the focused indicator in full, its decision controls, its priority, its
// earlier sightings and its evidence; and the central area's content while no review is open.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "engine/defang.h"
#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/work_state.h"
#include "gui/workbench/table_painting.h"
#include "gui/workbench/workbench.h"
#include "gui/workbench/workbench_state.h"
#include "gui/workbench/workbench_texts.h"
#include "gui/workbench/workbench_view.h"
#include "gui/workspace.h"

namespace tallyport::gui {

namespace {

// Text pushed with wrap position 0.0 breaks at the right edge of the content region. The position
// stays on a stack, so it is popped again here; otherwise every later label in the window would
// wrap too.
void wrapped_label(std::string_view text) {
  ImGui::PushTextWrapPos(0.0f);
  plain_label(text);
  ImGui::PopTextWrapPos();
}

// Wrapped monospace text in a scroll area no higher than `limit`.
void bounded_text(const char* id, std::string_view text, ImFont* mono, float limit) {
  // The font is pushed before the text is measured, so that the measurement and the drawing inside
  // the child use the same glyph widths.
  ImGui::PushFont(mono);
  const float width = ImGui::GetContentRegionAvail().x;
  // The wrap width leaves room for a scrollbar. Without that, a text that needs the bar would wrap
  // into more lines than were measured.
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false,
                                          width - ImGui::GetStyle().ScrollbarSize);
  // Short text gets only the height it needs and long text scrolls. With a limit of 94 and a
  // spacing of 4, text 40 high gives an area of 44, and text 300 high gives 94.
  const float height = std::min(limit, size.y + ImGui::GetStyle().ItemSpacing.y);
  ImGui::BeginChild(id, ImVec2(0.0f, height), false);
  wrapped_label(text);
  ImGui::EndChild();
  ImGui::PopFont();
}

// Draws the body of one open evidence entry. `position` is the observation's index in the
// indicator's full list, not on the page, and together with the indicator's id it names the scroll
// area and the tree node.
void source_details_view(const model::Observation& observation, const std::string& indicator_id,
                         std::size_t position, const Fonts& fonts) {
  coloured_label(observation.location, colour::kSecondary);
  coloured_label("Original match", colour::kSecondary);
  // The formatted id is a temporary that lives until the end of this call, so its `c_str()` must
  // not be kept for later.
  bounded_text(fmt::format("raw_{}_{}", indicator_id, position).c_str(), observation.raw,
               fonts.mono, 110.0f);
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  coloured_label("Context", colour::kSecondary);
  ImGui::PushFont(fonts.mono);
  wrapped_label(observation.context.view());
  ImGui::PopFont();
  const std::string details = fmt::format("source_details{}{}", indicator_id, position);
  // The id and the visible label are passed separately, so every observation can show the same
  // label and still keep its own open state. `TreePop` belongs inside the branch, because a closed
  // node pushes nothing.
  if (ImGui::TreeNodeEx(details.c_str(), 0, "%s", "Source details")) {
    coloured_label("SHA-256", colour::kSecondary);
    ImGui::PushFont(fonts.mono);
    wrapped_label(observation.source_sha256.view());
    ImGui::PopFont();
    if (ImGui::Button("Copy source hash")) {
      ImGui::SetClipboardText(observation.source_sha256.str().c_str());
    }
    ImGui::TreePop();
  }
}

}  // namespace

void WorkbenchView::indicator_inspector() {
  const model::Indicator* indicator = nullptr;
  const model::EvidenceTally* tally = nullptr;
  // The focused id leads to a position, and that position is used in both the review's indicators
  // and the index's rows. Both bounds are checked because the two are separate containers.
  // `indicator` and `tally` are set together, so the null check on `indicator` below also covers
  // the later use of `*tally`.
  if (work_.review && state_.focused && !work_.index.positions.empty()) {
    auto found = work_.index.positions.find(*state_.focused);
    if (found != work_.index.positions.end() && found->second < work_.review->indicators.size() &&
        found->second < work_.index.rows.size()) {
      indicator = &work_.review->indicators[found->second];
      tally = &work_.index.rows[found->second];
    }
  }
  if (!indicator) {
    coloured_label(kSelectIndicator, colour::kSecondary);
    return;
  }
  // Decisions need a store, no running loader or analysis, and a review that is not a published
  // snapshot. The result disables the note and the three buttons but leaves them visible.
  const bool decisions_possible = work_.store.has_value() && !work_.loader_running() &&
                                  !work_.analysis_running() && !work_.viewed_snapshot;
  // Scopes every widget below to this indicator, so that state such as open tree nodes does not
  // carry over when the focus moves. It is pushed after the early return, and the `PopID` at the
  // end must stay paired with it.
  ImGui::PushID(indicator->id.data(), indicator->id.data() + indicator->id.size());

  kind_decision_line(indicator->kind, indicator->decision.state);
  // The value on screen is the defanged form, while the copy buttons below receive the stored
  // value and its kind.
  bounded_text(fmt::format("full_value{}", indicator->id).c_str(),
               engine::defang_value(indicator->value, indicator->kind), shell_.fonts.mono, 94.0f);
  copy_value_buttons(indicator->kind, indicator->value);

  section_heading(shell_.fonts, decision_heading(state_.checked.size()));
  ImGui::BeginDisabled(!decisions_possible);
  // The width of -1 stretches the field to the right edge. The height fits two lines plus the
  // padding above and below: with a line height of 13 and a padding of 3 it is 32.
  text_area_hint(
      "##reason", "Reason / analyst note", state_.reason_text,
      ImVec2(-1.0f, ImGui::GetTextLineHeight() * 2.0f + ImGui::GetStyle().FramePadding.y * 2.0f));
  struct DecisionButton {
    const char* label;
    const char* hover;
    model::DecisionState state;
  };
  constexpr DecisionButton kDecisionButtons[] = {
      {"Keep", "Keep (K)", model::DecisionState::keep},
      {"Exclude", "Exclude (E)", model::DecisionState::exclude},
      {"Pending", "Return to pending (R)", model::DecisionState::needs_review},
  };
  for (const DecisionButton& button : kDecisionButtons) {
    // The first button starts the row and the others join it. The test relies on `keep` being the
    // first table entry, so reordering the table means changing this condition too.
    if (button.state != model::DecisionState::keep) ImGui::SameLine();
    if (ImGui::Button(button.label)) workbench_.apply_decision(button.state);
    // The buttons may be disabled here, and ImGui reports no hover for a disabled item unless this
    // flag is given.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      ImGui::SetTooltip("%s", button.hover);
    }
  }
  ImGui::EndDisabled();
  if (work_.viewed_snapshot) coloured_label("Published snapshot is read-only.", colour::kSecondary);
  // This sits outside the disabled block, so checked rows can be cleared even when no decision can
  // be made. The button is drawn only while something is checked.
  if (!state_.checked.empty() && ImGui::Button("Clear checked rows")) state_.checked.clear();
  if (indicator->decision.inherited_from) {
    coloured_label("Decision reused from matching evidence.", colour::kSecondary);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", indicator->decision.inherited_from->c_str());
  }

  section_heading(shell_.fonts, "Review priority (not maliciousness)");
  // The four fixed indexes below need `priority_lines` to return at least four lines; nothing here
  // checks the size.
  const std::vector<std::string> lines = priority_lines(*tally);
  wrapped_label(lines[0]);
  wrapped_label(lines[1]);
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kSecondary);
  wrapped_label(lines[2]);
  wrapped_label(lines[3]);
  ImGui::PopStyleColor();

  section_heading(shell_.fonts, "Investigation history");
  if (ImGui::Button("Find in personal history")) workbench_.find_in_personal_history();
  // The stored answer is a pair of indicator id and text. Comparing the id keeps an answer for one
  // indicator from showing under another after the focus moves.
  if (state_.personal_history && state_.personal_history->first == indicator->id) {
    wrapped_label(state_.personal_history->second);
  }

  section_heading(shell_.fonts, flags_heading(indicator->findings.size()));
  if (indicator->findings.empty()) coloured_label("No warning matches.", colour::kSecondary);
  for (const model::Finding& finding : indicator->findings) {
    // Errors get the error colour and every other severity the warning colour. The colour is
    // popped before the list name, which has its own.
    ImGui::PushStyleColor(ImGuiCol_Text, finding.severity == model::Severity::error
                                             ? colour::kError
                                             : colour::kWarning);
    wrapped_label(finding.message);
    ImGui::PopStyleColor();
    if (finding.list) coloured_label(fmt::format("List: {}", *finding.list), colour::kSecondary);
  }

  section_heading(shell_.fonts, evidence_heading(indicator->observations.size()));
  evidence_list(*indicator);
  ImGui::PopID();
}

void WorkbenchView::evidence_list(const model::Indicator& indicator) {
  const std::size_t total = indicator.observations.size();
  const std::size_t first = evidence_page_start(total, state_.evidence_page);
  // The last page may be short: with 12 observations, a start of 10 and a page size of 10, two are
  // shown. `first` must not exceed `total`, since the unsigned subtraction would wrap to a huge
  // number.
  const std::size_t shown = std::min(kEvidencePageSize, total - first);
  if (total > kEvidencePageSize) previous_next_buttons(first, state_.evidence_page, shown, total);
  for (std::size_t i = first; i < first + shown; ++i) {
    const model::Observation& observation = indicator.observations[i];
    ImGui::PushID(static_cast<int>(i));
    // Open states are keyed by the observation's place in the full list, so they stay with it
    // across pages; the first of each page starts open.
    ImGui::SetNextItemOpen(i == first, ImGuiCond_Once);
    // The header's name is painted on one line, cut with "…" at the panel's edge.
    const bool open = ImGui::TreeNodeEx("##evidence", ImGuiTreeNodeFlags_SpanAvailWidth, "%s", "");
    // The header's rectangle and hover state are read before the body is drawn, because ImGui
    // keeps them only for the last item and the body submits items of its own.
    const std::string_view name = observation.source_name.view();
    const ImVec2 header = ImGui::GetItemRectMin();
    // Centres the line in the header: a header at 100 that is 20 high, with a line height of 14,
    // puts the text at 103.
    const float text_top =
        header.y + (ImGui::GetItemRectSize().y - ImGui::GetTextLineHeight()) * 0.5f;
    paint_one_line(ImVec2(header.x + ImGui::GetTreeNodeToLabelSpacing(), text_top),
                   ImGui::GetItemRectMax().x, name, ImGui::GetColorU32(ImGuiCol_Text));
    if (ImGui::IsItemHovered()) {
      // A string view need not end in a zero byte, so its length is passed as the precision.
      ImGui::SetTooltip("%.*s", static_cast<int>(name.size()), name.data());
    }
    if (open) {
      source_details_view(observation, indicator.id, i, shell_.fonts);
      ImGui::TreePop();
    }
    ImGui::PopID();
  }
}

// Offers the ways to get a review on screen. The heading depends on whether a case is open, and
// the buttons are disabled together while work is going on.
void WorkbenchView::empty_state() {
  ImGui::PushFont(shell_.fonts.heading);
  plain_label(work_.open_case ? "No reviews in this case" : "No review open");
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0.0f, 6.0f * shell_.scale));
  coloured_label("Import text, CSV or JSON to extract and review indicators.", colour::kSecondary);
  ImGui::Dummy(ImVec2(0.0f, 12.0f * shell_.scale));
  ImGui::BeginDisabled(!work_.idle());
  if (ImGui::Button("Import\u2026")) workspace_.new_import();
  ImGui::SameLine();
  if (ImGui::Button("Open review\u2026")) workspace_.open_review_dialog();
  // The example is offered only while no case is open.
  if (!work_.open_case) {
    ImGui::SameLine();
    if (ImGui::Button("Load example")) workspace_.load_example();
  }
  ImGui::EndDisabled();
}

}  // namespace tallyport::gui
