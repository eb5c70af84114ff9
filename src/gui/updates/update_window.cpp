/*
 * Shows the state of the update check with ImGui and passes starts and polls on to the functions
 * of update_check, which change that state. The drawing code only reads the status, so a finished
 * check appears once poll has taken its result. The window's open flag is shared: check_now and
 * the menu bar button set it, and the window's own close button clears it.
 */
#include "gui/updates/update_window.h"

#include <fmt/format.h>
#include <imgui.h>

#include "gui/browser.h"
#include "gui/shell.h"
#include "gui/theme.h"

namespace tallyport::gui::updates {

namespace {

// A view need not end in a null byte, so both ends are passed. The text is not a format string, so
// a percent sign shows as it is.
void line(std::string_view value) {
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
}

void update_notice(const UpdateStatus& status, LaunchedBrowsers& browsers) {
  using Kind = UpdateStatus::Kind;
  switch (status.kind) {
    case Kind::idle:
    case Kind::checking:
      line("Checking for updates…");
      return;
    case Kind::up_to_date:
      line(fmt::format("Tallyport {} is up to date.", kRunningVersion));
      return;
    case Kind::failed:
      line(kUpdateFailedNotice);
      return;
    case Kind::not_configured:
      line(updates::kNoUpdateFeedNotice);
      return;
    case Kind::available:
      break;
  }
  // The kind and the offer are separate fields; this keeps the dereference below from reading an
  // empty one.
  if (!status.offer) return;
  const UpdateOffer& offer = *status.offer;
  line(fmt::format("Tallyport {} is available (installed: {}).", offer.version, kRunningVersion));
  line("The release announcement has a verified publisher signature.");
  ImGui::PushStyleColor(ImGuiCol_Text, colour::rgb(126, 166, 216));
  if (ImGui::SmallButton("Download the installer")) {
    // The offer's URL passed every check of the feed, https included.
    (void)browsers.open(offer.url);
  }
  ImGui::PopStyleColor();
  line(fmt::format("Expected SHA-256: {}", offer.sha256));
  line("Verify the installer signature and SHA-256 before installing.");
  line("Close Tallyport before upgrading. No silent installation occurs.");
}

}  // namespace

void UpdateCheck::start(Clock::time_point now) {
  start_update_check(state_, checker_, *shell_.threads, shell_.waker, now);
}

void UpdateCheck::poll(Clock::time_point now) {
  poll_update_check(state_, checker_, *shell_.threads, shell_.waker, now);
}

void UpdateCheck::check_now(Clock::time_point now) {
  state_.window_open = true;
  // A running check is not started twice.
  start(now);
}

void UpdateCheck::available_menu_item() {
  if (state_.status.kind != UpdateStatus::Kind::available) return;
  const char* label = "Update available";
  const float width = ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f;
  // Aligns the button to the right edge: a label 110 wide with padding 4 takes 118, so in a row
  // that ends at 800 it starts at 682.
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - width);
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kKept);
  if (ImGui::Button(label)) state_.window_open = true;
  ImGui::PopStyleColor();
  ImGui::SameLine();  // the menu bar ends the row
}

void UpdateCheck::window() {
  if (!state_.window_open) return;
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (ImGui::Begin("Tallyport updates", &state_.window_open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_AlwaysAutoResize)) {
    update_notice(state_.status, *shell_.browsers);
  }
  // ImGui needs End after each Begin, even when Begin returns false for a window whose content is
  // not visible.
  ImGui::End();
}

}  // namespace tallyport::gui::updates
