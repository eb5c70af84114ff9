#pragma once

// The agent state of the team client: the agent list as the server last sent it, the open
// settings form, the edit that opens once the next list arrives, the reload flag, and the
// one-time worker credential with the reset awaiting confirmation. A provider key typed into
// the form and a worker token are held in `SecretText`, whose memory is wiped when dropped.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/api/team_answers.h"

namespace tallyport::gui {

// A secret typed by the user or returned once by the server. Never copied; its bytes are
// overwritten when it is dropped, replaced or moved from.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : value_(std::move(text)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { wipe(); }

  // Room for `bytes` without moving the text again while it is typed.
  void reserve(std::size_t bytes) { value_.reserve(bytes); }
  std::string& text() { return value_; }
  const std::string& text() const { return value_; }
  // Overwrites the whole buffer, then empties it.
  void wipe();

 private:
  std::string value_;
};

// The two kinds of agent the form offers. `other` is a kind the server sent that this desktop
// does not offer; saving refuses it.
enum class AgentFormKind : std::uint8_t { other, managed, external };
// "managed" and "external"; any other text is `other`.
AgentFormKind agent_form_kind(std::string_view text);
std::string_view agent_form_kind_text(AgentFormKind kind);

// The settings form of one agent while it is open.
struct AgentForm {
  AgentForm();

  std::string name;
  AgentFormKind kind = AgentFormKind::other;
  std::string description;
  std::string endpoint;
  std::string model;
  std::string instructions;
  // A provider key typed in this form; never filled from the server.
  SecretText api_key;
  std::string token_limit_field;
  std::optional<std::string> id;  // none for a new agent
  std::uint32_t max_output_tokens = 1024;
  bool enabled = false;
  bool api_key_configured = false;
  bool clear_api_key = false;
};

// A worker token on screen, with what the credential file needs of it. The origin is the
// server the token was issued by, kept so that the file names it even after the sign-in ended.
struct WorkerCredentialNotice {
  std::string agent_id;
  std::string agent_name;
  SecretText token;
  std::string origin;
};

struct AgentsState {
  // The last agent list, sorted by name.
  std::vector<server::api::TeamAgent> agent_list;
  std::optional<AgentForm> agent_form;
  std::optional<std::string> pending_agent_edit;
  // Request the agent list (GET /api/agents) at the next idle frame.
  bool agents_reload_pending = false;
  std::optional<WorkerCredentialNotice> worker_credential_notice;
  std::optional<std::string> pending_worker_reset;
  ImGuiID worker_reset_opener = 0;  // the button that asked, which a cancelled step focuses again
  // The toolkit's id of the provider key field last drawn, whose own copy of the text is wiped
  // with the form.
  std::uint32_t key_widget_id = 0;
  // The agent catalog revision the last sync reported; kept across live sessions, cleared with
  // the sign-in.
  std::optional<std::int64_t> agent_catalog_revision;
};

}  // namespace tallyport::gui
