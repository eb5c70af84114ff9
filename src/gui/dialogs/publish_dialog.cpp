#include "gui/dialogs/publish_dialog.h"

#include <fmt/format.h>
#include <imgui.h>

#include "gui/app.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "service/case_publication.h"

namespace tallyport::gui {

std::optional<std::string> publish_blocker(const DecisionCounts& counts,
                                           bool require_all_reviewed) {
  if (counts.kept == 0) return std::string("Keep at least one indicator before publishing.");
  if (counts.pending > 0 && require_all_reviewed) {
    return fmt::format("Review the {} pending indicators to publish.", counts.pending);
  }
  return std::nullopt;
}

namespace {

void detail_row(const char* label, std::string_view value) {
  grid_label(label);
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
}

}  // namespace

void App::publish_dialog() {
  if (!publish_open_) return;
  if (!review_) {
    publish_open_ = false;
    return;
  }
  const float s = scale_;
  const DecisionCounts counts = count_decisions(*review_);
  const std::optional<std::string> blocker =
      publish_blocker(counts, review_->profile.require_all_reviewed);
  modals_.begin("Publish review", 490.0f * s);
  bool cancel = modals_.dismissed();
  bool publish_pressed = false;

  bold_text(fonts_, "Publish review");
  gap(10.0f * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(20.0f * s, 6.0f * s));
  if (ImGui::BeginTable("publication_details", 2, ImGuiTableFlags_SizingFixedFit)) {
    detail_row("Review", review_->title);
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
  cancel_and_action("Publish…", idle() && !blocker.has_value(), cancel, publish_pressed);
  modals_.end();

  if (cancel) {
    publish_open_ = false;
  } else if (publish_pressed) {
    publish_open_ = false;
    run_publication();
  }
}

void App::run_publication() {
  base::Result<std::optional<std::filesystem::path>> chosen = file_dialogs_->save_file(
      "tallyport-publication.zip", FileFilter{"Publication bundle", "zip"});
  if (!chosen) {
    set_notice(kNoFileChooser);
    return;
  }
  if (!*chosen || !open_case_ || !review_ || !store_) return;
  const std::filesystem::path& path = **chosen;
  base::Result<model::ReleaseRecord> published =
      service::publish_case_review(*store_, *open_case_, *review_, path, store_context());
  if (!published) {
    set_error_from(published.error());
    return;
  }
  unsaved_ = false;
  set_notice_text(
      fmt::format("Published {}. Bundle SHA-256: {}", path.string(), published->sha256));
  reload_lists();
}

}  // namespace tallyport::gui
