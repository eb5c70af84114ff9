/*
 * Draws the details of one indicator in the run review: its value, reputation report, priority,
 * decision, verification and original evidence. Clicks that need a request or another view come
 * back in IndicatorPanelRequests, while the consent ticks are written straight into the state. The
 * saved report is found through shared_report_entry, and lookup_button gates both the lookup for
 * one indicator and the one for a selection with the reason from intel_block_reason. The remaining
 * helpers turn stored states and author ids into readable text.
 */
#include "gui/team/review/indicator_panel.h"

#include <fmt/format.h>
#include <imgui.h>

#include "engine/priority.h"
#include "gui/team/intel/intel_view.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/workbench/indicator_rows.h"
#include "model/enums.h"
#include "model/review.h"

namespace tallyport::gui {
namespace {

// The notice in indicator_observations spells out this number, so change both together.
constexpr std::size_t kShownObservations = 25;

void wrapped_panel(std::string_view text, ImU32 colour = colour::kText) {
  ImGui::PushTextWrapPos(0.0f);
  coloured_label(text, colour);
  ImGui::PopTextWrapPos();
}

void lookup_running_notice() {
  constexpr std::string_view kSpinner = "|/-\\";
  // Eight steps a second over four characters make two turns a second. At 1.3 seconds the product
  // is 10.4, cut to 10, and 10 % 4 = 2 picks the dash.
  const std::size_t turn = static_cast<std::size_t>(ImGui::GetTime() * 8.0) % kSpinner.size();
  wrapped_panel(fmt::format(
      "{} A Team reputation lookup is running. This IOC may not be in its batch.", kSpinner[turn]));
}

void shared_report(const TeamState& state, const std::string& id, const std::string& value,
                   const Fonts& fonts) {
  // A saved entry is shown even while another lookup runs. The running notice appears only when
  // there is no entry for this indicator.
  const server::api::IntelIndicator* entry = shared_report_entry(state, id, value);
  if (entry == nullptr) {
    if (state.intel.job_running()) {
      lookup_running_notice();
    } else {
      wrapped_panel("No saved reputation report for this IOC.");
    }
    return;
  }
  ImGui::Separator();
  bold_text(fonts, "Shared reputation report");
  // job() needs no null check here, because shared_report_entry returns an entry only from an
  // existing job.
  if (state.intel.job()->stale) {
    wrapped_panel("This report predates the current investigation revision.", colour::kWarning);
  }
  wrapped_panel(entry->caution);
  // A report without signals is still a report, so it gets its own text, which keeps the absence
  // of signals from being read as a verdict.
  if (entry->signals.empty()) {
    wrapped_panel("No applicable provider signals. This does not establish safety.");
    return;
  }
  for (const server::api::IntelSignal& signal : entry->signals) {
    wrapped_panel(fmt::format("{}: {}", signal.provider, signal.status));
    wrapped_panel(signal.description);
  }
}

// Only for an indicator that is complete: its evidence is all there to count.
void priority_lines(const std::optional<model::Indicator>& complete) {
  if (!complete) return;
  const model::PriorityRules rules{1, 3, 4, 4, 3, 8};
  // The points come from the indicator's own evidence and these rules. The reputation report is
  // not an input, so a lookup does not change them.
  const model::EvidenceTally tally = engine::tally_indicator_evidence(*complete, rules);
  wrapped_panel(fmt::format("Review priority: {} ({} points; not maliciousness)",
                            priority_word(tally.level), tally.score));
  wrapped_panel(fmt::format("+{} repetition; +{} distinct content", tally.repeat_points,
                            tally.source_points));
}

// Draws the observations in stored order up to the limit. With 40 of them, 25 are drawn and the
// notice follows; with exactly 25 there is no notice.
void indicator_observations(const std::vector<server::api::ReviewObservation>& observations,
                            const Fonts& fonts) {
  const std::size_t shown = std::min(observations.size(), kShownObservations);
  for (std::size_t i = 0; i < shown; ++i) {
    const server::api::ReviewObservation& observation = observations[i];
    ImGui::PushFont(fonts.strong);
    wrapped_panel(fmt::format("{} · {}", observation.source_name, observation.location));
    ImGui::PopFont();
    ImGui::PushFont(fonts.mono);
    wrapped_panel(observation.context);
    ImGui::PopFont();
  }
  if (observations.size() > kShownObservations) {
    wrapped_panel(
        "Showing the first 25 observations. The complete evidence is preserved in the review and "
        "release bundle.");
  }
}

// The block is both the switch and the explanation: when it holds a text, the button is disabled
// and the text becomes its tooltip. The result is true only for a press without a block.
bool lookup_button(const char* label, const std::optional<std::string>& block) {
  ImGui::BeginDisabled(block.has_value());
  const bool pressed = ImGui::Button(label);
  ImGui::EndDisabled();
  if (block && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    // The reason is passed through "%s" so that a percent sign in it is not read as a format.
    ImGui::SetTooltip("%s", std::string(*block).c_str());
  }
  return pressed && !block;
}

}  // namespace

// Both id and value must match, so a report made for another value under the same id is not shown.
// The result is null without a job, a report or a match. Otherwise it points into the job held by
// the state, so use it at once and do not keep it after that job may have been replaced.
const server::api::IntelIndicator* shared_report_entry(const TeamState& state,
                                                       const std::string& id,
                                                       const std::string& value) {
  const server::api::EnrichmentJob* job = state.intel.job();
  if (job == nullptr || !job->report) return nullptr;
  for (const server::api::IntelIndicator& report : job->report->indicators) {
    if (report.indicator_id == id && report.value == value) return &report;
  }
  return nullptr;
}

std::string decision_state_label(std::string_view state) {
  const auto known = model::from_text<model::DecisionState>(state);
  // A state this client does not know is shown as received instead of being hidden.
  if (!known) return std::string(state);
  switch (*known) {
    case model::DecisionState::keep:
      return "Keep";
    case model::DecisionState::exclude:
      return "Exclude";
    case model::DecisionState::needs_review:
      return "Pending";
  }
  // Reached only if the enum holds a value that no case above handles.
  return std::string(state);
}

// A name from the member list wins, even for the member's own decisions. "You" is used only when
// the own id has no name in the list, and any other author without a name is shown by id.
std::string author_name(const TeamState& state, const std::string& author_id,
                        const std::string& own_user_id) {
  for (const server::api::TeamMember& user : state.members.users()) {
    if (user.id != author_id) continue;
    if (!user.name.empty()) return user.name;
    // The member was found but has no name, so searching further is pointless and the fallbacks
    // below apply.
    break;
  }
  if (author_id == own_user_id) return "You";
  return author_id;
}

IndicatorPanelRequests indicator_reputation_panel(TeamState& state, std::size_t position,
                                                  const std::string& own_user_id, bool idle,
                                                  const Fonts& fonts) {
  IndicatorPanelRequests requests;
  const server::api::WorkflowRunReview& review = state.workflow.run_review;
  // Guards the indexing below. A position beyond the list, for instance after the list became
  // shorter, draws nothing and returns empty requests.
  if (position >= review.indicators.size()) return requests;
  const server::api::ReviewIndicator& indicator = review.indicators[position];
  const std::string& id = indicator.id;
  const std::string& value = indicator.value;
  // The monospace face has no bold cut; the value stands out in the brightest text colour.
  ImGui::PushFont(fonts.mono);
  wrapped_panel(value, IM_COL32(255, 255, 255, 255));
  ImGui::PopFont();

  // The pair holds the value first and the id second. Both are strings, so a swap would compile
  // unnoticed.
  if (ImGui::Button("Show relationships")) requests.relationships = std::make_pair(value, id);
  ImGui::SameLine();
  // Starting a discussion has to wait until the client is idle; showing relationships does not.
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button("Discuss this IOC") && idle) requests.discussion = id;
  ImGui::EndDisabled();

