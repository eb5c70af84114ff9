/*
 * Draws the team connection page and the account menu, and carries out what was clicked in them.
 * The drawing functions only record clicks in an input struct; the matching apply functions then
 * act on the team state. Keeping the two apart means the list of saved sign-ins is not changed
 * while its rows are being drawn. The file dialogs are also opened from the apply side, and their
 * errors end up in the state's status text.
 */
#include "gui/team/accounts/connect_view.h"

#include <fmt/format.h>
#include <imgui.h>

#include "base/text.h"
#include "gui/team/accounts/connection.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {

namespace {

void saved_signin_rows(TeamState& state, ConnectViewInput& input) {
  const bool idle = state.idle();
  for (std::size_t i = 0; i < state.session.saved_signins.size(); ++i) {
    const Account& account = state.session.saved_signins[i];
    // The rows repeat the same button labels, so the index on the ID stack is what tells one row's
    // Connect from another's.
    ImGui::PushID(static_cast<int>(i));
    ImGui::AlignTextToFramePadding();
    plain_label(fmt::format("{} ({})", account.name, role_label(account.role)));
    ImGui::SameLine();
    coloured_label(account.origin, colour::kSecondary);
    if (account.remembered) {
      ImGui::SameLine();
      coloured_label("Saved", colour::kSecondary);
    }
    if (signin_needs_token(state, account)) {
      ImGui::SameLine();
      coloured_label("Token unavailable: unlock the keyring", colour::kWarning);
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!idle);
    if (ImGui::Button("Connect")) input.connect = i;
    focus_as_opened(state.session.signin_opening);
    ImGui::SameLine();
    if (ImGui::Button("Forget")) input.forget = i;
    ImGui::EndDisabled();
    ImGui::PopID();
  }
}

void connect_form(bool enabled, std::string& server_address, TeamState& state,
                  ConnectViewInput& input, float scale) {
  ImGui::BeginDisabled(!enabled);
  plain_label("Server address");
  ImGui::SetNextItemWidth(460.0f * scale);
  text_field_hint("##server_address", kDefaultServerAddress, server_address);
  focus_as_opened(state.session.signin_opening);
  plain_label("Access token");
  ImGui::SetNextItemWidth(460.0f * scale);
  // Enter in the token field connects, as the button below would.
  const bool entered =
      text_field_hint("##access_token", "tlpt_…", state.session.access_token,
                      ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
  // Enter does not pass through the button below, so its condition is repeated here: a token of
  // nothing but blanks does not connect either way.
  if (entered && enabled && !base::trim(state.session.access_token).empty()) {
    input.connect_form = true;
  }
  if (ImGui::Button("Load credential file")) input.load_credential = true;
  ImGui::SameLine();
  if (ImGui::Button("Clear token")) input.clear_token = true;
  ImGui::Checkbox("Remember this sign-in on this computer", &state.session.remember_signin);
  ImGui::BeginDisabled(base::trim(state.session.access_token).empty());
  if (ImGui::Button("Connect to team")) input.connect_form = true;
  ImGui::EndDisabled();
  ImGui::EndDisabled();
}

void server_start_help(const Fonts& fonts) {
  ImGui::PushTextWrapPos(0.0f);
  plain_label(
      "Start Tallyport's server in a terminal using a permanent data directory. Load the "
      "bootstrap-admin.txt credential from that directory. After setup, reuse the same server "
      "data directory and existing accounts.");
  ImGui::PushFont(fonts.mono);
  plain_label("tallyport --data-dir <existing-team-data-directory> serve");
  ImGui::PopFont();
  plain_label(
      "If a restart appears to have lost your team, check that you started the server with its "
      "original data directory. Do not create replacement accounts.");
  ImGui::PopTextWrapPos();
}

}  // namespace

// Gives back the clicks of this frame for `apply_connect_view`. The address, the token and the
// remember box are edited in place, so they hold their new values even when no button was pressed.
ConnectViewInput connect_view(TeamState& state, std::string& server_address, const Fonts& fonts,
                              float scale) {
  ConnectViewInput input;
  ImGui::PushFont(fonts.heading);
  plain_label("Connect to your team");
  ImGui::PopFont();
  plain_label("Use an existing team member's access token. You only need to create a member once.");
  if (!state.session.saved_signins.empty()) {
    ImGui::Separator();
    bold_text(fonts, "Existing sign-ins");
    saved_signin_rows(state, input);
    // A saved row's Connect is carried out after the rows; the rest waits for the next frame.
    if (input.connect) return input;
  }
  ImGui::Separator();
  bold_text(fonts, "Connect with a token or credential file");
  connect_form(state.idle(), server_address, state, input, scale);
  ImGui::Separator();
  if (ImGui::CollapsingHeader("First time setting up a server?")) server_start_help(fonts);
  return input;
}

// Forgetting comes first because it shifts the indices of the rows. With row 1 forgotten, a
// connect for row 3 becomes row 2, and a connect for row 1 itself is dropped.
void apply_connect_view(TeamState& state, std::string& server_address,
                        const ConnectViewInput& input, FileDialogs& dialogs) {
  std::optional<std::size_t> connect = input.connect;
  if (input.forget) {
    forget_signin(state, *input.forget);
    // The rows after the forgotten one moved up.
    if (connect && *connect > *input.forget) --*connect;
    if (connect && *connect == *input.forget) connect.reset();
  }
  if (connect) {
    connect_saved_signin(state, *connect, server_address);
    // Connecting a saved sign-in leaves the form's actions of the same frame undone.
    return;
  }
  if (input.clear_token) state.session.access_token.clear();
  if (input.load_credential) load_credential_file(state, server_address, dialogs);
  if (input.connect_form) {
    // Read only now, after clearing and loading have had their turn. The copy keeps the argument
    // independent of `state`, which `connect_team` also receives and may change.
    const std::string token = state.session.access_token;
    connect_team(state, server_address, token, state.session.remember_signin);
  }
}

// Takes the state as const and only reports clicks; `apply_account_menu` acts on them. The two
// flags hold back different things: `idle` the refresh, `no_work_pending` switching and signing
// out.
AccountMenuInput signin_switcher_menu(const TeamState& state, bool idle, bool no_work_pending) {
  AccountMenuInput input;
  const server::api::TeamMember& record = identity_user(state);
  plain_label(fmt::format("{} · {}", record.name, role_label(record.role)));
  plain_label(state.session.server_url);
  ImGui::Separator();
  if (const std::optional<Account> account = current_account(state)) {
    if (ImGui::Button("Save my sign-in file")) {
      input.save_file = true;
      ImGui::CloseCurrentPopup();
    }
    const auto saved =
        find_saved_signin(state.session.saved_signins, account->origin, account->user_id);
    bool remembered = saved && state.session.saved_signins[*saved].remembered;
    // The checkbox works on a local copy, false when this account has no saved sign-in. `remember`
    // is filled only in a frame where the box was toggled, so an empty value means leave it alone,
    // not forget.
    if (ImGui::Checkbox("Remember sign-in", &remembered)) input.remember = remembered;
  }
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button("Refresh connection")) {
    input.refresh = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndDisabled();
  ImGui::Separator();
  constexpr const char* kHeldBack =
      "Finish or discard staged imports and save or dismiss any new token first.";
  ImGui::BeginDisabled(!no_work_pending);
  if (ImGui::Button("Switch account")) {
    input.switch_account = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndDisabled();
  // A disabled item normally reports no hover, so the flag is needed for the tooltip to explain
  // the greyed button. The test has to come right after the button, as it refers to the last item
  // drawn.
  if (!no_work_pending && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", kHeldBack);
  }
  ImGui::BeginDisabled(!no_work_pending);
  if (ImGui::Button("Sign out")) {
    input.sign_out = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndDisabled();
  if (!no_work_pending && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", kHeldBack);
  }
  return input;
}

void apply_account_menu(TeamState& state, const AccountMenuInput& input, FileDialogs& dialogs) {
  if (input.save_file) {
    if (auto account = current_account(state)) save_credential_file(state, *account, dialogs);
  }
  if (input.remember) set_signin_remembered(state, *input.remember);
  if (input.refresh) team_request(state, RefreshIdentity{});
  // Pending work is checked again on the current state, not taken from the flag the menu was drawn
  // with, since the steps above may have changed it.
  if (input.switch_account && no_team_work_pending(state)) switch_account(state);
  if (input.sign_out && no_team_work_pending(state)) sign_out(state);
}

void load_credential_file(TeamState& state, std::string& server_address, FileDialogs& dialogs) {
  auto chosen = dialogs.open_file(FileFilter{"Credential files", "json", {"txt"}});
  // There are three outcomes: a dialog that failed puts its message in the status text, a
  // dismissed one changes nothing, and a chosen path is read. The outer test is for the error, the
  // inner one for the dismissal.
  if (!chosen) {
    state.status_text = chosen.error().message();
    return;
  }
  if (!*chosen) return;
  read_credential_file(state, server_address, **chosen);
}

void save_credential_file(TeamState& state, const Account& account, FileDialogs& dialogs) {
  // The user id goes into the suggested name, so u7 gives tallyport-u7.json and the files of
  // different accounts get different names by default.
  auto chosen = dialogs.save_new_file(fmt::format("tallyport-{}.json", account.user_id),
                                      FileFilter{"Tallyport credential", "json"});
  if (!chosen) {
    state.status_text = chosen.error().message();
    return;
  }
  if (!*chosen) return;
  write_credential_file(state, account, **chosen);
}

}  // namespace tallyport::gui
