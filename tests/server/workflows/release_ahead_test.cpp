#include "server/workflows/release_ahead.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "server/workflows/team_workflow_fixture.h"
#include "support/test_executor.h"
#include "support/test_support.h"
#include "workflow/candidate.h"
#include "workflow/decisions.h"

namespace tallyport::server {
namespace {

// A release is handed out only for the workflow and the candidate digest it was made of, and
// only when that digest is the one of the text it was made from; it is what a publication
// would make itself, archive included.
TEST(ReleasesAheadTest, MadeOnlyForTheCandidateItsDigestNames) {
  base::Executor& executor = tallyport::testing::test_executor();
  workflow::WorkflowRun run = testing::prepared_run();
  ASSERT_OK(workflow::apply_workflow_decisions(run, testing::indicator_ids(run),
                                               model::DecisionState::keep, "confirmed", executor));
  auto text = std::make_shared<const std::string>(model::to_compact(run));
  const std::string digest = base::sha256_hex(*text);
  auto release = workflow::check_candidate_approval(run, digest, executor);
  ASSERT_OK(release);
  const FrozenRelease expected = freeze_release(run, *release, executor);
  ASSERT_OK(expected.bundle);

  ReleasesAhead releases(executor);
  releases.start("wf", digest, text);
  EXPECT_EQ(releases.take("other", digest), nullptr);
  EXPECT_EQ(releases.take("wf", std::string(64, '0')), nullptr);
  // The wrong digest let go of what was being made.
  EXPECT_EQ(releases.take("wf", digest), nullptr);

  releases.start("wf", digest, text);
  const auto made = releases.take("wf", digest);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->release, *release);
  EXPECT_EQ(*made->run_text, *text);
  EXPECT_EQ(*made->frozen.bundle, *expected.bundle);
  EXPECT_EQ(made->frozen.bundle_hash, expected.bundle_hash);
  EXPECT_EQ(made->frozen.release_json, expected.release_json);
  EXPECT_EQ(*made->frozen.release_text, *expected.release_text);
  // Taken once.
  EXPECT_EQ(releases.take("wf", digest), nullptr);

  // A text that is not the candidate of the digest it comes with makes nothing.
  releases.start("wf", digest, std::make_shared<const std::string>(*text + " "));
  EXPECT_EQ(releases.take("wf", digest), nullptr);
  // A newer candidate replaces the older one.
  releases.start("wf", std::string(64, '1'), text);
  releases.start("wf", digest, text);
  EXPECT_NE(releases.take("wf", digest), nullptr);
}

}  // namespace
}  // namespace tallyport::server