  // Drawn before the button, so that intel_block_reason sees a tick made in this frame. The 1
  // passed to it is the number of indicators to look up.
  ImGui::Checkbox("Authorize sharing this IOC with external reputation providers",
                  &state.intel.consent_indicator);
  if (lookup_button("Run intel report on this IOC",
                    intel_block_reason(state, 1, idle, state.intel.consent_indicator))) {
    requests.lookup = id;
  }
  if (state.intel.providers().empty()) {
    wrapped_panel("Configure reputation provider API keys on the Team server to enable lookups.",
                  colour::kWarning);
  }
  shared_report(state, id, value, fonts);
  priority_lines(review.complete_indicator(position));

  wrapped_panel(fmt::format(
      "{} · {}", decision_state_label(indicator.state.value_or(std::string())), indicator.reason));
  if (!indicator.author.empty()) {
    wrapped_panel(fmt::format("Reviewed by {}", author_name(state, indicator.author, own_user_id)));
  }
  // Approval, prior decision and validity are looked up by the same position as the indicator.
  // Each gives a null pointer when there is none, and its line is then left out.
  if (const server::api::ReviewApproval* approval = review.approval(position)) {
    wrapped_panel(fmt::format("Independently verified by {} · {}", approval->verifier_name,
                              approval->approved_at));
  }
  if (const server::api::ReviewDecisionText* prior = review.prior(position)) {
    wrapped_panel(fmt::format("Previous decision: {} · {}",
                              decision_state_label(prior->state.value_or(std::string())),
                              prior->reason));
  }
  if (const std::string* valid_until = review.valid_until(position)) {
    wrapped_panel(fmt::format("Valid until {}", *valid_until));
  }
  for (const server::api::ReviewFinding& finding : indicator.findings) {
    wrapped_panel(fmt::format("{}: {}", finding.code, finding.message), colour::kWarning);
  }
  const std::vector<server::api::ReviewObservation>& observations = indicator.observations;
  // ImGui takes the id from the part after "###" only. The count in the visible text can therefore
  // change without the header losing its open or closed state.
  const std::string heading =
      fmt::format("Original evidence ({})###original_evidence", observations.size());
  if (ImGui::CollapsingHeader(heading.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
    indicator_observations(observations, fonts);
  }
  return requests;
}

// Uses a consent of its own, so a tick given for the single indicator does not authorize sending a
// selection. The count goes into the block reason, and the caller starts the lookup when the
// result is true.
bool intel_selection_row(TeamState& state, std::size_t count, bool idle) {
  ImGui::Checkbox("Authorize sending selected IOCs to external reputation providers",
                  &state.intel.consent_selected);
  ImGui::SameLine();
  return lookup_button("Run intel on selected IOCs",
                       intel_block_reason(state, count, idle, state.intel.consent_selected));
}

}  // namespace tallyport::gui
