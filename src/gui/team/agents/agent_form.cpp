/*
 * Carries an agent's settings from a server record into an editable form, through validation, out
 * as a JSON body and back into the held agent list. agent_settings_form redraws the form each
 * frame and only reports clicks; save_agent runs validate_agent_form again before it makes a
 * request, so the button and the sent body obey the same checks. The open form, the list and the
 * key widget's id live in team.agents. A successful answer goes to apply_agent_saved, which
 * updates the list and closes the form, and closing also overwrites the toolkit's copies of the
 * key.
 */
#include "gui/team/agents/agent_form.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <string.h>

#include <algorithm>

#include "base/range_text.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

constexpr std::string_view kDefaultInstructions =
    "Explain the supplied evidence, cite the relevant indicator or source, and state uncertainty. "
    "Suggest next checks for a human reviewer.";
constexpr std::string_view kProviderUrlText =
    "Use an HTTPS provider base URL or loopback HTTP for a local model, without credentials, "
    "query, or fragment.";
// One table feeds both the combo box and the check in validate_agent_form, so whatever the combo
// offers also passes the check.
constexpr const char* kTokenLimitFields[] = {"auto", "max_tokens", "max_completion_tokens"};

bool allowed_token_limit_field(std::string_view field) {
  return std::find(std::begin(kTokenLimitFields), std::end(kTokenLimitFields), field) !=
         std::end(kTokenLimitFields);
}

// The desktop's rule for a managed agent's base URL; the server has its own.
bool acceptable_provider_url(const base::Url& url) {
  if (!url.host || url.host->kind == base::HostKind::empty) return false;
  if (!url.username.empty() || !url.password.empty() || url.query || url.fragment) return false;
  if (url.scheme == "https") return true;
  const std::string host = url.host_text();
  return url.scheme == "http" && (host == "[::1]" || host == "localhost" || host == "127.0.0.1");
}

// Keeps at most `limit` characters of `text`.
void cap_chars(std::string& text, std::size_t limit) {
  if (base::utf8_count_scalars(text) <= limit) return;
  std::size_t pos = 0;
  // More than `limit` characters are present here, so the walk cannot run off the end. It stops on
  // a character boundary: with a limit of 2 and "aéb", pos goes 0, 1, 3 and only the "b" is cut.
  for (std::size_t i = 0; i < limit; ++i) base::utf8_next(text, pos);
  // Shortened in place: the buffer is not given up, so a key's bytes stay where the wipe finds
  // them.
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(pos), text.end(), '\0');
  text.resize(pos);
}

void limited_field(const char* id, const char* hint, std::string& text, std::size_t limit,
                   ImGuiInputTextFlags flags = 0) {
  // The cap runs only when the widget returns true, so drawing a long text loaded from a record
  // does not shorten it.
  if (text_field_hint(id, hint, text, flags)) cap_chars(text, limit);
}

template <typename T>
void zero_from(ImVector<T>& v, int from) {
  // Clears up to Capacity, not Size, because an ImVector keeps its allocation when it shrinks and
  // old text can remain past the end. The guard also keeps the subtraction from going negative,
  // which would turn into a huge byte count.
  if (v.Data != nullptr && v.Capacity > from) {
    explicit_bzero(v.Data + from, static_cast<std::size_t>(v.Capacity - from) * sizeof(T));
  }
}

// The toolkit keeps its own copies of the text being edited (the edit buffer, the text at
// activation and the undo record); the key's are overwritten here.
void wipe_key_widget(ImGuiID key_id) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return;
  ImGuiInputTextState& s = context->InputTextState;
  if (s.ID != 0 && s.ID != key_id && context->ActiveId == s.ID) {
    // Another field is being edited in the same buffers; only what lies past its text can be
    // left of the key.
    zero_from(s.TextW, s.CurLenW + 1);
    // The + 1 spares the terminator: with CurLenA at 5, indexes 0 to 5 stay and everything from 6
    // on is zeroed.
    zero_from(s.TextA, s.CurLenA + 1);
    return;
  }
  // Deactivation comes before the buffers are cleared, since an active field goes on using this
  // state.
  if (context->ActiveId != 0 && context->ActiveId == s.ID) ImGui::ClearActiveID();
  zero_from(s.TextW, 0);
  zero_from(s.TextA, 0);
  zero_from(s.InitialTextA, 0);
  // The undo record stores its characters inside the struct, so zeroing the object reaches them.
  // explicit_bzero is used because the compiler may drop an ordinary memset on memory that is not
  // read again.
  explicit_bzero(&s.Stb.undostate, sizeof s.Stb.undostate);
  // Must follow the zeroing: once the buffers are freed, their old bytes can no longer be reached
  // from here.
  s.ClearFreeMemory();
  s.CurLenW = 0;
  s.CurLenA = 0;
  s.ID = 0;
}

