/*
 * Declares the request bodies of the shared-workflow routes as plain records, each with one static
 * function that pairs JSON keys with members. The wrapper around a key says whether it must be
 * sent. The bodies derive from RequestBody on themselves, while the source snapshot is a plain
 * record nested in one of them. The extern declarations at the end keep including files from
 * instantiating the codecs implicitly, so each codec needs its definition in one source file.
 */
#pragma once

// Bodies of the shared-workflow routes. The readers check JSON shape and types only;
// every value check (revisions, identifiers, emptiness) is the handler's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.h"
#include "model/json_record.h"
#include "server/api/request_body.h"
#include "workflow/records/workflow_config.h"

namespace tallyport::server::api {

using model::defaulted;
using model::nullable;
using model::required;

// POST /api/workflows.
struct CreateWorkflow : RequestBody<CreateWorkflow> {
  static constexpr std::string_view kRecordName = "CreateWorkflow";
  workflow::WorkflowConfig config;

  // Self is deduced, so the one pairing can serve a const record as well as one being filled in. A
  // member left out here would not reach the visitor.
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("config"), s.config);
  }
};

// PUT /api/workflows/{id}.
struct UpdateWorkflow : RequestBody<UpdateWorkflow> {
  static constexpr std::string_view kRecordName = "UpdateWorkflow";
  // A starting value only: the key is required, so 0 does not stand in for a revision the caller
  // left out.
  std::int64_t expected_revision = 0;
  workflow::WorkflowConfig config;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("expected_revision"), s.expected_revision);
    v(required("config"), s.config);
  }
};

// One snapshot of a configured source, an element of `PrepareRequest::inputs`.
struct SourcePayload {
  static constexpr std::string_view kRecordName = "SourcePayload";
  static constexpr bool kRefuseUnknown = true;
  std::string name;
  std::string content;
  // The format key is required, so a source sent without it is refused and not read as text.
  model::InputFormat format = model::InputFormat::text;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("name"), s.name);
    v(required("content"), s.content);
    v(required("format"), s.format);
  }
};

struct PrepareRequest : RequestBody<PrepareRequest> {
  static constexpr std::string_view kRecordName = "PrepareRequest";
  std::int64_t expected_revision = 0;
  std::vector<SourcePayload> inputs;
  // Accepted here so the handler can refuse it: shared workflows use the server's time.
  std::optional<std::string> as_of;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("expected_revision"), s.expected_revision);
    v(required("inputs"), s.inputs);
    v(nullable("as_of"), s.as_of);
  }
};

struct DecisionRequest : RequestBody<DecisionRequest> {
  static constexpr std::string_view kRecordName = "DecisionRequest";
  std::int64_t expected_revision = 0;
  std::vector<std::string> ids;
  // The state key is required too, so an omitted state cannot turn into needs_review.
  model::DecisionState state = model::DecisionState::needs_review;
  std::string reason;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("expected_revision"), s.expected_revision);
    v(required("ids"), s.ids);
    v(required("state"), s.state);
    // A missing reason fails the read, but an empty one passes it and is left to the handler.
    v(required("reason"), s.reason);
  }
};

struct RenewRequest : RequestBody<RenewRequest> {
  static constexpr std::string_view kRecordName = "RenewRequest";
  std::int64_t expected_revision = 0;
  std::vector<std::string> ids;
  std::string reason;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("expected_revision"), s.expected_revision);
    v(required("ids"), s.ids);
    v(required("reason"), s.reason);
  }
};

struct VerifyRequest : RequestBody<VerifyRequest> {
  static constexpr std::string_view kRecordName = "VerifyRequest";
  std::int64_t expected_revision = 0;
  std::string expected_digest;
  std::vector<std::string> ids;
  std::string note;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("expected_revision"), s.expected_revision);
    v(required("expected_digest"), s.expected_digest);
    v(required("ids"), s.ids);
    // Unlike the required keys above, the note may be left out, and it then stays empty.
    v(defaulted("note"), s.note);
  }
};

// Publish, request publication and approve a request all take this body.
struct PublishRequest : RequestBody<PublishRequest> {
  static constexpr std::string_view kRecordName = "PublishRequest";
  std::int64_t expected_revision = 0;
  std::string expected_digest;
  std::string note;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("expected_revision"), s.expected_revision);
    v(required("expected_digest"), s.expected_digest);
    v(defaulted("note"), s.note);
  }
};

// Carries no digest, unlike the publish body: a rejection names a revision and needs a reason
// where publishing has an optional note.
struct RejectRequest : RequestBody<RejectRequest> {
  static constexpr std::string_view kRecordName = "RejectRequest";
  std::int64_t expected_revision = 0;
  std::string reason;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("expected_revision"), s.expected_revision);
    v(required("reason"), s.reason);
  }
};

}  // namespace tallyport::server::api

// Compiled once, in workflow_bodies_json.cpp.
namespace tallyport::model {
// A new body needs a line here and the matching definition in the source file; with only this one,
// code that uses the codec can fail to link.
extern template struct JsonCodec<server::api::CreateWorkflow>;
extern template struct JsonCodec<server::api::UpdateWorkflow>;
extern template struct JsonCodec<server::api::SourcePayload>;
extern template struct JsonCodec<server::api::PrepareRequest>;
extern template struct JsonCodec<server::api::DecisionRequest>;
extern template struct JsonCodec<server::api::RenewRequest>;
extern template struct JsonCodec<server::api::VerifyRequest>;
extern template struct JsonCodec<server::api::PublishRequest>;
extern template struct JsonCodec<server::api::RejectRequest>;
}  // namespace tallyport::model
