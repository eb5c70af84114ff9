#pragma once

// The records the team client reads from the server's answers, made in tests from the answers'
// JSON the way the appliers read them; a fixture that does not read fails the test.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/json/value.h"
#include "model/json_record.h"
#include "server/api/team_answers.h"

namespace tallyport::gui {

template <typename Record>
Record answer_record(base::json::Value answer) {
  auto read = model::read_json_value<Record>(std::move(answer));
  if (!read) {
    ADD_FAILURE() << read.error().to_string();
    return Record{};
  }
  return std::move(*read);
}

inline server::api::TeamIdentity identity_record(base::json::Value answer) {
  return answer_record<server::api::TeamIdentity>(std::move(answer));
}

// The agents of an array of agent records, read as the agent list answer's `agents`.
inline std::vector<server::api::TeamAgent> agent_list_record(base::json::Value agents) {
  base::json::Value answer;
  answer.set("agents", std::move(agents));
  return server::api::read_agent_list(answer);
}

inline server::api::MemberList member_list_record(base::json::Value answer) {
  return answer_record<server::api::MemberList>(std::move(answer));
}

}  // namespace tallyport::gui
