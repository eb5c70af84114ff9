/*
 * Draws the Intelligence section and carries out what the member pressed in it. intel_report_view
 * collects presses in an IntelInput, and apply_intel_input then starts a lookup, asks for the
 * stored report again or opens a source page. The ids to submit are the selection made in
 * Investigations or, without one, those of the first indicators in the review. intel_block_reason
 * is asked twice, once to disable the button and again in start_intel_report before anything is
 * sent. A started lookup spends both consent ticks.
 */
#include "gui/team/intel/intel_view.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "base/range_text.h"
#include "gui/focus/keyboard_focus.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {

using base::json::Value;

namespace {

void wrapped_intel(std::string_view text, std::optional<ImU32> colour = std::nullopt) {
  // The colour is popped under the same condition as it is pushed, which keeps ImGui's style stack
  // balanced. The text is drawn unformatted, so percent signs in provider texts stay literal.
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  ImGui::PushTextWrapPos(0.0F);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  if (colour) ImGui::PopStyleColor();
}

// How many ids the member chose in Investigations: the checked ones, else the selected one.
std::size_t selection_size(const TeamState& state) {
  if (!state.review.checked_ids.empty()) return state.review.checked_ids.size();
  return state.review.focused_id.empty() ? 0 : 1;
}

// The ids the member chose in Investigations, when there are few enough to be looked up: a
// larger selection is only counted, not copied every frame.
std::vector<std::string> selection_of(const TeamState& state) {
  // The empty list means too many as well as none, so callers must take the number from
  // selection_size.
  if (selection_size(state) > kIntelMaxIndicators) return {};
  if (!state.review.checked_ids.empty()) {
    return std::vector<std::string>(state.review.checked_ids.begin(),
                                    state.review.checked_ids.end());
  }
  if (!state.review.focused_id.empty()) return {state.review.focused_id};
  return {};
}

void signals_of(const server::api::IntelIndicator& indicator, IntelInput& input) {
  wrapped_intel(indicator.caution);
  const std::vector<server::api::IntelSignal>& signals = indicator.signals;
  if (signals.empty()) {
    wrapped_intel("No applicable provider signals were returned.");
    return;
  }
  for (std::size_t i = 0; i < signals.size(); ++i) {
    const server::api::IntelSignal& signal = signals[i];
    // Every signal's link has the same label; the index keeps their ImGui identities apart.
    ImGui::PushID(static_cast<int>(i));
    wrapped_intel(fmt::format("{} — {}", signal.provider, signal.status));
    wrapped_intel(signal.description);
    // A source address that is not https gets no link, while the signal's status and description
    // are still shown.
    if (intel_source_link(signal.source_url)) {
      ImGui::PushStyleColor(ImGuiCol_Text, colour::rgb(126, 166, 216));
      if (ImGui::Selectable("Open provider source")) input.open_source = signal.source_url;
      ImGui::PopStyleColor();
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", signal.source_url.c_str());
    }
    ImGui::PopID();
  }
}

// Shows the job's status first, then its error and its report if there are any, so a job without a
// report still tells who requested it and when.
void report_of(const server::api::EnrichmentJob& job, IntelInput& input) {
  ImGui::Separator();
  wrapped_intel(fmt::format("Status: {} · Requested by {} · {}", job.status, job.actor_name,
                            job.requested_at));
  if (job.stale) {
    wrapped_intel(
        "The investigation has changed since this lookup. Recheck the affected indicators before "
        "relying on these results.",
        colour::kWarning);
  }
  if (job.error) wrapped_intel(*job.error, colour::kError);
  if (!job.report) return;
  const std::vector<server::api::IntelIndicator>& indicators = job.report->indicators;
  const std::uint64_t lookup_count =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, job.report->lookups));
  wrapped_intel(fmt::format("{} indicators checked · {} provider lookups · {}", indicators.size(),
                            lookup_count, job.report->checked_at));
  // The indicators are one stop of Tab, a list the keys move through; Tab from one goes through
  // its opened evidence links.
  TabGroup rows_stop("##intel_rows", indicators.size());
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    const server::api::IntelIndicator& indicator = indicators[i];
    const std::string& id = indicator.indicator_id;
    // Tells the Tab group which row the widgets that follow belong to, so it has to come before
    // the header is drawn.
    rows_stop.row(i);
    ImGui::PushID(id.data(), id.data() + id.size());
    // The index is added to the id so that rows with equal ids still have separate open states.
    ImGui::PushID(static_cast<int>(i));
    const std::string title =
        fmt::format("{} · {}###intel_indicator", indicator.kind, indicator.value);
    if (ImGui::CollapsingHeader(title.c_str())) {
      ImGui::Indent();
      signals_of(indicator, input);
      ImGui::Unindent();
    }
    ImGui::PopID();
    ImGui::PopID();
  }
}

}  // namespace

