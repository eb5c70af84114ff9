/*
 * Stages one full snapshot per configured source in memory and turns the set into the body of the
 * prepare request. The drawing step reads the state as const and only records what was pressed;
 * the apply step then carries that out on the staged map, keyed by source id, which the next
 * drawing reads again. The import button is enabled only for a complete set within the limit. A
 * source declared empty is an entry in the map like any other, which keeps it apart from a source
 * with nothing staged.
 */
#include "gui/team/review/snapshot_import.h"

#include <fmt/format.h>
#include <imgui.h>

#include "base/utf8.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using server::api::DetailSource;

// Quotes every cell, needed or not, and doubles inner quotes, so a field name holding a comma or a
// quote stays one column: a"b becomes "a""b".
std::string csv_cell(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool stage_button(const char* label, bool enabled, const char* hover = nullptr) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label);
  ImGui::EndDisabled();
  // A disabled item does not count as hovered by default; the flag lets the tooltip explain the
  // button even while it cannot be pressed.
  if (hover != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", hover);
  }
  return pressed && enabled;
}

}  // namespace

// For CSV with a mapping the result is a header row and no data rows: the value column, then the
// type column if one is mapped, as in "ioc","kind" and a line end. JSON gives an empty array. Any
// other format, and CSV without a mapping, gives an empty string, which still counts as staged.
std::string empty_snapshot_content(const DetailSource& source) {
  const std::optional<model::InputFormat> format = source.input_format();
  if (format == model::InputFormat::csv && source.mapping) {
    std::string line = csv_cell(source.mapping->value_field);
    if (source.mapping->type_field) {
      line += ",";
      line += csv_cell(*source.mapping->type_field);
    }
    return line + "\n";
  }
  if (format == model::InputFormat::json) return "[]";
  return {};
}

// Day 2 drops config-endpoint.example, adds new-endpoint.example, rewords the context of the url
// row and reorders the rest, so importing it after day 1 shows a removal, an addition and a
// change. Any day other than 2 gives day 1. The texts are built once and live until the program
// ends, so the returned reference stays valid.
const std::string& practice_sample(int day) {
  static const std::string kDay1 =
      "type,indicator,context,case\n"
      "domain,config-endpoint.example,Configuration endpoint from training sample,IR-0042\n"
      "url,hxxps://stage-one.example/download?id=7,First stage download observed in training "
      "notes,IR-0042\n"
      "ipv4,198.51.100.23,Training network observation,IR-0042\n"
      "sha256," +
      std::string(64, 'a') +
      ",Synthetic hash-shaped training value,IR-0042\n"
      "domain,shared-service.example,Shared service requiring analyst context,IR-0042\n";
  static const std::string kDay2 =
      "type,indicator,context,case\n"
      "sha256," +
      std::string(64, 'a') +
      ",Synthetic hash-shaped training value,IR-0042\n"
      "url,hxxps://stage-one.example/download?id=7,Revised assessment: endpoint now parked in "
      "this training scenario,IR-0042\n"
      "domain,shared-service.example,Shared service requiring analyst context,IR-0042\n"
      "ipv4,198.51.100.23,Training network observation,IR-0042\n"
      "domain,new-endpoint.example,New endpoint in training configuration,IR-0042\n";
  return day == 2 ? kDay2 : kDay1;
}

// The sole source must have the id "feed" because apply_snapshot_import stores the sample under
// that key, and its format must be CSV because the samples are CSV text.
bool practice_workflow(const std::string& workflow_id, const std::vector<DetailSource>& sources) {
  return workflow_id.size() >= 9 && workflow_id.starts_with("training-") && sources.size() == 1 &&
         sources[0].id == "feed" && sources[0].input_format() == model::InputFormat::csv;
}

std::uint64_t staged_bytes(const std::map<std::string, StagedSnapshot>& staged) {
  std::uint64_t total = 0;
  for (const auto& [id, snapshot] : staged) total += snapshot.content.size();
  return total;
}

bool snapshots_ready(const std::map<std::string, StagedSnapshot>& staged,
                     const std::vector<DetailSource>& sources) {
  if (sources.empty()) return false;
  for (const DetailSource& source : sources) {
    // Presence in the map is what counts, not the content, so an explicit empty snapshot satisfies
    // its source.
    if (staged.count(source.id) == 0) return false;
  }
  // Sums every staged entry, even one whose id is not among the sources; a total exactly at the
  // limit passes.
  return staged_bytes(staged) <= kStagedSnapshotLimit;
}

// Walks the sources rather than the map, so the inputs follow the configured order and a staged
// entry of an unknown source is not sent. A source with nothing staged would go out as empty
// content, so call this only once snapshots_ready holds.
Value prepare_body(const std::map<std::string, StagedSnapshot>& staged,
                   const std::vector<DetailSource>& sources, std::int64_t revision) {
  Value inputs = Value::Array{};
  for (const DetailSource& source : sources) {
    auto found = staged.find(source.id);
    Value input = Value::Object{};
    input.set("content", found != staged.end() ? found->second.content : std::string());
    input.set("format", source.format);
    input.set("name", source.id);
    inputs.push_back(std::move(input));
  }
  Value body = Value::Object{};
  body.set("expected_revision", Value::integer(revision));
  body.set("inputs", std::move(inputs));
  return body;
}

