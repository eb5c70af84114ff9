/*
 * Builds the JSON configuration for a new shared workflow, from a short form, an imported file or
 * a built-in practice text, and posts it through CreateWorkflow. The view edits the form in place
 * but reports button presses as flags, which apply_workflow_setup acts on afterwards. Form and
 * file both pass through workflow_config_from_form, where they are read as a typed record and
 * validated before anything is sent. The form lives in `state.workflow.setup`; while it holds an
 * imported document, that document stands in for the simple choices.
 */
#include "gui/team/workflows/workflow_setup.h"

#include <fmt/format.h>
#include <imgui.h>

#include "base/json/reader.h"
#include "base/text.h"
#include "base/uuid.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/widgets.h"
#include "model/enums.h"
#include "model/json_record.h"
#include "model/profile.h"
#include "workflow/records/workflow_config.h"
#include "workflow/validation.h"

namespace tallyport::gui {

namespace {

using base::json::Value;

// Parsed at run time by create_practice_workflow, which then overwrites `id` and `name` with the
// constants of the header. Those constants therefore decide what is posted, and an edit that
// breaks the JSON makes the creation do nothing.
constexpr std::string_view kPracticeConfig = R"json({
  "schema_version": 1,
  "id": "training-synthetic",
  "name": "Training – synthetic indicators",
  "profile": {
    "schema_version": 1,
    "id": "incident-response",
    "name": "Incident response",
    "allowed_types": [
      "ipv4",
      "ipv6",
      "domain",
      "url",
      "email",
      "md5",
      "sha1",
      "sha256",
      "sha512"
    ],
    "warning_lists": [],
    "require_reason_for_warnings": true,
    "require_all_reviewed": true,
    "export": {
      "defang": true,
      "columns": [
        {
          "field": "type",
          "heading": "type"
        },
        {
          "field": "value",
          "heading": "indicator"
        },
        {
          "field": "decision",
          "heading": "decision"
        },
        {
          "field": "reason",
          "heading": "reason"
        }
      ]
    }
  },
  "sources": [
    {
      "id": "feed",
      "format": "csv",
      "complete_snapshot": true,
      "mapping": {
        "value_field": "indicator",
        "type_field": "type",
        "fixed_kind": null
      }
    }
  ],
  "policy": {
    "client_id": "training-client",
    "ttl_days": 30,
    "max_removal_percent": 25,
    "allow_empty": false,
    "require_separate_publisher": true,
    "require_reason_for_kept": true,
    "block_import_issues": true
  }
})json";

// Any text other than "json" or "csv" gets the plain text label, matching the form's default
// format of "text".
std::string format_label(std::string_view format) {
  if (format == "json") return "JSON records";
  if (format == "csv") return "CSV file";
  return "Text / report";
}

// Builds the whole document from the simple choices, with one source called "feed". For csv with
// value field " indicator ", no fixed kind and type field "type", the mapping is value_field
// "indicator", type_field "type" and fixed_kind null. For the text format the mapping itself stays
// null.
Value form_config(const WorkflowSetupForm& form) {
  Value mapping;
  if (form.format != "text") {
    Value::Object fields{{"value_field", std::string(base::trim(form.value_field))}};
    // One of the two type settings is filled and the other written as an explicit null, so a type
    // column typed earlier is not sent beside a fixed kind.
    if (!form.fixed_kind.empty()) {
      fields.emplace("fixed_kind", form.fixed_kind);
      fields.emplace("type_field", Value());
    } else {
      fields.emplace("type_field", std::string(base::trim(form.type_field)));
      fields.emplace("fixed_kind", Value());
    }
    mapping = Value(std::move(fields));
  }
  // The default profile is turned into text and parsed back to get a plain JSON value. Should that
  // parse fail, null takes its place and is left to the check in workflow_config_from_form.
  auto profile =
      base::json::parse_json_value(model::to_value_compact(model::Profile::default_profile()));
  // Starts from the policy's defaults, so settings the form does not offer keep their default
  // values. The workflow's own id also serves as the client id.
  Value policy = model::to_json_value(workflow::WorkflowPolicy{});
  policy.set("client_id", form.id);
  policy.set("ttl_days", std::uint64_t{form.ttl_days});
  policy.set("max_removal_percent", std::uint64_t{form.max_removal_percent});
  return Value::Object{
      {"schema_version", std::uint64_t{1}},
      {"id", form.id},
      {"name", std::string(base::trim(form.name))},
      {"profile", profile ? std::move(*profile) : Value()},
      {"sources", Value::Array{Value::Object{{"id", "feed"},
                                             {"format", form.format},
                                             {"complete_snapshot", true},
                                             {"mapping", std::move(mapping)}}}},
      {"policy", std::move(policy)},
  };
}