void agent_kind_selector(AgentForm& form) {
  // The kind can be chosen only while the agent has no id; an existing agent shows its kind greyed
  // out.
  ImGui::BeginDisabled(form.id.has_value());
  WrapRow row;
  row.next(ImGui::CalcTextSize("Managed model provider").x);
  if (ImGui::Selectable("Managed model provider", form.kind == AgentFormKind::managed, 0,
                        ImGui::CalcTextSize("Managed model provider"))) {
    form.kind = AgentFormKind::managed;
  }
  row.next(ImGui::CalcTextSize("My external agent worker").x);
  if (ImGui::Selectable("My external agent worker", form.kind == AgentFormKind::external, 0,
                        ImGui::CalcTextSize("My external agent worker"))) {
    // Switching kinds leaves the provider fields as typed. validate_agent_form keeps them out of
    // an external agent's body, and switching back shows them again.
    form.kind = AgentFormKind::external;
  }
  ImGui::EndDisabled();
}

void advanced_response_settings(AgentForm& form) {
  // While the header is collapsed, both settings keep the form's values and are still checked and
  // sent.
  if (!ImGui::CollapsingHeader("Advanced response settings")) return;
  ImGui::AlignTextToFramePadding();
  plain_label("Maximum output tokens");
  ImGui::SameLine();
  const std::uint32_t low = 128;
  const std::uint32_t high = 4096;
  ImGui::SetNextItemWidth(120.0f);
  // AlwaysClamp holds typed numbers to the bounds as well as dragged ones; the bounds must match
  // the range in validate_agent_form.
  ImGui::DragScalar("##max_output_tokens", ImGuiDataType_U32, &form.max_output_tokens, 4.0f, &low,
                    &high, "%u", ImGuiSliderFlags_AlwaysClamp);
  if (begin_combo("##agent_token_limit_field", form.token_limit_field.c_str())) {
    for (const char* field : kTokenLimitFields) {
      if (ImGui::Selectable(field, form.token_limit_field == field)) form.token_limit_field = field;
    }
    ImGui::EndCombo();
  }
  plain_label("Use auto unless your compatible provider requires a particular token-limit field.");
}

}  // namespace

AgentForm AgentRecord::from_record(const server::api::TeamAgent& agent) {
  AgentForm form;
  form.id = agent.id;
  form.name = agent.name;
  // An unknown kind word becomes `other`, which validate_agent_form refuses, so a kind the desktop
  // does not know is not written back as a different one.
  form.kind = agent_form_kind(agent.kind);
  form.description = agent.description;
  form.endpoint = agent.endpoint;
  form.model = agent.model;
  form.instructions = agent.instructions;
  form.enabled = agent.enabled;
  // Only the fact that a key is saved is carried over. The key field stays empty, so saving
  // without touching it sends no key.
  form.api_key_configured = agent.api_key_configured;
  form.max_output_tokens = agent.max_output_tokens;
  form.token_limit_field = agent.token_limit_field;
  return form;
}

AgentForm AgentRecord::from_json(const Value& record) {
  return from_record(server::api::read_team_agent(record));
}

AgentForm default_agent_instructions() {
  // The id stays unset, which later makes SaveAgent a POST. The name stays empty too, so the form
  // starts out failing its check until one is typed.
  AgentForm form;
  form.kind = AgentFormKind::managed;
  form.enabled = true;
  form.max_output_tokens = 1024;
  form.token_limit_field = "auto";
  form.instructions = std::string(kDefaultInstructions);
  return form;
}

void sort_records_by_name(std::vector<server::api::TeamAgent>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const server::api::TeamAgent& a, const server::api::TeamAgent& b) {
                     // Bytes are compared, so case matters: "Zed" sorts before "alpha".
                     return a.name < b.name;
                   });
}

void retain_records_by_id(std::vector<server::api::TeamAgent>& records,
                          const server::api::TeamAgent& record) {
  std::erase_if(records, [&](const server::api::TeamAgent& held) { return held.id == record.id; });
}

