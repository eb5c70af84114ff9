// The update check's menu entries and its window.

#include <fmt/format.h>
#include <imgui.h>

#include "gui/app.h"
#include "gui/browser.h"
#include "gui/theme.h"

namespace tallyport::gui {

namespace {

// Passing both ends lets ImGui draw a view that has no terminating null, and percent signs are not
// read as format codes.
void line(std::string_view value) {
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
}

// Draws the window's body for the current status. Idle shares the checking text, since the window
// can be open before a check has reported anything. Only an available update gets past the switch,
// and without an offer it draws nothing.
void update_notice(const updates::UpdateStatus& status) {
  using Kind = updates::UpdateStatus::Kind;
  switch (status.kind) {
    case Kind::idle:
    case Kind::checking:
      line("Checking for updates…");
      return;
    case Kind::up_to_date:
      line(fmt::format("Tallyport {} is up to date.", updates::kRunningVersion));
      return;
    case Kind::failed:
      line(updates::kUpdateFailedNotice);
      return;
    case Kind::available:
      break;
  }
  if (!status.offer) return;
  const updates::UpdateOffer& offer = *status.offer;
  line(fmt::format("Tallyport {} is available (installed: {}).", offer.version,
                   updates::kRunningVersion));
  line("The release announcement has a verified publisher signature.");
  ImGui::PushStyleColor(ImGuiCol_Text, colour::rgb(126, 166, 216));
  if (ImGui::SmallButton("Download the installer")) {
    // The offer's URL passed every check of the feed, https included.
    (void)open_in_browser(offer.url);
  }
  ImGui::PopStyleColor();
  line(fmt::format("Expected SHA-256: {}", offer.sha256));
  line("Verify the installer signature and SHA-256 before installing.");
  line("Close Tallyport before upgrading. No silent installation occurs.");
}

}  // namespace

// The window is opened first, so it shows the checking text while the check runs and then whatever
// status follows.
void App::check_for_updates() {
  updates_.window_open = true;
  // A running check is not started twice.
  updates::start_update_check(updates_, update_checker_, *threads_, waker_, last_frame_time_);
}

void App::help_menu() {
  if (ImGui::MenuItem("Walkthrough…")) open_walkthrough();
  if (ImGui::MenuItem("Keyboard shortcuts / About")) dialogs_.shortcuts_open = true;
  if (ImGui::MenuItem("Check for updates…")) {
    check_for_updates();
    ImGui::CloseCurrentPopup();
  }
}

// Right-aligns the button by working out its width beforehand. With 100 pixels of text, 4 of
// padding on each side and a content edge at 800, the width is 108 and the button starts at 692.
void App::update_available_menu_item() {
  if (updates_.status.kind != updates::UpdateStatus::Kind::available) return;
  const char* label = "Update available";
  const float width = ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f;
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - width);
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kKept);
  if (ImGui::Button(label)) updates_.window_open = true;
  ImGui::PopStyleColor();
  ImGui::SameLine();  // the menu bar ends the row
}

// Centred each time it appears, by giving the viewport centre a pivot of one half; the user can
// move it afterwards. End runs even when Begin returns false, as ImGui requires.
void App::updates_window() {
  if (!updates_.window_open) return;
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (ImGui::Begin("Tallyport updates", &updates_.window_open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_AlwaysAutoResize)) {
    update_notice(updates_.status);
  }
  ImGui::End();
}

}  // namespace tallyport::gui