SnapshotImportInput snapshot_import_step(const TeamState& state,
                                         const std::vector<DetailSource>& sources, bool can_review,
                                         bool idle, std::int64_t revision, const Fonts& fonts) {
  SnapshotImportInput input;
  const std::map<std::string, StagedSnapshot>& staged = state.review.staged_snapshot;
  ImGui::PushTextWrapPos(0.0f);
  plain_label(
      "Choose a full replacement snapshot for every configured source. A missing row can "
      "withdraw a published IOC. Do not upload an incremental patch.");
  ImGui::PopTextWrapPos();
  if (practice_workflow(state.workflow.id, sources)) {
    if (stage_button("Load practice day 1", can_review)) input.practice_day = 1;
    ImGui::SameLine();
    if (stage_button("Load practice day 2", can_review)) input.practice_day = 2;
  }
  for (const DetailSource& source : sources) {
    const std::string& id = source.id;
    // The button labels repeat for each source; the id scope keeps ImGui from treating them as the
    // same button.
    ImGui::PushID(id.c_str());
    bold_text(fonts, fmt::format("{} ({})", id, source.format_text()));
    ImGui::SameLine();
    auto found = staged.find(id);
    if (found != staged.end()) {
      plain_label(fmt::format("{} · {} bytes", found->second.name, found->second.content.size()));
    } else {
      coloured_label("Not staged", colour::kSecondary);
    }
    if (source.mapping) {
      const std::optional<std::string>& type =
          source.mapping->type_field ? source.mapping->type_field : source.mapping->fixed_kind;
      coloured_label(fmt::format("Indicator field: {} · Type: {}", source.mapping->value_field,
                                 type ? *type : std::string("unknown")),
                     colour::kSecondary);
    }
    if (stage_button("Choose file", can_review)) input.choose_file = id;
    ImGui::SameLine();
    if (stage_button("Stage empty snapshot", can_review,
                     "Explicitly declare this source empty; previously published indicators may "
                     "be removed. The server still applies the publication policy.")) {
      input.stage_empty = id;
    }
    ImGui::SameLine();
    // Clearing and discarding change only local memory, so they need an idle state and something
    // staged, but not can_review.
    if (stage_button("Clear staged file", idle && found != staged.end())) input.clear_source = id;
    ImGui::PopID();
  }
  const std::uint64_t bytes = staged_bytes(staged);
  plain_label(
      fmt::format("{} / {} sources staged · {} bytes", staged.size(), sources.size(), bytes));
  if (bytes > kStagedSnapshotLimit) {
    coloured_label("Combined input exceeds the 20 MiB limit.", colour::kWarning);
  }
  // The body copies the staged contents, up to 20 MiB, so it is built only in the frame of the
  // press.
  if (stage_button("Import and prepare review", can_review && snapshots_ready(staged, sources))) {
    input.prepare = prepare_body(staged, sources, revision);
  }
  ImGui::SameLine();
  if (stage_button("Discard staged files", idle && !staged.empty())) input.discard = true;
  return input;
}

void apply_snapshot_import(TeamState& state, const SnapshotImportInput& input,
                           const std::vector<DetailSource>& sources, FileDialogs* dialogs) {
  if (input.practice_day != 0) {
    // Replaces whatever was staged for "feed". The day is not checked against the workflow here;
    // the step offers the buttons only where practice_workflow holds.
    state.review.staged_snapshot["feed"] =
        StagedSnapshot{practice_sample(input.practice_day),
                       input.practice_day == 2 ? "Load practice day 2" : "Load practice day 1"};
  }
  if (input.stage_empty) {
    // The source is looked up again because its format and mapping shape the empty content; an id
    // that is no longer configured stages nothing.
    for (const DetailSource& source : sources) {
      if (source.id != *input.stage_empty) continue;
      state.review.staged_snapshot[*input.stage_empty] =
          StagedSnapshot{empty_snapshot_content(source), "Explicit empty snapshot"};
      break;
    }
  }
  if (input.clear_source) state.review.staged_snapshot.erase(*input.clear_source);
  if (input.discard) state.review.staged_snapshot.clear();
  // Comes last because a failed or cancelled dialog returns from the function. On each of those
  // paths the snapshot staged earlier for this source stays in place.
  if (input.choose_file && dialogs != nullptr) {
    // Any file: a snapshot's name says nothing about its format.
    auto chosen = dialogs->open_files();
    if (!chosen) {
      state.status_text = chosen.error().message();
      return;
    }
    if (!*chosen || (*chosen)->empty()) return;
    const std::filesystem::path& path = (*chosen)->front();
    // One file may use up the whole combined limit; whether it fits together with the others is
    // decided later by snapshots_ready.
    auto text = read_input_file(path, kStagedSnapshotLimit);
    if (!text) {
      state.status_text = text.error().message();
      return;
    }
    const std::u8string name = path.filename().u8string();
    StagedSnapshot staged{std::move(*text),
                          base::utf8_lossy(std::string(name.begin(), name.end()))};
    // Has to run before the move below, which leaves staged.name without a dependable value.
    want_glyphs(staged.name);
    state.review.staged_snapshot[*input.choose_file] = std::move(staged);
  }
}

}  // namespace tallyport::gui