void workflow_setup_form(WorkflowSetupForm& form, float scale, WorkflowSetupInput& input) {
  plain_label("Workflow name");
  ImGui::SetNextItemWidth(400.0f * scale);
  text_field_hint("##workflow_name", "e.g. Threat intelligence daily feed", form.name);
  focus_as_opened(form.opening);
  // An imported document hides the simple choices without clearing them, so they reappear as they
  // were when the user goes back. The name field stays, as it applies to both.
  if (!form.imported_config) {
    plain_label("Source format");
    if (begin_combo("##workflow_input_format", format_label(form.format).c_str())) {
      for (const char* format : {"text", "csv", "json"}) {
        if (ImGui::Selectable(format_label(format).c_str(), form.format == format)) {
          form.format = format;
        }
      }
      ImGui::EndCombo();
    }
    if (form.format != "text") {
      plain_label("Column or field containing the indicator");
      text_field("##workflow_value_field", form.value_field);
      constexpr const char* kFromColumn = "Type comes from a column / field";
      if (begin_combo("##workflow_fixed_type",
                      form.fixed_kind.empty() ? kFromColumn : form.fixed_kind.c_str())) {
        if (ImGui::Selectable(kFromColumn, form.fixed_kind.empty())) form.fixed_kind.clear();
        for (const std::string_view kind : model::EnumTexts<model::IndicatorKind>::texts) {
          // Copied because ImGui needs a zero-terminated string, which a string_view does not
          // promise.
          const std::string text(kind);
          if (ImGui::Selectable(text.c_str(), form.fixed_kind == kind)) form.fixed_kind = text;
        }
        ImGui::EndCombo();
      }
      if (form.fixed_kind.empty()) {
        plain_label("Column or field containing IOC type");
        text_field("##workflow_type_field", form.type_field);
      }
    }
    ImGui::AlignTextToFramePadding();
    plain_label("Validity (days)");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(90.0f * scale);
    ImGui::DragScalar("##workflow_ttl_days", ImGuiDataType_U32, &form.ttl_days, 0.25f, nullptr,
                      nullptr, "%u", ImGuiSliderFlags_AlwaysClamp);
    // The drag box is given no bounds, so the range is enforced here: 0 becomes 1 and 5000 becomes
    // 3650.
    form.ttl_days = std::clamp<std::uint32_t>(form.ttl_days, 1, 3650);
    ImGui::SameLine();
    plain_label("Maximum removal percentage");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(90.0f * scale);
    ImGui::DragScalar("##workflow_max_removal", ImGuiDataType_U8, &form.max_removal_percent, 0.25f,
                      nullptr, nullptr, "%u", ImGuiSliderFlags_AlwaysClamp);
    // The type is unsigned, so just the upper end needs holding: 120 becomes 100, and 0 stays
    // allowed.
    form.max_removal_percent = std::min<std::uint8_t>(form.max_removal_percent, 100);
    if (ImGui::CollapsingHeader("Advanced — existing workflow configuration")) {
      if (ImGui::Button("Import configuration JSON")) input.import_config = true;
    }
  } else {
    plain_label(
        fmt::format("Imported configuration · {} sources", form.imported_config->source_count));
    if (ImGui::Button("Use the simple setup instead")) input.simple_setup = true;
  }
  // A name of nothing but spaces counts as empty. This also covers an imported file without a text
  // `name`.
  ImGui::BeginDisabled(base::trim(form.name).empty());
  if (ImGui::Button("Create workflow")) input.create = true;
  ImGui::EndDisabled();
}

// Reads a chosen configuration file into the form; the error is the text to show.
base::Status import_config(WorkflowSetupForm& form, FileDialogs& dialogs) {
  auto chosen = dialogs.open_file(FileFilter{"Workflow JSON", "json"});
  if (!chosen) return chosen.error();
  // No file chosen counts as success and leaves the form untouched, so no message appears.
  if (!*chosen) return {};
  auto text = read_input_file(**chosen, kWorkflowConfigReadLimit);
  if (!text) return text.error();
  auto value = base::json::parse_json_value(*text);
  if (!value) return value.error().to_error();
  // The form changes after reading and parsing have both succeeded; a failed import keeps the
  // earlier name and choices.
  form.imported_config = read_imported_config(std::move(*value), form.name);
  return {};
}

}  // namespace

// Accepts any JSON value. An object with three `sources` gives a count of 3, while a top-level
// array gives 0 and an empty name. The former name is overwritten either way.
ImportedWorkflowConfig read_imported_config(Value document, std::string& name) {
  ImportedWorkflowConfig imported;
  const Value* sources = document.is_object() ? document.find("sources") : nullptr;
  imported.source_count =
      sources != nullptr && sources->is_array() ? sources->as_array().size() : 0;
  const Value* own_name = document.is_object() ? document.find("name") : nullptr;
  name = own_name != nullptr && own_name->is_string() ? own_name->as_string() : std::string();
  // Moved last, because `sources` and `own_name` point into the document.
  imported.document = std::move(document);
  return imported;
}

