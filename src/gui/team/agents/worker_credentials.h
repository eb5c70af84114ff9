#pragma once

// An external agent's worker token, which the server returns only when it is issued: the
// confirmation before a reset, taking the reset's answer, and the notice through which the
// administrator saves the token to a new credential file or copies it, then dismisses it. The
// token's text is never drawn.

#include <functional>
#include <optional>
#include <string>

#include "base/json/value.h"
#include "gui/file_dialogs.h"
#include "gui/fonts.h"
#include "gui/team/agents/agent_state.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// The answer of POST /api/users/{id}/rotate: a text `token` becomes the notice.
void apply_worker_token_reset(TeamState& team, const base::json::Value& answer);

// The credential file: pretty JSON in key order, without a final newline.
std::string worker_credential_document(const WorkerCredentialNotice& notice);

// Draws the confirmation of the reset awaiting it; on either answer `pending_worker_reset` is
// cleared, and on Confirm the agent's id is returned.
std::optional<std::string> worker_token_reset_prompt(AgentsState& agents, bool can_manage_agents);

struct WorkerNoticeOutputs {
  bool save = false;
  bool copy = false;
  bool dismissed = false;
};
WorkerNoticeOutputs worker_token_notice(const WorkerCredentialNotice& notice, const Fonts& fonts);

// "Save worker credential": asks for a new file and writes the document there; the notice
// stays whatever happens.
void save_worker_credential(TeamState& team, FileDialogs& dialogs);
// "Copy worker token".
void copy_worker_token(TeamState& team,
                       const std::function<void(const std::string&)>& set_clipboard);

}  // namespace tallyport::gui