std::variant<Value, std::string> validate_agent_form(const AgentForm& form) {
  // The trimmed texts are views into `form`, so checking the key makes no further copy of it.
  // Description and instructions are measured and sent untrimmed.
  const std::string_view name = base::trim(form.name);
  const std::string_view endpoint = base::trim(form.endpoint);
  const std::string_view model = base::trim(form.model);
  const std::string_view key = base::trim(form.api_key.text());
  const std::pair<std::string_view, std::pair<std::string_view, std::size_t>> sizes[] = {
      {name, {"Name", 200}},
      {form.description, {"Description", 2000}},
      {form.instructions, {"Instructions", 8000}},
      {endpoint, {"Endpoint", 2048}},
      {model, {"Model", 200}},
      {key, {"Provider key", 8192}},
  };
  // These limits count bytes, while the fields cap characters: 150 two-byte letters fit the name
  // field but come to 300 bytes and give the message. The sizes are checked for either kind, so an
  // oversized endpoint stops an external agent too.
  for (const auto& [value, limit] : sizes) {
    if (value.size() > limit.second) {
      return fmt::format("{} exceeds the {}-byte limit.", limit.first, limit.second);
    }
  }
  if (name.empty()) return std::string("Give this agent a name the team will recognize.");
  if (form.kind == AgentFormKind::other) {
    return std::string("Choose a managed provider or an external worker.");
  }
  // The drag field clamps edits, but a value copied from a server record arrives unclamped. Both
  // 128 and 4096 pass.
  if (form.max_output_tokens < 128 || form.max_output_tokens > 4096) {
    return base::out_of_range_text("Maximum output tokens", 128, 4096);
  }
  if (!allowed_token_limit_field(form.token_limit_field)) {
    return std::string("Choose a supported provider token-limit field.");
  }
  Value::Object body{
      {"name", std::string(name)},
      {"kind", std::string(agent_form_kind_text(form.kind))},
      {"enabled", form.enabled},
      {"description", form.description},
      {"instructions", form.instructions},
      {"max_output_tokens", form.max_output_tokens},
      {"token_limit_field", form.token_limit_field},
  };
  // Provider settings are parsed and sent for a managed agent only; for an external one, leftover
  // text here is checked for size and then ignored.
  if (form.kind == AgentFormKind::managed) {
    auto url = base::parse_url(endpoint);
    if (!url) return std::string("Enter the provider's complete API base URL.");
    if (!acceptable_provider_url(*url)) return std::string(kProviderUrlText);
    if (model.empty()) return std::string("Enter the model name offered by this provider.");
    // The key was trimmed, so one made of spaces counts as none: it neither conflicts with removal
    // nor reaches the body.
    if (form.clear_api_key && !key.empty()) {
      return std::string("Choose either a replacement provider key or removal of the saved key.");
    }
    body.emplace("endpoint", std::string(endpoint));
    body.emplace("model", std::string(model));
    if (!key.empty()) body.emplace("api_key", std::string(key));
    if (form.clear_api_key) body.emplace("clear_api_key", true);
  }
  return Value(std::move(body));
}

void save_agent(TeamState& team, AgentForm form) {
  auto checked = validate_agent_form(form);
  if (auto* message = std::get_if<std::string>(&checked)) {
    team.status_text = *message;
  } else {
    // The id is copied, not moved, because the form goes back into the state below and still needs
    // it.
    team_request(team, SaveAgent{form.id, std::move(std::get<Value>(checked))});
  }
  // Put back on both paths, so a refused check or a failed request loses nothing typed;
  // apply_agent_saved is what closes the form after success.
  team.agents.agent_form = std::move(form);
}

void edit_agent(TeamState& team, const std::string& id) {
  team.current_section = TeamSection::ai_agents;
  team.collaboration.last_sync_started.reset();
  // An open form may hold unsaved edits, so it is left as it is and the new id is not noted. The
  // section has changed by then in either case.
  if (team.agents.agent_form) {
    team.status_text = "Save or cancel the open agent settings before editing another agent.";
    return;
  }
  // Noted before the list is requested, so that the id is in place when the answer comes. If
  // another request is running, the flag records that the list is still wanted; if the request
  // goes out now, the flag is cleared.
  team.agents.pending_agent_edit = id;
  if (team.idle()) {
    team.agents.agents_reload_pending = false;
    request_agents(team);
  } else {
    team.agents.agents_reload_pending = true;
  }
}

void apply_agent_saved(TeamState& team, const Value& answer) {
  AgentsState& agents = team.agents;
  server::api::AgentSaved saved = server::api::read_agent_saved(answer);
  server::api::TeamAgent& record = saved.agent;
  if (!record.id.empty()) {
    // Dropping the held version before adding the new one makes this work for both cases: an
    // edited agent is replaced, a new one is simply added. The sort follows because the name may
    // have changed.
    retain_records_by_id(agents.agent_list, record);
    // Copied, because the id and name are still needed for the credential notice below, which
    // moves them out.
    agents.agent_list.push_back(record);
    sort_records_by_name(agents.agent_list);
  }
  close_agent_form(agents);
  if (saved.token) {
    agents.worker_credential_notice =
        WorkerCredentialNotice{std::move(record.id), std::move(record.name),
                               SecretText(std::move(*saved.token)), team.session.server_url};
  }
  // The local update shows the saved agent at once; the flag still marks the whole list for a
  // reload.
  agents.agents_reload_pending = true;
  request_members(team);
  team.status_text = "Agent saved. Choose it in Chat to ask a question.";
}

