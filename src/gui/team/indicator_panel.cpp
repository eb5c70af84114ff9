/*
 * Draws the details of one indicator and hands button presses back to the caller as requests
 * (relationships, discussion, lookup) instead of acting on them. The indicator, its decision and
 * its evidence are read from JSON, while the reputation report comes from the typed job in
 * `state.intel`. The consent ticks are the only state written here. Each lookup button is drawn
 * after its tick and takes its refusal from intel_block_reason, so a tick takes effect in the same
 * frame.
 */
#include "gui/team/indicator_panel.h"

#include <fmt/format.h>
#include <imgui.h>

#include "engine/priority.h"
#include "gui/team/intel_view.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/workbench/indicator_rows.h"
#include "model/enums.h"
#include "model/json_codec.h"
#include "model/review.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

// The notice in indicator_observations spells this number out in its text, so the two must change
// together.
constexpr std::size_t kShownObservations = 25;

void wrapped_panel(std::string_view text, ImU32 colour = colour::kText) {
  // A wrap position of 0 wraps at the right edge of the window or column. The push must be matched
  // by the pop, or later widgets would wrap too.
  ImGui::PushTextWrapPos(0.0f);
  coloured_label(text, colour);
  ImGui::PopTextWrapPos();
}

const Value::Array* array_of(const Value* value) {
  // A missing member and one of another type both become null, so callers need a single check.
  return value != nullptr && value->is_array() ? &value->as_array() : nullptr;
}

void lookup_running_notice() {
  constexpr std::string_view kSpinner = "|/-\\";
  // Eight steps a second over four characters, so a full turn takes half a second: at 1.3 s, 10.4
  // is cut to 10, and 10 % 4 = 2 picks '-'.
  const std::size_t turn = static_cast<std::size_t>(ImGui::GetTime() * 8.0) % kSpinner.size();
  wrapped_panel(fmt::format(
      "{} A Team reputation lookup is running. This IOC may not be in its batch.", kSpinner[turn]));
}

void shared_report(const TeamState& state, const std::string& id, const std::string& value,
                   const Fonts& fonts) {
  const server::api::IntelIndicator* entry = shared_report_entry(state, id, value);
  if (entry == nullptr) {
    // Without an entry, a running job still leaves open whether this indicator is part of it, so
    // the notice makes no promise.
    if (state.intel.job_running()) {
      lookup_running_notice();
    } else {
      wrapped_panel("No saved reputation report for this IOC.");
    }
    return;
  }
  ImGui::Separator();
  bold_text(fonts, "Shared reputation report");
  // job() cannot be null here, because shared_report_entry finds an entry only through a job with
  // a report.
  if (state.intel.job()->stale) {
    wrapped_panel("This report predates the current investigation revision.", colour::kWarning);
  }
  wrapped_panel(entry->caution);
  if (entry->signals.empty()) {
    wrapped_panel("No applicable provider signals. This does not establish safety.");
    return;
  }
  for (const server::api::IntelSignal& signal : entry->signals) {
    wrapped_panel(fmt::format("{}: {}", signal.provider, signal.status));
    wrapped_panel(signal.description);
  }
}

void priority_lines(const Value& indicator) {
  model::Indicator record;
  // read_value consumes its argument and the caller's indicator is const, so a copy is decoded. An
  // indicator that does not decode gets no priority lines at all.
  Value copy = indicator;
  if (!model::JsonCodec<model::Indicator>::read_value(std::move(copy), record)) return;
  const model::PriorityRules rules{1, 3, 4, 4, 3, 8};
  const model::EvidenceTally tally = engine::tally_indicator_evidence(record, rules);
  wrapped_panel(fmt::format("Review priority: {} ({} points; not maliciousness)",
                            priority_word(tally.level), tally.score));
  wrapped_panel(fmt::format("+{} repetition; +{} distinct content", tally.repeat_points,
                            tally.source_points));
}

