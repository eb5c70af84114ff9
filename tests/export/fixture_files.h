/*
 * Loads the export test fixtures from the source tree; a file that cannot be read or parsed fails
 * the running test and yields an empty value.
 */
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "model/reputation_report.h"
#include "model/review.h"

namespace tallyport::export_::testing {

// EXPECT is used because GoogleTest's ASSERT macros need a function returning void; a missing file
// is reported and "" is returned.
inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TALLYPORT_SOURCE_DIR) + "/tests/fixtures/export/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The hand-written three-indicator review of tests/fixtures/export/review.json: one kept with
// a warning and a reason, one excluded, one pending.
inline model::Review golden_review() {
  auto review = model::from_json_bytes<model::Review>(read_fixture("review.json"));
  EXPECT_TRUE(review.has_value()) << (review ? "" : review.error().to_string());
  return review ? *review : model::Review{};
}

// Read apart from golden_review(): the two fit only while the digest in reputation.json matches
// review.json.
inline model::ReputationReport golden_reputation() {
  auto report = model::parse_reputation_report(read_fixture("reputation.json"));
  EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().to_string());
  return report ? *report : model::ReputationReport{};
}

}  // namespace tallyport::export_::testing