std::optional<std::string> intel_block_reason(const TeamState& state, std::size_t count, bool idle,
                                              bool consent) {
  // The order of the checks decides which reason the member reads: a missing snapshot comes before
  // the role, and consent is asked for only once nothing else stands in the way.
  if (!state.workflow.detail.run_given)
    return "Import a workflow snapshot before running an intel report.";
  if (!identity_user(state).role_at_least(server::api::TeamRole::reviewer)) {
    return "Only Reviewers, Publishers, and Administrators can request intel lookups.";
  }
  if (!idle) return "Wait for the current Team operation to finish.";
  if (state.workflow.revision_conflict || state.workflow.detail.stale()) {
    return "Reload or re-prepare the investigation before running intel.";
  }
  if (state.intel.providers().empty()) {
    return "Configure TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or "
           "TALLYPORT_URLHAUS_AUTH_KEY on the Team server and restart it.";
  }
  if (state.intel.job_running())
    return "An intel lookup is already running for this investigation.";
  // 1 and 100 pass; 0 and 101 are refused with the range in the text.
  if (count == 0 || count > kIntelMaxIndicators) {
    return base::out_of_range_text("The number of selected current IOCs", 1, kIntelMaxIndicators);
  }
  if (!consent) return "Authorize external submission before running the lookup.";
  return std::nullopt;
}

void start_intel_report(TeamState& state, const std::vector<std::string>& ids, bool idle,
                        bool consent) {
  // Checked again with the ids that would really be sent. A refusal leaves the consent ticks as
  // they were.
  if (auto reason = intel_block_reason(state, ids.size(), idle, consent)) {
    state.status_text = *reason;
    return;
  }
  // Both ticks are cleared before the answer is known, so every further lookup needs a new
  // authorization, even after a failed request.
  state.intel.consent_selected = false;
  state.intel.consent_indicator = false;
  server::api::StartEnrichment body;
  // The revision of the loaded investigation goes with the ids, so the request says which state of
  // it the member was looking at.
  body.expected_revision = state.workflow.detail.revision_or_zero();
  body.ids = ids;
  body.consent = true;
  team_request(state, StartIntel{state.workflow.id, std::move(body)});
}

std::vector<std::string> collect_intel_ids(
    const std::vector<server::api::ReviewIndicator>& indicators, std::size_t count) {
  std::vector<std::string> ids;
  // `count` limits the indicators looked at, not the ids gathered: with a count of 3 and no id on
  // the second indicator, two ids come back.
  for (std::size_t i = 0; i < indicators.size() && i < count; ++i) {
    if (indicators[i].has_id) ids.push_back(indicators[i].id);
  }
  return ids;
}

bool intel_source_link(std::string_view source_url) { return source_url.starts_with("https://"); }