void indicator_observations(const Value& indicator, const Fonts& fonts) {
  const Value::Array* observations = array_of(json_member(indicator, "observations"));
  if (observations == nullptr) return;
  // With 40 observations 25 are drawn and the notice follows; with exactly 25 there is no notice.
  const std::size_t shown = std::min(observations->size(), kShownObservations);
  for (std::size_t i = 0; i < shown; ++i) {
    const Value& observation = (*observations)[i];
    ImGui::PushFont(fonts.strong);
    wrapped_panel(fmt::format("{} · {}", json_text(observation, "source_name"),
                              json_text(observation, "location")));
    ImGui::PopFont();
    ImGui::PushFont(fonts.mono);
    wrapped_panel(json_text(observation, "context"));
    ImGui::PopFont();
  }
  if (observations->size() > kShownObservations) {
    wrapped_panel(
        "Showing the first 25 observations. The complete evidence is preserved in the review and "
        "release bundle.");
  }
}

bool lookup_button(const char* label, const std::optional<std::string>& block) {
  ImGui::BeginDisabled(block.has_value());
  const bool pressed = ImGui::Button(label);
  ImGui::EndDisabled();
  // A disabled item does not count as hovered unless the flag asks for it, and the tooltip is
  // needed precisely when the button is disabled. The test refers to the last item drawn, so no
  // other widget may come between it and the button.
  if (block && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    // The text goes through "%s" so that a percent sign in a reason is not taken as a format.
    ImGui::SetTooltip("%s", std::string(*block).c_str());
  }
  return pressed && !block;
}

}  // namespace

const server::api::IntelIndicator* shared_report_entry(const TeamState& state,
                                                       const std::string& id,
                                                       const std::string& value) {
  // The pointer returned points into the report held by `state.intel` and must not be kept once
  // that report is replaced.
  const server::api::EnrichmentJob* job = state.intel.job();
  if (job == nullptr || !job->report) return nullptr;
  for (const server::api::IntelIndicator& report : job->report->indicators) {
    // Both must match: a report made for the same id with a different value is not shown as this
    // indicator's.
    if (report.indicator_id == id && report.value == value) return &report;
  }
  return nullptr;
}

std::string decision_state_label(std::string_view state) {
  const auto known = model::from_text<model::DecisionState>(state);
  // A state text the model does not know is shown as it came, so it stays visible to the member.
  if (!known) return std::string(state);
  switch (*known) {
    case model::DecisionState::keep:
      return "Keep";
    case model::DecisionState::exclude:
      return "Exclude";
    case model::DecisionState::needs_review:
      return "Pending";
  }
  return std::string(state);
}

std::string author_name(const TeamState& state, const std::string& author_id,
                        const std::string& own_user_id) {
  // The name in the member list wins, even for the member's own id; "You" appears only when that
  // list gives no name, and the bare id is the last resort.
  for (const server::api::TeamMember& user : state.members.users()) {
    if (user.id != author_id) continue;
    if (!user.name.empty()) return user.name;
    // The id was found but has no name, so the search ends and the fallbacks below decide.
    break;
  }
  if (author_id == own_user_id) return "You";
  return author_id;
}

