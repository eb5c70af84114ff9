#pragma once

// Bodies of the collaboration, chat, shared-investigation, enrichment and agent routes.
// The readers check JSON shape and types only; cursors, lengths, kinds, consent and
// permissions are the handlers' to check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_record.h"
#include "model/review.h"
#include "server/api/request_body.h"

namespace tallyport::server::api {

using model::defaulted;
using model::nullable;
using model::optional;
using model::required;

struct SyncRequest : RequestBody<SyncRequest> {
  static constexpr std::string_view kRecordName = "SyncRequest";
  std::string session_id;
  std::optional<std::string> workflow_id;
  std::string view;
  std::optional<std::string> selected_ioc;
  std::int64_t after_activity = 0;
  std::int64_t after_message = 0;
  std::int64_t after_edit = 0;
  std::optional<std::int64_t> read_up_to;
  bool typing = false;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("session_id"), s.session_id);
    v(optional("workflow_id"), s.workflow_id);
    v(required("view"), s.view);
    v(optional("selected_ioc"), s.selected_ioc);
    v(defaulted("after_activity"), s.after_activity);
    v(defaulted("after_message"), s.after_message);
    v(defaulted("after_edit"), s.after_edit);
    v(optional("read_up_to"), s.read_up_to);
    v(defaulted("typing"), s.typing);
  }
};

struct LeaveRequest : RequestBody<LeaveRequest> {
  static constexpr std::string_view kRecordName = "LeaveRequest";
  std::string session_id;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("session_id"), s.session_id);
  }
};

struct ReadRequest : RequestBody<ReadRequest> {
  static constexpr std::string_view kRecordName = "ReadRequest";
  std::optional<std::string> workflow_id;
  std::optional<std::int64_t> last_read_message_id;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(optional("workflow_id"), s.workflow_id);
    v(optional("last_read_message_id"), s.last_read_message_id);
  }
};

struct MessageRequest : RequestBody<MessageRequest> {
  static constexpr std::string_view kRecordName = "MessageRequest";
  std::string client_message_id;
  std::optional<std::string> workflow_id;
  std::string body;
  std::optional<std::string> indicator_id;
  std::optional<std::int64_t> reply_to;
  std::optional<std::string> agent_id;
  std::vector<std::string> mention_user_ids;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("client_message_id"), s.client_message_id);
    v(optional("workflow_id"), s.workflow_id);
    v(required("body"), s.body);
    v(optional("indicator_id"), s.indicator_id);
    v(optional("reply_to"), s.reply_to);
    v(optional("agent_id"), s.agent_id);
    v(defaulted("mention_user_ids"), s.mention_user_ids);
  }
};

struct EditMessageRequest : RequestBody<EditMessageRequest> {
  static constexpr std::string_view kRecordName = "EditMessageRequest";
  std::string body;
  std::int64_t expected_edit_version = 0;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("body"), s.body);
    v(required("expected_edit_version"), s.expected_edit_version);
  }
};

// Saving a shared investigation. Clients may stamp extra keys on it; they are skipped
// (still well-formed) rather than refused.
struct Save : RequestBody<Save> {
  static constexpr std::string_view kRecordName = "Save";
  static constexpr bool kRefuseUnknown = false;
  std::int64_t expected_revision = 0;
  model::Review review;
  bool submit_for_review = false;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("expected_revision"), s.expected_revision);
    v(required("review"), s.review);
    v(defaulted("submit_for_review"), s.submit_for_review);
  }
};

struct StartEnrichment : RequestBody<StartEnrichment> {
  static constexpr std::string_view kRecordName = "StartEnrichment";
  std::int64_t expected_revision = 0;
  std::vector<std::string> ids;
  bool consent = false;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("expected_revision"), s.expected_revision);
    v(required("ids"), s.ids);
    v(required("consent"), s.consent);
  }
};

// The provider request field that carries an agent's output limit when none is given.
std::string default_token_limit_field();

struct AgentConfig : RequestBody<AgentConfig> {
  static constexpr std::string_view kRecordName = "AgentConfig";
  std::string name;
  std::string kind;
  bool enabled = true;
  std::string description;
  std::optional<std::string> endpoint;
  std::optional<std::string> model;
  std::string instructions;
  // None keeps the stored key.
  std::optional<std::string> api_key;
  bool clear_api_key = false;
  std::uint32_t max_output_tokens = 1024;
  std::string token_limit_field = default_token_limit_field();

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("name"), s.name);
    v(required("kind"), s.kind);
    v(defaulted("enabled"), s.enabled);
    v(defaulted("description"), s.description);
    v(nullable("endpoint"), s.endpoint);
    v(nullable("model"), s.model);
    v(defaulted("instructions"), s.instructions);
    v(nullable("api_key"), s.api_key);
    v(defaulted("clear_api_key"), s.clear_api_key);
    v(defaulted("max_output_tokens"), s.max_output_tokens);
    v(defaulted("token_limit_field"), s.token_limit_field);
  }
};

struct AttemptRequest : RequestBody<AttemptRequest> {
  static constexpr std::string_view kRecordName = "AttemptRequest";
  std::int64_t expected_attempt = 0;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("expected_attempt"), s.expected_attempt);
  }
};

struct ClaimRequest : RequestBody<ClaimRequest> {
  static constexpr std::string_view kRecordName = "ClaimRequest";
  std::string client_claim_id;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("client_claim_id"), s.client_claim_id);
  }
};

struct CompleteRequest : RequestBody<CompleteRequest> {
  static constexpr std::string_view kRecordName = "CompleteRequest";
  std::string lease_token;
  std::string body;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("lease_token"), s.lease_token);
    v(required("body"), s.body);
  }
};

struct FailRequest : RequestBody<FailRequest> {
  static constexpr std::string_view kRecordName = "FailRequest";
  std::string lease_token;
  std::string error;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("lease_token"), s.lease_token);
    v(required("error"), s.error);
  }
};

}  // namespace tallyport::server::api

// Compiled once, in collaboration_bodies_json.cpp.
namespace tallyport::model {
extern template struct JsonCodec<server::api::SyncRequest>;
extern template struct JsonCodec<server::api::LeaveRequest>;
extern template struct JsonCodec<server::api::ReadRequest>;
extern template struct JsonCodec<server::api::MessageRequest>;
extern template struct JsonCodec<server::api::EditMessageRequest>;
extern template struct JsonCodec<server::api::Save>;
extern template struct JsonCodec<server::api::StartEnrichment>;
extern template struct JsonCodec<server::api::AgentConfig>;
extern template struct JsonCodec<server::api::AttemptRequest>;
extern template struct JsonCodec<server::api::ClaimRequest>;
extern template struct JsonCodec<server::api::CompleteRequest>;
extern template struct JsonCodec<server::api::FailRequest>;
}  // namespace tallyport::model