// The random part keeps the ids of separate forms apart.
WorkflowSetupForm new_workflow_setup_form() {
  WorkflowSetupForm form;
  form.id = "workflow-" + base::new_uuid();
  form.opening.start();
  return form;
}

base::Result<Value> workflow_config_from_form(const WorkflowSetupForm& form) {
  // The imported document is copied, not moved, so the form can be corrected and submitted again.
  Value value = form.imported_config ? form.imported_config->document : form_config(form);
  const std::string_view name = base::trim(form.name);
  // A name typed in the form wins over the document's own. A value that is not an object is passed
  // on unchanged to the reader below.
  if (!name.empty() && value.is_object()) value.set("name", std::string(name));
  // The reader takes its argument by move, so it gets a copy. The JSON itself is returned at the
  // end, not a rewritten form of the typed record.
  Value copy = value;
  auto config = model::read_json_value<workflow::WorkflowConfig>(std::move(copy));
  if (!config) {
    return base::Error(
        fmt::format("Invalid workflow configuration: {}", config.error().to_string()));
  }
  // Reading checks that the document fits the record; this second check applies the workflow rules
  // to the values.
  if (auto valid = workflow::validate_workflow_config(*config); !valid) {
    return base::Error(valid.error().message());
  }
  return value;
}

std::string_view practice_workflow_config_text() { return kPracticeConfig; }

// Matches the exact id, or an id and a name that both carry the training prefixes, such as
// "training-2" named "Training May". List order decides between several matches, even if the exact
// id comes later. The pointer leads into the state's list and must not be kept once that list is
// replaced.
const server::api::WorkflowSummary* listed_practice_workflow(const TeamState& state) {
  for (const server::api::WorkflowSummary& workflow : state.workflow.listed()) {
    if (workflow.id == kPracticeWorkflowId) return &workflow;
    if (workflow.id.starts_with("training-") && workflow.name.starts_with("Training")) {
      return &workflow;
    }
  }
  return nullptr;
}

void create_practice_workflow(TeamState& state) {
  // Looking in the list first avoids posting the fixed practice id again when it is already there.
  if (const server::api::WorkflowSummary* listed = listed_practice_workflow(state)) {
    select_workflow(state, listed->id);
    return;
  }
  auto config = base::json::parse_json_value(kPracticeConfig);
  if (!config) return;
  config->set("id", std::string(kPracticeWorkflowId));
  config->set("name", std::string(kPracticeWorkflowName));
  team_request(state, CreateWorkflow{Value::Object{{"config", std::move(*config)}}});
}

WorkflowSetupInput create_workflow_view(WorkflowSetupForm& form, const Fonts& fonts, float scale,
                                        bool enabled) {
  WorkflowSetupInput input;
  ImGui::PushFont(fonts.heading);
  plain_label("Create a workflow");
  ImGui::PopFont();
  ImGui::PushTextWrapPos(0.0f);
  plain_label(
      "Create this once, then import each new complete snapshot into the same workflow. "
      "Publishers can approve and publish their own work. Reviewers submit for approval. "
      "Publication checks block accidental mass removals.");
  ImGui::PopTextWrapPos();
  ImGui::BeginDisabled(!enabled);
  workflow_setup_form(form, scale, input);
  ImGui::EndDisabled();
  // Outside the disabled block, so setup can be abandoned even while the form is locked.
  if (ImGui::Button("Cancel setup")) input.cancel = true;
  return input;
}

// Switching back and importing come before creating, so a configuration built in the same call
// reflects them. Posting leaves the form open with its id, which lets a failed creation be tried
// again.
void apply_workflow_setup(TeamState& state, const WorkflowSetupInput& input, FileDialogs& dialogs) {
  if (!state.workflow.setup) return;
  WorkflowSetupForm& form = *state.workflow.setup;
  if (input.simple_setup) form.imported_config.reset();
  if (input.import_config) {
    if (auto imported = import_config(form, dialogs); !imported) {
      state.status_text = imported.error().message();
    }
  }
  std::optional<Value> config;
  if (input.create) {
    auto built = workflow_config_from_form(form);
    if (!built) {
      state.status_text = built.error().message();
    } else {
      config = std::move(*built);
    }
  }
  // Cancel wins over create: a configuration built above is dropped. The return matters because
  // `form` refers to the object just destroyed.
  if (input.cancel) {
    state.workflow.setup.reset();
    return;
  }
  if (config) {
    team_request(state, CreateWorkflow{Value::Object{{"config", std::move(*config)}}});
  }
}

}  // namespace tallyport::gui
