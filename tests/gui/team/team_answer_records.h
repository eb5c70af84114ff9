#pragma once

// The records the team client reads from the server's answers, made in tests from the answers'
// JSON the way the appliers read them; a fixture that does not read fails the test.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "model/json_record.h"
#include "server/api/chat_answers.h"
#include "server/api/live_answers.h"
#include "server/api/team_answers.h"
#include "server/api/workflow_detail_answers.h"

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

// The presence entries of an array of presence records, read as a sync answer's `presence`.
inline std::vector<server::api::PresenceEntry> presence_records(base::json::Value presence) {
  base::json::Value answer;
  answer.set("presence", std::move(presence));
  return server::api::read_presence(answer, static_cast<std::size_t>(-1));
}

// The agent jobs of an array of job records, read as a sync answer's `agent_jobs`.
inline std::vector<server::api::AgentJob> agent_job_records(base::json::Value jobs) {
  base::json::Value answer;
  answer.set("agent_jobs", std::move(jobs));
  auto read = server::api::read_sync_agents(answer, static_cast<std::size_t>(-1)).jobs;
  if (!read) ADD_FAILURE() << "no agent_jobs array";
  return std::move(read).value_or(std::vector<server::api::AgentJob>{});
}

inline server::api::MemberList member_list_record(base::json::Value answer) {
  return answer_record<server::api::MemberList>(std::move(answer));
}

// A chat message record as the chat's readers read it; one without an integer id fails the test.
inline server::api::ChatMessage chat_message_record(base::json::Value record) {
  auto read = server::api::read_chat_message(std::move(record));
  if (!read) {
    ADD_FAILURE() << "the chat message has no integer id";
    return {};
  }
  return std::move(*read);
}

// The messages of an array of message records, read as an answer's `messages`.
inline std::vector<server::api::ChatMessage> chat_messages_record(base::json::Value messages) {
  base::json::Value answer;
  answer.set("messages", std::move(messages));
  return server::api::read_chat_messages(std::move(answer));
}

// The rooms of an array of room records, read as an answer's `rooms`.
inline std::vector<server::api::ChatRoom> chat_rooms_record(base::json::Value rooms) {
  base::json::Value answer;
  answer.set("rooms", std::move(rooms));
  return server::api::read_chat_rooms(answer).value_or(std::vector<server::api::ChatRoom>{});
}

// The review part of a workflow detail, read as holding the detail reads it.
inline server::api::WorkflowRunReview run_review_record(base::json::Value detail) {
  return server::api::read_workflow_run_review(detail);
}

// One indicator of a run whose detail has these `decision_actors` and `decision_approvals`.
inline server::api::ReviewIndicator review_indicator_record(
    base::json::Value indicator, base::json::Value actors = base::json::Value::Object{},
    base::json::Value approvals = base::json::Value::Object{}) {
  using base::json::Value;
  server::api::WorkflowRunReview review = run_review_record(Value::Object{
      {"run", Value::Object{{"review",
                             Value::Object{{"indicators", Value::Array{std::move(indicator)}}}}}},
      {"decision_actors", std::move(actors)},
      {"decision_approvals", std::move(approvals)}});
  EXPECT_EQ(review.indicators.size(), 1u);
  return review.indicators.empty() ? server::api::ReviewIndicator{}
                                   : std::move(review.indicators.front());
}

// Lenient look-ups in an answer or a sent body, for what a test checks of them: a missing member
// or one of another type counts as absent.
inline const base::json::Value* json_member(const base::json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}
inline std::string json_text(const base::json::Value& value, std::string_view key) {
  const base::json::Value* found = json_member(value, key);
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}
inline bool json_true(const base::json::Value& value, std::string_view key) {
  const base::json::Value* found = json_member(value, key);
  return found != nullptr && found->is_bool() && found->as_bool();
}
// `value.a.b…` along `keys`, or null.
inline const base::json::Value* json_path(const base::json::Value& value,
                                          std::initializer_list<std::string_view> keys) {
  const base::json::Value* at = &value;
  for (std::string_view key : keys) {
    at = json_member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

}  // namespace tallyport::gui
