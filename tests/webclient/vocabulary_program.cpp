// Prints the vocabularies that the server and the desktop hold, for the tests that hold the
// browser's and the API contract's copies to them:
//
//   {"audit_actions": ["user.bootstrap", ...],
//    "indicator_kinds": [{"label": "IPv4", "text": "ipv4"}, ...],
//    "new_workflow": {"mapping": {...}, "policy": {...}, "profile": {...}, "schema_version": 1},
//    "roles": [{"label": "Feed reader (integration)", "text": "feed_reader"}, ...],
//    "routes": [{"method": "GET", "pattern": "/health"}, ...]}

#include <iostream>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "model/enums.h"
#include "server/api/account.h"
#include "server/api/audit_action.h"
#include "server/http/app_state.h"
#include "server/http/router.h"
#include "workflow/records/workflow_config.h"

// Takes no input and fills each list from the tables and default values that the linked code
// itself defines, in the order of those tables. A new role, action, kind or route therefore
// appears in the output without a change here.
int main() {
  namespace json = tallyport::base::json;
  namespace model = tallyport::model;
  json::Value::Array kinds;
  for (const model::IndicatorKindInfo& info : model::kIndicatorKinds) {
    json::Value kind{json::Value::Object{}};
    kind.set("text", std::string(info.text));
    kind.set("label", std::string(info.label));
    kinds.push_back(std::move(kind));
  }
  json::Value::Array actions;
  for (const std::string_view text : model::EnumTexts<tallyport::server::api::AuditAction>::texts) {
    actions.emplace_back(std::string(text));
  }
  namespace http = tallyport::server::http;
  json::Value::Array routes;
  // The state is default-constructed because only the route table is read and no request is
  // handled.
  const http::Router router = http::build_router(http::AppState{});
  for (const http::PathRoute& path : router.routes()) {
    // Gives one entry per method, so a path with both GET and POST appears twice with the same
    // pattern.
    for (const http::MethodRoute& method : path.methods) {
      json::Value route{json::Value::Object{}};
      route.set("method", std::string(http::method_text(method.method)));
      route.set("pattern", std::string(path.pattern));
      routes.push_back(std::move(route));
    }
  }
  namespace api = tallyport::server::api;
  json::Value::Array roles;
  for (const std::string_view text : model::EnumTexts<api::TeamRole>::texts) {
    json::Value role{json::Value::Object{}};
    role.set("text", std::string(text));
    // Roles take their label from a function rather than a table row. The dereference relies on
    // from_text accepting every text in the role's own table.
    role.set("label", std::string(api::team_role_label(*model::from_text<api::TeamRole>(text))));
    roles.push_back(std::move(role));
  }
  namespace workflow = tallyport::workflow;
  json::Value new_workflow{json::Value::Object{}};
  // The version and the parts below come from default values, so a changed default shows up here.
  // The braces make a narrowing conversion a compile error.
  new_workflow.set("schema_version", std::uint64_t{workflow::WorkflowConfig{}.schema_version});
  new_workflow.set("profile", model::to_json_value(model::Profile::default_profile()));
  new_workflow.set("policy", model::to_json_value(workflow::WorkflowPolicy{}));
  new_workflow.set("mapping", model::to_json_value(workflow::new_source_mapping()));
  json::Value out{json::Value::Object{}};
  out.set("indicator_kinds", std::move(kinds));
  out.set("audit_actions", std::move(actions));
  out.set("routes", std::move(routes));
  out.set("roles", std::move(roles));
  out.set("new_workflow", std::move(new_workflow));
  std::cout << json::to_pretty(out) << '\n';
  // The exit status is 1 if the stream has recorded a write error by this point.
  return std::cout.good() ? 0 : 1;
}