void close_agent_form(AgentsState& agents) {
  agents.agent_form.reset();
  // The id comes from the last frame that drew the key field. It lets the wipe tell that field
  // from another one being edited.
  wipe_key_widget(agents.key_widget_id);
}

AgentFormOutputs agent_settings_form(AgentsState& agents, AgentForm& form, bool can_manage_agents,
                                     float scale) {
  // Clicks are returned instead of acted on, so every Begin and Push is matched and drawing is
  // over before the caller closes or moves the form.
  AgentFormOutputs out;
  ImGui::BeginDisabled(!can_manage_agents);
  plain_label("Name");
  ImGui::SetNextItemWidth(360.0f * scale);
  limited_field("##agent_name", "For example: Case analyst", form.name, 200);
  plain_label("What can teammates ask it?");
  ImGui::SetNextItemWidth(-1.0f);
  limited_field("##agent_description", "A short description shown to the team", form.description,
                2000);
  agent_kind_selector(form);
  ImGui::PushTextWrapPos(0.0f);
  if (form.kind != AgentFormKind::managed) {
    plain_label(
        "Your worker claims explicitly assigned jobs from this team server. Creation returns a "
        "worker credential once; no model-provider key is required here.");
  } else {
    plain_label("OpenAI-compatible API base URL");
    ImGui::SetNextItemWidth(-1.0f);
    limited_field("##agent_endpoint", "https://llm.example/v1 or http://127.0.0.1:1234/v1",
                  form.endpoint, 2048);
    plain_label("Local addresses refer to the team server's computer.");
    plain_label("Model name");
    ImGui::SetNextItemWidth(360.0f * scale);
    limited_field("##agent_model", "Model identifier supplied by your provider", form.model, 200);
    plain_label(form.api_key_configured
                    ? "Replacement provider key (leave blank when keeping the current URL)"
                    : "Provider key (optional for local models)");
    ImGui::SetNextItemWidth(420.0f * scale);
    // At the cap, 8192 characters of up to four bytes take 32768 bytes, which is what AgentForm
    // reserves, so a key within it needs no larger buffer. NoUndoRedo keeps undo from bringing
    // back erased key text.
    limited_field("##agent_api_key", "", form.api_key.text(), 8192,
                  ImGuiInputTextFlags_Password | ImGuiInputTextFlags_NoUndoRedo);
    // Must directly follow the key field: GetItemID answers for the last item drawn, and any
    // widget in between would make the later wipe aim at the wrong one.
    agents.key_widget_id = ImGui::GetItemID();
    if (form.api_key_configured) {
      ImGui::Checkbox("Remove the saved provider key", &form.clear_api_key);
      plain_label("Changing the provider URL requires replacing or removing the saved key.");
    }
    coloured_label(
        "The key is sent to your team server and stored privately there. It is never returned to "
        "this form or put in chat.",
        colour::kSecondary);
  }
  plain_label("Instructions for this agent");
  const float rows = ImGui::GetTextLineHeight() * 4.0f + ImGui::GetStyle().FramePadding.y * 2.0f;
  if (text_area("##agent_instructions", form.instructions, ImVec2(-1.0f, rows))) {
    cap_chars(form.instructions, 8000);
  }
  ImGui::Checkbox("Allow teammates to ask this agent", &form.enabled);
  advanced_response_settings(form);
  // Checked every frame, so the message and the button follow the text as it is typed. Only the
  // first failing check is shown.
  auto checked = validate_agent_form(form);
  if (auto* message = std::get_if<std::string>(&checked)) {
    coloured_label(*message, colour::kSecondary);
    ImGui::BeginDisabled();
    ImGui::Button("Save agent");
    ImGui::EndDisabled();
  } else if (ImGui::Button(form.id ? "Save agent settings" : "Create agent")) {
    out.save = true;
  }
  ImGui::PopTextWrapPos();
  // Still inside the outer disabled block, so Cancel is greyed out as well without the right to
  // manage agents.
  if (ImGui::Button("Cancel settings")) out.cancel = true;
  ImGui::EndDisabled();
  return out;
}

}  // namespace tallyport::gui
