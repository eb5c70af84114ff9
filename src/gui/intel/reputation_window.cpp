// The reputation window: consented lookups of the current review's indicators, their advisory
// signals, the saved report and the evidence-cited brief.

#include "gui/intel/reputation_window.h"

#include <fmt/format.h>
#include <imgui.h>

#include <thread>

#include "export/analyst_brief.h"
#include "gui/focus/keyboard_focus.h"
#include "gui/frame.h"
#include "gui/intel/reputation_state.h"
#include "gui/intel/reputation_worker.h"
#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/work_state.h"
#include "service/document_files.h"

namespace tallyport::gui {

// Takes at most one message per call and does nothing when no run is under way. A run ends in one
// of three ways: a report, the worker's own failure text, or a sender dropped without a message.
void ReputationWindow::poll(Frame& frame) {
  ReputationState& state = state_;
  if (!state.receiver) return;
  auto received = state.receiver->try_receive();
  if (std::holds_alternative<Pending>(received)) {
    // Asks for another frame in 200 ms, so the channel is looked at again and the spinner moves
    // even when the analyst does nothing.
    frame.request_repaint_after(std::chrono::milliseconds(200));
    return;
  }
  // Either remaining outcome ends the run, and an empty receiver is what enables the button again.
  // The message is already held in the local variable, so dropping the channel here does not lose
  // it.
  state.receiver.reset();
  if (std::holds_alternative<Disconnected>(received)) {
    state.error_text = std::string(kReputationWorkerStopped);
    return;
  }
  ReputationMessage message = std::move(std::get<ReputationMessage>(received));
  if (auto* report = std::get_if<model::ReputationReport>(&message)) {
    state.report = std::move(*report);
    state.error_text.reset();
  } else {
    // The button dropped the previous report when this run began, so the failure does not appear
    // beside older results.
    state.error_text = std::move(std::get<std::string>(message));
  }
}

// An empty return means success. The menu bar calls this too, so the failure is returned for the
// caller to show and is not written to the window's own error text.
std::optional<std::string> ReputationWindow::copy_agent_brief() {
  if (!work_.review) return std::string("Open or import a review first.");
  const model::ReputationReport* report = nullptr;
  // A report stays in the state when another review is opened. One whose review id differs is left
  // out, and the brief is then rendered with a null report.
  if (state_.report && state_.report->review_id == work_.review->id) {
    report = &*state_.report;
  }
  base::Result<std::string> brief =
      export_::render_agent_brief(*work_.review, report, true, &shell_.validation->executor());
  if (!brief) return brief.error().message();
  ImGui::SetClipboardText(brief->c_str());
  return std::nullopt;
}

void ReputationWindow::check_reputation_panel() {
  ReputationState& state = state_;
  // Read once, before the button can start a run: the spinner therefore first shows on the frame
  // after the click.
  const bool running = state.receiver.has_value();
  ImGui::BeginDisabled(!state.consent || running);
  if (ImGui::Button("Check reputation") && work_.review) {
    // Each run gets a channel of its own, so a message can only belong to the run whose receiver
    // is held.
    auto [sender, receiver] = ReputationChannel::make(shell_.waker);
    state.receiver.emplace(std::move(receiver));
    state.error_text.reset();
    state.report.reset();
    try {
      // The thread owns copies of the review, the limit and the settings, so later changes in the
      // interface do not reach a run under way. The lambda is mutable because it moves those
      // copies on to the worker.
      shell_.threads->spawn([review = *work_.review, max = state.max_lookups, settings = lookups_,
                             sender = std::move(sender)]() mutable {
        reputation_worker(std::move(review), max, std::move(settings), std::move(sender));
      });
    } catch (const std::system_error&) {
      // The dropped sender shows as a stopped worker on the next frame.
    }
  }
  ImGui::EndDisabled();
  if (running) {
    ImGui::SameLine();
    constexpr std::string_view kSpinner = "|/-\\";
    // Eight steps a second over four characters, two turns a second: at 1.3 s the product 10.4
    // truncates to 10, and 10 % 4 = 2 picks the dash.
    const std::size_t turn = static_cast<std::size_t>(ImGui::GetTime() * 8.0) % kSpinner.size();
    coloured_label(fmt::format("{} Checking providers…", kSpinner[turn]), colour::kSecondary);
  }
  ImGui::SameLine();
  if (ImGui::Button("Copy evidence-cited agent brief")) {
    if (std::optional<std::string> failure = copy_agent_brief()) state.error_text = *failure;
  }
  if (state.report) {
    ImGui::SameLine();
    if (ImGui::Button("Save reputation JSON…")) {
      auto chosen =
          shell_.file_dialogs->save_file("tallyport-reputation.json", FileFilter{"JSON", "json"});
      // There are two layers to test: the outer one is empty when no file chooser could be used,
      // the inner one when no file was chosen, in which case nothing is written and nothing is
      // reported.
      if (!chosen) {
        shell_.status.set_notice(kNoFileChooser);
      } else if (*chosen) {
        if (base::Status written =
                service::write_reputation_report_document(**chosen, *state.report);
            !written) {
          state.error_text = written.error().message();
        }
      }
    }
  }
}

void ReputationWindow::draw() {
  ReputationState& state = state_;
  if (!state.window_open) return;
  // 730 points wide; the height follows the content as results arrive.
  ImGui::SetNextWindowSize(ImVec2(730.0f * shell_.scale, 0.0f), ImGuiCond_Always);
  // ImGui requires End for every Begin, even one that returns false, so each early return below
  // calls it first.
  if (!ImGui::Begin("Tallyport · Evidence-linked intelligence", &state.window_open,
                    ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::End();
    return;
  }
  if (!work_.review) {
    ImGui::TextUnformatted("Open or import a review first.");
    ImGui::End();
    return;
  }
  ImGui::TextWrapped("%s",
                     "Optional external lookups via user-supplied API keys. Results are advisory; "
                     "they never modify decisions or approve publications.");
  ImGui::PushFont(shell_.fonts.small);
  ImGui::TextWrapped("%s",
                     "Set TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY or "
                     "TALLYPORT_URLHAUS_AUTH_KEY before starting Tallyport.");
  ImGui::PopFont();
  // The slider works on an int. AlwaysClamp holds typed values to 1 to 100 as well, so the cast
  // back to unsigned never sees a negative number.
  int max = static_cast<int>(state.max_lookups);
  if (ImGui::SliderInt("Max indicators", &max, 1, 100, "%d", ImGuiSliderFlags_AlwaysClamp)) {
    state.max_lookups = static_cast<std::uint64_t>(max);
  }
  // Consent gates only the start of a run: clearing the box disables the button but does not stop
  // lookups already under way.
  ImGui::Checkbox("I authorize sharing selected public indicators with external providers",
                  &state.consent);
  // Drawn before the error and the report because a click here clears both, and the tests below
  // then see the cleared state in the same frame.
  check_reputation_panel();
  if (state.error_text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour::kFailureLine);
    ImGui::TextWrapped("%s", state.error_text->c_str());
    ImGui::PopStyleColor();
  }
  if (state.report) {
    ImGui::Dummy(ImVec2(0.0f, 3.0f));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0.0f, 3.0f));
    ImGui::TextUnformatted(
        fmt::format("Checked {} indicators; {} provider lookups. No automatic decision changes.",
                    state.report->indicators.size(), state.report->lookups)
            .c_str());
    // The fixed height makes a long list scroll in here, while the window around it grows with its
    // content.
    ImGui::BeginChild("##provider_evidence", ImVec2(0.0f, 350.0f * shell_.scale));
    // The indicators are one stop of Tab, a list the keys move through; Tab from one goes
    // through its opened evidence links.
    TabGroup rows_stop("##reputation_rows", state.report->indicators.size());
    for (std::size_t i = 0; i < state.report->indicators.size(); ++i) {
      const model::IndicatorReputation& entry = state.report->indicators[i];
      rows_stop.row(i);
      // Indices serve as ids because the labels can repeat: two indicators may share a title, and
      // every link button below has the same one.
      ImGui::PushID(static_cast<int>(i));
      const std::string title = fmt::format("{} · {}", model::as_text(entry.kind), entry.value);
      if (ImGui::CollapsingHeader(title.c_str())) {
        ImGui::Indent();
        // Passed as an argument to a fixed format, so a percent sign in the text is printed and
        // not read as a conversion.
        ImGui::TextWrapped("%s", entry.caution.c_str());
        for (std::size_t j = 0; j < entry.signals.size(); ++j) {
          const model::EvidenceSignal& signal = entry.signals[j];
          ImGui::PushID(static_cast<int>(j));
          ImGui::TextWrapped(
              "%s", fmt::format("{} — {}: {}", signal.provider, signal.status, signal.description)
                        .c_str());
          // A signal without a source address gets no button.
          if (!signal.source_url.empty() && ImGui::SmallButton("Provider evidence")) {
            base::Result<BrowserCommand> command =
                browser_command(signal.source_url, browser_variable());
            // Failing to build the command and failing to launch it end in the same error text.
            // That text is drawn above this list, so it appears on the next frame.
            base::Status opened =
                command ? launch_browser_(*command) : base::Status(command.error());
            if (!opened) state.error_text = opened.error().message();
          }
          ImGui::PopID();
        }
        ImGui::Unindent();
      }
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  ImGui::End();
}

}  // namespace tallyport::gui
