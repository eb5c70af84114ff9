/*
 * Pins the digests that tie a decision to its evidence and policy. The policy context digest is
 * computed from the configuration and then enters each indicator's fingerprint, together with the
 * hashes of the sources where the indicator was observed. Fixed golden values show that the
 * encoding has not moved, since a moved encoding would stop saved decisions from matching.
 */
#include "workflow/fingerprints.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::workflow {
namespace {

// Goldens from tests/fixtures/workflow/digests.py.
constexpr const char* kPolicyDigest =
    "6eae80aaa7bd43a31ea1b26f373bac72ee0a3ca7437164271eb0518a2d047f16";

// Builds an observation whose source id and name are the same string. Location and context are
// fixed, so tests vary just the source, the raw text and the two hashes.
model::Observation seen(const char* source, const char* raw, std::string source_sha,
                        std::string row_sha) {
  return {source, source, std::move(source_sha), "line 1", raw, "ctx", std::move(row_sha)};
}

TEST(FingerprintsTest, PolicyContextDigestCoversOnlyWhatShapesDecisions) {
  WorkflowConfig config = testing::two_source_config();
  EXPECT_EQ(policy_context_digest(config), kPolicyDigest);
  // Name, the other policy members, profile naming and source order stay outside.
  WorkflowConfig same = config;
  // All these changes are made together and the digest is checked once, so a failure does not tell
  // which member has entered it.
  same.name = "Renamed";
  same.policy.ttl_days = 90;
  same.policy.max_removal_percent = 5;
  same.policy.allow_empty = true;
  same.policy.require_separate_publisher = false;
  same.policy.block_import_issues = false;
  same.profile.name = "Other";
  same.profile.id = "other";
  same.profile.export_settings.defang = false;
  std::swap(same.sources[0], same.sources[1]);
  EXPECT_EQ(policy_context_digest(same), kPolicyDigest);
  WorkflowConfig flipped = config;
  // The counterpart to the check above: this one flag must move the digest, because it changes
  // which decisions are allowed.
  flipped.policy.require_reason_for_kept = false;
  EXPECT_NE(policy_context_digest(flipped), kPolicyDigest);
}

TEST(FingerprintsTest, DecisionFingerprintsOfTextAndCsvIndicators) {
  const WorkflowConfig config = testing::two_source_config();
  model::Indicator text;
  text.kind = model::IndicatorKind::domain;
  text.value = "c2.badcorp.net";
  // Equal entries all count; a text source's evidence is its whole hash.
  text.observations = {seen("notes", "c2.badcorp.net", std::string(64, 'a'), std::string(64, '1')),
                       seen("notes", "c2[.]badcorp.net", std::string(64, 'a'), "x"),
                       seen("notes", "c2.badcorp.net", std::string(64, 'a'), "y")};
  text.findings = {{"warning_list", model::Severity::warning, "Listed in \"watch\"", "watch"},
                   {"a_note", model::Severity::info, "first", std::nullopt}};
  auto text_fp = check_observation_sources(text, config.sources, kPolicyDigest);
  ASSERT_TRUE(text_fp.has_value()) << text_fp.error().to_string();
  EXPECT_EQ(*text_fp, "eaac8177e5b96463fc913fe8f747773d4c95e4c1140b7e971a157d2262137a85");

  model::Indicator row;
  row.kind = model::IndicatorKind::ipv4;
  row.value = "198.51.100.7";
  // The feed is a CSV source, so its evidence is the hash of the row, here the run of b, and edits
  // to other rows leave it alone.
  row.observations = {seen("feed", "198.51.100.7", std::string(64, 'c'), std::string(64, 'b'))};
  auto row_fp = check_observation_sources(row, config.sources, kPolicyDigest);
  ASSERT_TRUE(row_fp.has_value()) << row_fp.error().to_string();
  EXPECT_EQ(*row_fp, "2a34019bd11f353af4bea01829c2fdf245401d30ba487d8de1965e9dd16b5afe");

  // Which hash must be present depends on the kind of source. The feed fails without a row hash
  // although its source hash is set, and the notes fail without a source hash although the row
  // hash is set. An empty source list and an unknown source give the same error.
  const struct {
    std::vector<WorkflowSource> sources;
    model::Observation observation;
    const char* error;
  } failures[] = {
      {{}, seen("feed", "x", "s", "r"), "Observation references an unconfigured source"},
      {config.sources, seen("other", "x", "s", "r"),
       "Observation references an unconfigured source"},
      {config.sources, seen("feed", "x", "s", ""), "Missing complete decision evidence hash"},
      {config.sources, seen("notes", "x", "", "r"), "Missing complete decision evidence hash"},
  };
  for (const auto& f : failures) {
    // Replaces the valid observation from above, so each case fails on its own observation alone.
    row.observations = {f.observation};
    auto fp = check_observation_sources(row, f.sources, kPolicyDigest);
    ASSERT_FALSE(fp.has_value());
    EXPECT_EQ(fp.error().to_string(), f.error);
  }
}

}  // namespace
}  // namespace tallyport::workflow
