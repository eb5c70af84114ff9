/*
 * Shows what a publication will contain, says what stands in its way, and writes the bundle
 * through the publication service. The decision counts feed both the summary row and
 * publish_blocker, whose answer becomes the warning text and also disables the Publish button.
 * Once pressed, the dialog closes and run_publication asks for a path, publishes the open case's
 * review, and then clears the unsaved mark and reloads the workspace's lists.
 */
#include "gui/dialogs/publish_dialog.h"

#include <fmt/format.h>
#include <imgui.h>

#include "base/fs.h"
#include "gui/dialogs/dialog_state.h"
#include "gui/dialogs/dialogs.h"
#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/work_state.h"
#include "gui/workspace.h"
#include "service/case_publication.h"

namespace tallyport::gui {

// The lack of kept indicators is reported ahead of pending ones. With 0 kept and 5 pending, the
// first notice appears even if a full review is required; with 3 kept and 5 pending, the profile's
// rule alone decides between the second notice and none.
std::optional<std::string> publish_blocker(const DecisionCounts& counts,
                                           bool require_all_reviewed) {
  if (counts.kept == 0) return std::string("Keep at least one indicator before publishing.");
  if (counts.pending > 0 && require_all_reviewed) {
    return fmt::format("Review the {} pending indicators to publish.", counts.pending);
  }
  return std::nullopt;
}

namespace {

// Passes both ends of the text because a string_view need not end in a zero.
void detail_row(const char* label, std::string_view value) {
  grid_label(label);
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
}

}  // namespace

void Dialogs::publish_dialog() {
  if (!state_.publish_open) return;
  if (!work_.review) {
    state_.publish_open = false;
    return;
  }
  const float s = shell_.scale;
  const DecisionCounts counts = count_decisions(*work_.review);
  // Worked out again in each frame, so the notice and the button follow the review's present
  // decisions and profile.
  const std::optional<std::string> blocker =
      publish_blocker(counts, work_.review->profile.require_all_reviewed);
  shell_.modals.begin("Publish review", 490.0f * s);
  bool cancel = shell_.modals.dismissed();
  bool publish_pressed = false;

  bold_text(shell_.fonts, "Publish review");
  gap(10.0f * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(20.0f * s, 6.0f * s));
  if (ImGui::BeginTable("publication_details", 2, ImGuiTableFlags_SizingFixedFit)) {
    detail_row("Review", work_.review->title);
    detail_row("Indicators", fmt::format("{} kept, {} excluded, {} pending", counts.kept,
                                         counts.excluded, counts.pending));
    detail_row("Output", "ZIP archive + saved case snapshot");
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  gap(10.0f * s);
  ImGui::TextUnformatted("Kept indicators are exported as TXT, CSV and JSON.");
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kWarning);
  ImGui::TextWrapped(
      "%s",
      "The archive also contains original input text, excluded and pending entries, analyst "
      "notes, and the review profile.");
  ImGui::PopStyleColor();
  gap(8.0f * s);
  if (blocker) coloured_label(*blocker, colour::kWarning);
  gap(8.0f * s);
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
  cancel_and_action("Publish…", work_.idle() && !blocker.has_value(), cancel, publish_pressed);
  shell_.modals.end();

  if (cancel) {
    state_.publish_open = false;
  } else if (publish_pressed) {
    // The dialog closes before the file chooser opens, so a dismissed chooser or a failed
    // publication does not return to it, unlike the export dialog.
    state_.publish_open = false;
    run_publication();
  }
}

void Dialogs::run_publication() {
  base::Result<std::optional<std::filesystem::path>> chosen = shell_.file_dialogs->save_file(
      "tallyport-publication.zip", FileFilter{"Publication bundle", "zip"});
  if (!chosen) {
    shell_.status.set_notice(kNoFileChooser);
    return;
  }
  // The case, the review and the store are all dereferenced below, so the attempt ends here if one
  // is absent, just as it does after a dismissed chooser.
  if (!*chosen || !work_.open_case || !work_.review || !work_.store) return;
  const std::filesystem::path& path = **chosen;
  base::Result<model::ReleaseRecord> published = service::publish_case_review(
      *work_.store, *work_.open_case, *work_.review, path, shell_.store_context());
  if (!published) {
    shell_.status.set_error_from(published.error());
    return;
  }
  // Reached only after a successful publication; a failure returns earlier and keeps the unsaved
  // mark.
  work_.unsaved = false;
  shell_.status.set_notice_text(
      fmt::format("Published {}. Bundle SHA-256: {}", base::path_text(path), published->sha256));
  workspace_.reload_lists();
}

}  // namespace tallyport::gui
