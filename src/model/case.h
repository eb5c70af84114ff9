/*
 * Describes a case and its publications as plain value types, whose fields() hands a visitor each
 * JSON key with its member. A case owns its reviews and releases, so copying or comparing one
 * covers them in full.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/review.h"

namespace tallyport::model {

// A publication made from one review of a case: never changed once stored.
struct ReleaseRecord {
  std::string id;
  std::string created_at;
  std::string review_id;
  // A whole copy, not a reference: changing the review that review_id names leaves the release as
  // it was.
  Review snapshot;
  std::string sha256;
  std::string bundle_name;

  static constexpr std::string_view kRecordName = "ReleaseRecord";
  // Self deduces as const or not, so one list can serve both reading the members and filling them.
  // A new member needs a line here to reach a visitor, though operator== picks it up by itself.
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("id"), s.id);
    v(required("created_at"), s.created_at);
    v(required("review_id"), s.review_id);
    v(required("snapshot"), s.snapshot);
    v(required("sha256"), s.sha256);
    v(required("bundle_name"), s.bundle_name);
  }
  bool operator==(const ReleaseRecord&) const = default;
};

// The reviews of one investigation under one profile, with its publications.
struct Case {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  Profile profile;
  std::vector<Review> reviews;
  std::vector<ReleaseRecord> releases;

  static constexpr std::string_view kRecordName = "Case";
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("schema_version"), s.schema_version);
    v(required("id"), s.id);
    v(required("name"), s.name);
    v(required("created_at"), s.created_at);
    v(required("updated_at"), s.updated_at);
    v(required("profile"), s.profile);
    v(required("reviews"), s.reviews);
    v(required("releases"), s.releases);
  }
  bool operator==(const Case&) const = default;
};

void case_write_pretty(const Case& c, JsonWriter& writer);
void release_record_write_compact(const ReleaseRecord& r, std::string& out);

// Compiled once, in case_json.cpp.
extern template struct JsonCodec<ReleaseRecord>;
extern template struct JsonCodec<Case>;

}  // namespace tallyport::model