// Draws the section from top to bottom and returns the presses of this frame. Apart from the
// slider's number and the consent tick it leaves `state` alone.
IntelInput intel_report_view(TeamState& state, const Fonts& fonts, bool idle) {
  IntelInput input;
  section_heading(fonts, "Shared reputation intelligence");
  wrapped_intel(
      "Check indicators in this investigation against the team server's configured VirusTotal, "
      "AbuseIPDB, and URLhaus providers. Results are advisory and visible to other team members; "
      "they never change decisions or publish feeds.");
  if (!state.workflow.detail.run_given) {
    wrapped_intel("Import a workflow snapshot before enriching indicators.");
    return input;
  }
  const std::vector<std::string>& providers = state.intel.providers();
  if (!providers.empty()) {
    wrapped_intel(fmt::format("Configured on server: {}", fmt::join(providers, ", ")));
  } else {
    wrapped_intel(
        "No reputation provider keys are configured on the team server. Set TALLYPORT_VT_API_KEY, "
        "TALLYPORT_ABUSEIPDB_API_KEY, or TALLYPORT_URLHAUS_AUTH_KEY in its environment and "
        "restart it.",
        colour::kWarning);
  }
  // The number and the list are kept apart because the list is empty for a selection over the
  // limit.
  const std::size_t selected = selection_size(state);
  std::vector<std::string> ids = selection_of(state);
  if (selected > 0) {
    wrapped_intel(fmt::format(
        "{} indicator(s) selected in Investigations. Only that selection will be submitted.",
        selected));
    if (selected > kIntelMaxIndicators) {
      wrapped_intel("Select at most 100 indicators at a time.", colour::kWarning);
    }
  } else {
    wrapped_intel(
        "Nothing selected in Investigations. You can check the first N current indicators below, "
        "or select specific ones in Investigations.");
    // The slider needs an int within its own range, so a stored 0 is shown as 1 and 250 as 100.
    // The stored number changes only when the member moves the slider.
    int count = static_cast<int>(std::clamp<std::uint64_t>(state.intel.lookup_count, 1, 100));
    if (ImGui::SliderInt("First indicators", &count, 1, 100)) {
      state.intel.lookup_count = static_cast<std::uint64_t>(count);
    }
  }
  ImGui::Checkbox(
      "I authorize sharing these public indicators with the external reputation "
      "providers",
      &state.intel.consent_selected);
  // Done after the slider, so a number changed in this frame already counts.
  if (selected == 0) {
    ids = collect_intel_ids(state.workflow.run_review.indicators,
                            static_cast<std::size_t>(state.intel.lookup_count));
  }
  // A real selection is judged by its full size: 150 checked ids give an empty list but a count of
  // 150, which is refused, so the button cannot submit that empty list.
  const std::optional<std::string> reason = intel_block_reason(
      state, selected > 0 ? selected : ids.size(), idle, state.intel.consent_selected);
  ImGui::BeginDisabled(reason.has_value());
  // The ids are copied into the input at the press, so what is submitted is what was offered in
  // this frame.
  if (ImGui::Button("Run intel report")) input.run = ids;
  ImGui::EndDisabled();
  if (reason && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", reason->c_str());
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button("Refresh shared results")) input.refresh = true;
  ImGui::EndDisabled();
  if (state.intel.job_running()) {
    spinner_label(
        "Provider lookups in progress on the team server. Updates refresh automatically.");
  }
  const server::api::EnrichmentJob* job = state.intel.job();
  // The tick, the buttons and the hint are drawn even without a job, since the first lookup is
  // started from them.
  if (job == nullptr) {
    wrapped_intel(
        "No intel report yet. Select an IOC in Investigations, authorize external lookup, then "
        "run its report here or directly from the IOC.");
    return input;
  }
  report_of(*job, input);
  return input;
}

void apply_intel_input(
    TeamState& state, const IntelInput& input, bool idle,
    const std::function<std::optional<std::string>(const std::string&)>& open_in_browser) {
  // The consent is passed by value, so clearing the ticks inside start_intel_report does not
  // affect the check made there.
  if (input.run) start_intel_report(state, *input.run, idle, state.intel.consent_selected);
  if (input.refresh) request_intel(state);
  // Without a browser function the press is dropped silently; a failure to open the page becomes
  // the status text.
  if (input.open_source && open_in_browser) {
    if (auto failure = open_in_browser(*input.open_source)) state.status_text = *failure;
  }
}

}  // namespace tallyport::gui
