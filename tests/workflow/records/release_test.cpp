/*
 * Checks how a release and a publication gate are turned into text and digests. A fixture file
 * goes through parse_release, its digest is computed and compared with a fixed value, and
 * document_text must give back the same bytes. The gate test compares whole compact JSON strings,
 * so a member added, dropped or renamed shows up there.
 */
#include "workflow/records/release.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/test_support.h"
#include "workflow/records/documents.h"

namespace tallyport::workflow {
namespace {

std::string fixture(const char* name) {
  // Binary mode keeps the line endings as stored, which the byte-for-byte comparison needs. A file
  // that cannot be opened yields an empty string, which the caller asserts against.
  std::ifstream in(std::string(TALLYPORT_SOURCE_DIR) + "/tests/fixtures/workflow/" + name,
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReleaseTest, HandWrittenReleaseIsSealedAndWrittenBackByteForByte) {
  const std::string text = fixture("release.json");
  ASSERT_FALSE(text.empty());
  auto release = parse_release(text);
  ASSERT_TRUE(release.has_value()) << release.error().to_string();
  EXPECT_EQ(release_digest(*release),
            "14ff153ea2f86b50b0b695cb9ad09e59cdbd60ddef983ba33a505a319578ccaf");
  EXPECT_EQ(release->digest, release_digest(*release));
  EXPECT_EQ(document_text(*release), text);

  // The digest member does not feed its own value.
  Release edited = *release;
  edited.digest = "anything";
  EXPECT_EQ(release_digest(edited), release->digest);
  edited.client_id = "other";
  EXPECT_NE(release_digest(edited), release->digest);

  const auto value = model::to_json_value(*release);
  std::string keys;
  for (const auto& [key, member] : value.as_object()) keys += key + " ";
  EXPECT_EQ(keys,
            "candidate_digest client_id created_at delta digest id indicators schema_version "
            "workflow_id ");
}

TEST(ReleaseTest, GateIsWrittenWithEveryMember) {
  PublicationGate gate;
  gate.passed = false;
  // The third member, indicator_id, is left unset and has to appear as null rather than be
  // dropped.
  gate.blockers = {{"empty_release", "Active output is empty", std::nullopt}};
  EXPECT_EQ(base::json::to_compact(model::to_json_value(gate)),
            R"({"blockers":[{"code":"empty_release","indicator_id":null,)"
            R"("message":"Active output is empty"}],"expired":0,"kept":0,"passed":false,)"
            R"("pending":0,"removals":0})");
  EXPECT_EQ(base::json::to_compact(model::to_json_value(PublicationGate{})),
            R"({"blockers":[],"expired":0,"kept":0,"passed":true,"pending":0,"removals":0})");
}

}  // namespace
}  // namespace tallyport::workflow
