// Prints the vocabularies that the server and the desktop hold, for the tests that hold the
// browser's and the API contract's copies to them:
//
//   {"audit_actions": ["user.bootstrap", ...],
//    "indicator_kinds": [{"label": "IPv4", "text": "ipv4"}, ...]}

#include <iostream>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "model/enums.h"
#include "server/api/audit_action.h"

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
  json::Value out{json::Value::Object{}};
  out.set("indicator_kinds", std::move(kinds));
  out.set("audit_actions", std::move(actions));
  std::cout << json::to_pretty(out) << '\n';
  return std::cout.good() ? 0 : 1;
}
