/*
 * Loads one workflow row for the graph by streaming through its stored JSON and keeping a few
 * members. The configuration is read first, then the decision actors, then the run if there is
 * one; the first failure ends the load with an answer naming the column. Observations are only
 * located during that pass: each indicator keeps a view into the shared run text, which must stay
 * alive as long as the indicator is used. A later call parses that view into records of its own.
 */
#include "server/collaboration/graph_workflow.h"

#include <algorithm>
#include <utility>

#include "base/json/reader.h"
#include "model/enums.h"
#include "server/workflows/workflow_row.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

namespace {

template <typename T>
bool is_enum_text(std::string_view text) {
  const auto& texts = model::EnumTexts<T>::texts;
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// `input` must be the very text `r` reads, because the reader's offsets are used to cut a view out
// of it.
json::JsonStatus read_indicator(json::JsonReader& r, std::string_view input, GraphIndicator& out) {
  bool has_decision = false;
  auto read = r.read_object([&](std::string_view key) -> json::JsonStatus {
    if (key == "id") return r.read_string_into(out.id);
    if (key == "kind") return r.read_string_into(out.kind);
    if (key == "value") return r.read_string_into(out.value);
    if (key == "observations") {
      r.peek_ws();
      const std::size_t start = r.offset();
      TP_TRY_STATUS(r.skip_value());
      // A value running from offset 40 up to 52 becomes the 12 bytes `substr(40, 12)`; nothing is
      // copied.
      out.observations_json = input.substr(start, r.offset() - start);
      return {};
    }
    if (key == "decision") {
      has_decision = true;
      return r.read_object([&](std::string_view field) -> json::JsonStatus {
        if (field == "state") return r.read_string_into(out.state);
        if (field == "reason") return r.read_string_into(out.reason);
        if (field == "updated_at") return r.read_string_into(out.updated_at);
        return r.skip_value();
      });
    }
    return r.skip_value();
  });
  if (!read) return read;
  // One indicator without an id, a decision or a known kind and state fails the whole run. A
  // missing value, reason or time is let through as empty text.
  if (out.id.empty() || !has_decision || !is_enum_text<model::IndicatorKind>(out.kind) ||
      !is_enum_text<model::DecisionState>(out.state)) {
    return r.error_here("not a stored indicator");
  }
  return {};
}

json::JsonStatus read_run(std::string_view text, std::vector<GraphIndicator>& out) {
  json::JsonReader r(text, json::JsonReader::Holding::bytes);
  bool has_indicators = false;
  TP_TRY_STATUS(r.read_object([&](std::string_view key) -> json::JsonStatus {
    if (key != "review") return r.skip_value();
    return r.read_object([&](std::string_view member) -> json::JsonStatus {
      if (member != "indicators") return r.skip_value();
      has_indicators = true;
      // Starts the list afresh, so a repeated key cannot append to the indicators of an earlier
      // one.
      out.clear();
      return r.read_list([&](json::JsonReader& e) -> json::JsonStatus {
        return read_indicator(e, text, out.emplace_back());
      });
    });
  }));
  TP_TRY_STATUS(r.finish());
  if (!has_indicators) return r.error_here("no indicators");
  return {};
}

json::JsonStatus read_config(std::string_view text, GraphWorkflow& out) {
  json::JsonReader r(text, json::JsonReader::Holding::bytes);
  bool has_id = false;
  bool has_name = false;
  TP_TRY_STATUS(r.read_object([&](std::string_view key) -> json::JsonStatus {
    if (key == "id") {
      has_id = true;
      return r.read_string_into(out.id);
    }
    if (key == "name") {
      has_name = true;
      return r.read_string_into(out.name);
    }
    return r.skip_value();
  }));
  TP_TRY_STATUS(r.finish());
  // Only presence is required: an empty id or name still passes.
  if (!has_id || !has_name) return r.error_here("not a stored configuration");
  return {};
}

}  // namespace

ApiResult<GraphWorkflow> load_graph_workflow(base::SqliteConnection& db, std::string_view id) {
  auto row = read_workflow_row(db, id);
  if (!row) return std::move(row).error();
  GraphWorkflow out;
  out.revision = row->revision();
  const std::string key = api::row_key("id", id);
  if (!read_config(row->config_json(), out)) {
    return api::unreadable_document_answer("workflows", "config_json", key);
  }
  auto actors = row->decision_actors();
  if (!actors) return api::unreadable_document_answer("workflows", "actors_json", key);
  out.decision_actors = std::move(*actors);
  if (const std::optional<std::string_view> run = row->run_json()) {
    out.has_run = true;
    // The run is copied before parsing because the indicators keep views into it. Views into
    // `*run` would depend on `row`, which ends with this function.
    out.run_text = std::make_shared<const std::string>(*run);
    if (!read_run(*out.run_text, out.indicators)) {
      return api::unreadable_document_answer("workflows", "run_json", key);
    }
  }
  return out;
}

ApiResult<std::vector<GraphObservation>> graph_observations(std::string_view workflow_id,
                                                            const GraphIndicator& indicator) {
  std::vector<GraphObservation> out;
  // An indicator stored without the member kept an empty view, which counts as no observations,
  // not as an error.
  if (indicator.observations_json.empty()) return out;
  json::JsonReader reader(indicator.observations_json, json::JsonReader::Holding::bytes);
  auto read = reader.read_list([&](json::JsonReader& r) -> json::JsonStatus {
    GraphObservation& o = out.emplace_back();
    return r.read_object([&](std::string_view key) -> json::JsonStatus {
      if (key == "source_name") return r.read_string_into(o.source_name);
      if (key == "source_sha256") return r.read_string_into(o.source_sha256);
      if (key == "location") return r.read_string_into(o.location);
      if (key == "raw") return r.read_string_into(o.raw);
      if (key == "context") return r.read_string_into(o.context);
      return r.skip_value();
    });
  });
  // The load merely skipped over this array, so an observation of the wrong shape first shows up
  // here, and is reported against the same column as a bad run.
  if (!read) {
    return api::unreadable_document_answer("workflows", "run_json",
                                           api::row_key("id", workflow_id));
  }
  return out;
}

}  // namespace tallyport::server
