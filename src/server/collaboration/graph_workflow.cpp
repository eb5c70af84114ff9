#include "server/collaboration/graph_workflow.h"

#include <algorithm>
#include <utility>

#include "base/json/reader.h"
#include "model/enums.h"

namespace tallyport::server {

namespace json = base::json;
using api::ApiError;
using api::ApiResult;

namespace {

// Reads an object, calling `member(key)` at each member's value; `member` reads or skips it.
template <typename F>
json::JsonStatus read_object(json::JsonReader& r, F&& member) {
  const int c = r.peek_ws();
  if (c != '{') return r.error_peek("expected an object");
  if (auto entered = r.enter(); !entered) return entered;
  r.eat();
  json::JsonStatus inner;
  bool first = true;
  for (;;) {
    std::string_view key_view;
    auto more = r.next_key(first, key_view);
    if (!more) {
      inner = std::move(more).error();
      break;
    }
    if (!*more) break;
    const std::string key(key_view);
    if (auto s = r.colon(); !s) {
      inner = std::move(s).error();
      break;
    }
    if (auto s = member(std::string_view(key)); !s) {
      inner = std::move(s).error();
      break;
    }
  }
  r.leave();
  json::JsonStatus end = r.end_object();
  if (!inner) return inner;
  return end;
}

template <typename T>
bool is_enum_text(std::string_view text) {
  const auto& texts = model::EnumTexts<T>::texts;
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

json::JsonStatus read_indicator(json::JsonReader& r, std::string_view input, GraphIndicator& out) {
  bool has_decision = false;
  auto read = read_object(r, [&](std::string_view key) -> json::JsonStatus {
    if (key == "id") return r.read_string_into(out.id);
    if (key == "kind") return r.read_string_into(out.kind);
    if (key == "value") return r.read_string_into(out.value);
    if (key == "observations") {
      r.peek_ws();
      const std::size_t start = r.offset();
      TP_TRY_STATUS(r.skip_value());
      out.observations_json = input.substr(start, r.offset() - start);
      return {};
    }
    if (key == "decision") {
      has_decision = true;
      return read_object(r, [&](std::string_view field) -> json::JsonStatus {
        if (field == "state") return r.read_string_into(out.state);
        if (field == "reason") return r.read_string_into(out.reason);
        if (field == "updated_at") return r.read_string_into(out.updated_at);
        return r.skip_value();
      });
    }
    return r.skip_value();
  });
  if (!read) return read;
  if (out.id.empty() || !has_decision || !is_enum_text<model::IndicatorKind>(out.kind) ||
      !is_enum_text<model::DecisionState>(out.state)) {
    return r.error_here("not a stored indicator");
  }
  return {};
}

json::JsonStatus read_run(std::string_view text, std::vector<GraphIndicator>& out) {
  json::JsonReader r(text, json::JsonReader::Holding::bytes);
  bool has_indicators = false;
  TP_TRY_STATUS(read_object(r, [&](std::string_view key) -> json::JsonStatus {
    if (key != "review") return r.skip_value();
    return read_object(r, [&](std::string_view member) -> json::JsonStatus {
      if (member != "indicators") return r.skip_value();
      has_indicators = true;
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
  TP_TRY_STATUS(read_object(r, [&](std::string_view key) -> json::JsonStatus {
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
  if (!has_id || !has_name) return r.error_here("not a stored configuration");
  return {};
}

json::JsonStatus read_actors(std::string_view text, std::map<std::string, std::string>& out) {
  json::JsonReader r(text, json::JsonReader::Holding::bytes);
  TP_TRY_STATUS(read_object(r, [&](std::string_view key) -> json::JsonStatus {
    return r.read_string_into(out[std::string(key)]);
  }));
  return r.finish();
}

}  // namespace

ApiResult<GraphWorkflow> load_graph_workflow(base::SqliteConnection& db, std::string_view id) {
  auto query =
      db.prepare("SELECT revision,config_json,run_json,actors_json FROM workflows WHERE id=?1");
  if (!query || !query->bind(1, id)) return ApiError::internal();
  auto row = query->step();
  if (!row) return ApiError::internal();
  if (!*row) return ApiError::not_found();
  if (query->column_type(0) != base::SqliteType::integer ||
      query->column_type(1) != base::SqliteType::text ||
      (query->column_type(2) != base::SqliteType::text && !query->column_is_null(2)) ||
      query->column_type(3) != base::SqliteType::text) {
    return ApiError::internal();
  }
  GraphWorkflow out;
  out.revision = query->column_int64(0);
  if (!read_config(query->column_text_view(1), out) ||
      !read_actors(query->column_text_view(3), out.decision_actors)) {
    return ApiError::internal();
  }
  if (!query->column_is_null(2)) {
    out.has_run = true;
    out.run_text = std::make_shared<const std::string>(query->column_text_view(2));
    if (!read_run(*out.run_text, out.indicators)) return ApiError::internal();
  }
  return out;
}

ApiResult<std::vector<GraphObservation>> graph_observations(const GraphIndicator& indicator) {
  std::vector<GraphObservation> out;
  if (indicator.observations_json.empty()) return out;
  json::JsonReader reader(indicator.observations_json, json::JsonReader::Holding::bytes);
  auto read = reader.read_list([&](json::JsonReader& r) -> json::JsonStatus {
    GraphObservation& o = out.emplace_back();
    return read_object(r, [&](std::string_view key) -> json::JsonStatus {
      if (key == "source_name") return r.read_string_into(o.source_name);
      if (key == "source_sha256") return r.read_string_into(o.source_sha256);
      if (key == "location") return r.read_string_into(o.location);
      if (key == "raw") return r.read_string_into(o.raw);
      if (key == "context") return r.read_string_into(o.context);
      return r.skip_value();
    });
  });
  if (!read) return ApiError::internal();
  return out;
}

}  // namespace tallyport::server
