#pragma once

// A filed request to publish one exact candidate of a shared workflow, as the team server stores
// it and as its answers carry it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/enums.h"
#include "model/json_record.h"

namespace tallyport::server::api {

// A request leaves `pending` once, for one of the three others, and never changes again.
enum class PublicationStatus : std::uint8_t { pending, approved, rejected, outdated };

}  // namespace tallyport::server::api

template <>
struct tallyport::model::EnumTexts<tallyport::server::api::PublicationStatus> {
  static constexpr std::array<std::string_view, 4> texts = {"pending", "approved", "rejected",
                                                            "outdated"};
};
static_assert(tallyport::model::texts_cover_members<tallyport::server::api::PublicationStatus>(),
              "every PublicationStatus member needs its text in EnumTexts<PublicationStatus>, in "
              "declaration order");

namespace tallyport::server::api {

// Members in the column order of the stored row. Its answer form is its value: every member
// present, keys in byte order, the resolution members null while pending.
struct PublicationRequest {
  static constexpr std::string_view kRecordName = "PublicationRequest";
  std::string id;
  std::string workflow_id;
  std::string requester_id;
  std::string requester_name;
  std::string requested_at;
  std::int64_t requested_revision = 0;
  std::string candidate_digest;
  std::string note;
  PublicationStatus status = PublicationStatus::pending;
  std::optional<std::string> resolved_by;
  std::optional<std::string> resolver_name;
  std::optional<std::string> resolved_at;
  std::optional<std::string> resolution_note;
  std::optional<std::string> release_id;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::required("id"), s.id);
    v(model::required("workflow_id"), s.workflow_id);
    v(model::required("requester_id"), s.requester_id);
    v(model::required("requester_name"), s.requester_name);
    v(model::required("requested_at"), s.requested_at);
    v(model::required("requested_revision"), s.requested_revision);
    v(model::required("candidate_digest"), s.candidate_digest);
    v(model::required("note"), s.note);
    v(model::required("status"), s.status);
    v(model::nullable("resolved_by"), s.resolved_by);
    v(model::nullable("resolver_name"), s.resolver_name);
    v(model::nullable("resolved_at"), s.resolved_at);
    v(model::nullable("resolution_note"), s.resolution_note);
    v(model::nullable("release_id"), s.release_id);
  }
  bool operator==(const PublicationRequest&) const = default;
};

}  // namespace tallyport::server::api

// Compiled once, in publication_request_json.cpp.
namespace tallyport::model {
extern template struct JsonCodec<server::api::PublicationRequest>;
}  // namespace tallyport::model