IndicatorPanelRequests indicator_reputation_panel(TeamState& state, const Value& indicator,
                                                  const std::string& own_user_id, bool idle,
                                                  const Fonts& fonts) {
  IndicatorPanelRequests requests;
  const std::string id = json_text(indicator, "id");
  const std::string value = json_text(indicator, "value");
  // The monospace face has no bold cut; the value stands out in the brightest text colour.
  ImGui::PushFont(fonts.mono);
  wrapped_panel(value, IM_COL32(255, 255, 255, 255));
  ImGui::PopFont();

  if (ImGui::Button("Show relationships")) requests.relationships = std::make_pair(value, id);
  ImGui::SameLine();
  ImGui::BeginDisabled(!idle);
  // `idle` guards the request as well as the look of the button, so no discussion is requested
  // during a Team operation.
  if (ImGui::Button("Discuss this IOC") && idle) requests.discussion = id;
  ImGui::EndDisabled();

  ImGui::Checkbox("Authorize sharing this IOC with external reputation providers",
                  &state.intel.consent_indicator);
  // A count of 1 always fits the limit, so a refusal here comes from the role, the workflow, the
  // server's providers, a running job or the missing tick.
  if (lookup_button("Run intel report on this IOC",
                    intel_block_reason(state, 1, idle, state.intel.consent_indicator))) {
    requests.lookup = id;
  }
  if (state.intel.providers().empty()) {
    wrapped_panel("Configure reputation provider API keys on the Team server to enable lookups.",
                  colour::kWarning);
  }
  shared_report(state, id, value, fonts);
  priority_lines(indicator);

  const Value* decision = json_member(indicator, "decision");
  // Static, so that `decided` can refer to a value that outlives the frame when the indicator has
  // no decision.
  static const Value kNone;
  const Value& decided = decision != nullptr ? *decision : kNone;
  wrapped_panel(fmt::format("{} · {}", decision_state_label(json_text(decided, "state")),
                            json_text(decided, "reason")));
  // Maps an indicator's id to the id of the member who decided it; author_name turns that into a
  // readable name.
  const Value* actors = json_member(state.workflow.detail_json, "decision_actors");
  const std::string author = actors != nullptr ? json_text(*actors, id) : std::string();
  if (!author.empty()) {
    wrapped_panel(fmt::format("Reviewed by {}", author_name(state, author, own_user_id)));
  }
  const Value* approvals = json_member(state.workflow.detail_json, "decision_approvals");
  // An explicit null under the id counts as no approval, just like a missing entry.
  if (const Value* approval = approvals != nullptr ? json_member(*approvals, id) : nullptr;
      approval != nullptr && !approval->is_null()) {
    wrapped_panel(fmt::format("Independently verified by {} · {}",
                              json_text(*approval, "verifier_name"),
                              json_text(*approval, "approved_at")));
  }
  if (const Value* prior = json_path(state.workflow.detail_json, {"run", "prior_decisions"})) {
    if (const Value* entry = json_member(*prior, id)) {
      wrapped_panel(fmt::format("Previous decision: {} · {}",
                                decision_state_label(json_text(*entry, "state")),
                                json_text(*entry, "reason")));
    }
  }
  if (const Value* lifecycle = json_path(state.workflow.detail_json, {"run", "lifecycle"})) {
    if (const Value* entry = json_member(*lifecycle, id); entry != nullptr && entry->is_object()) {
      wrapped_panel(fmt::format("Valid until {}", json_text(*entry, "valid_until")));
    }
  }
  if (const Value::Array* findings = array_of(json_member(indicator, "findings"))) {
    for (const Value& finding : *findings) {
      wrapped_panel(
          fmt::format("{}: {}", json_text(finding, "code"), json_text(finding, "message")),
          colour::kWarning);
    }
  }
  const Value::Array* observations = array_of(json_member(indicator, "observations"));
  // ImGui takes the header's identity only from "###" on, so it stays open or closed as the member
  // left it when the count changes, say from 3 to 4.
  const std::string heading = fmt::format("Original evidence ({})###original_evidence",
                                          observations != nullptr ? observations->size() : 0);
  if (ImGui::CollapsingHeader(heading.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
    indicator_observations(indicator, fonts);
  }
  return requests;
}

// Returns true only in the frame the button is pressed with nothing blocking; the caller then
// starts the lookup. The tick is the same field the Intelligence section shows, so setting it in
// one place sets it in both.
bool intel_selection_row(TeamState& state, std::size_t count, bool idle) {
  ImGui::Checkbox("Authorize sending selected IOCs to external reputation providers",
                  &state.intel.consent_selected);
  ImGui::SameLine();
  return lookup_button("Run intel on selected IOCs",
                       intel_block_reason(state, count, idle, state.intel.consent_selected));
}

}  // namespace tallyport::gui
