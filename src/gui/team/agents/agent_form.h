#pragma once

// The agent settings form: reading an agent record into a form, the checks that run on it in a
// fixed order before anything is sent, the `agent_save` exchange (POST for a new agent, PUT for
// an existing one) and the local update of the agent list when the server answers. A provider
// key typed here is sent only when it holds something, and wiped with the form, including the
// text widget's own copy.

#include <string>
#include <variant>
#include <vector>

#include "base/json/value.h"
#include "gui/team/agents/agent_state.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

struct AgentRecord {
  // One agent as a filled form; the key field is always empty.
  static AgentForm from_record(const server::api::TeamAgent& agent);
  // The same, of an agent record as the server writes it.
  static AgentForm from_json(const base::json::Value& record);
};

// A new form: a managed, enabled agent with the suggested instructions.
AgentForm default_agent_instructions();

// Stable ascending order by `name`, byte by byte.
void sort_records_by_name(std::vector<server::api::TeamAgent>& records);
// Drops every agent whose `id` equals that of `record`.
void retain_records_by_id(std::vector<server::api::TeamAgent>& records,
                          const server::api::TeamAgent& record);

// The request body, or the message of the first check that fails.
std::variant<base::json::Value, std::string> validate_agent_form(const AgentForm& form);

// Validates and sends `agent_save`; the form stays open (as `agent_form`) in every case.
void save_agent(TeamState& team, AgentForm form);
// Opens an existing agent's settings once the next agent list arrives.
void edit_agent(TeamState& team, const std::string& id);
// The answer of a successful `agent_save`.
void apply_agent_saved(TeamState& team, const base::json::Value& answer);
// Closes the form: its key is wiped, with the key field's own copy of the text.
void close_agent_form(AgentsState& agents);

struct AgentFormOutputs {
  bool save = false;
  bool cancel = false;
};
// Draws the form and edits it in place; disabled as a whole unless `can_manage_agents`.
AgentFormOutputs agent_settings_form(AgentsState& agents, AgentForm& form, bool can_manage_agents,
                                     float scale);

}  // namespace tallyport::gui
