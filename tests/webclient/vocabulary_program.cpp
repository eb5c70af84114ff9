// Prints the vocabularies that the server and the desktop hold, for the tests that hold the
// browser's and the API contract's copies to them:
//
//   {"audit_actions": ["user.bootstrap", ...],
//    "indicator_kinds": [{"label": "IPv4", "text": "ipv4"}, ...],
//    "routes": [{"method": "GET", "pattern": "/health"}, ...]}

#include <iostream>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "model/enums.h"
#include "server/api/audit_action.h"
#include "server/http/app_state.h"
#include "server/http/router.h"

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
  const http::Router router = http::build_router(http::AppState{});
  for (const http::PathRoute& path : router.routes()) {
    for (const http::MethodRoute& method : path.methods) {
      json::Value route{json::Value::Object{}};
      route.set("method", std::string(http::method_text(method.method)));
      route.set("pattern", std::string(path.pattern));
      routes.push_back(std::move(route));
    }
  }
  json::Value out{json::Value::Object{}};
  out.set("indicator_kinds", std::move(kinds));
  out.set("audit_actions", std::move(actions));
  out.set("routes", std::move(routes));
  std::cout << json::to_pretty(out) << '\n';
  return std::cout.good() ? 0 : 1;
}
