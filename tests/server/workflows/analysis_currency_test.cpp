/*
 * Checks when a saved workflow run may still be reviewed or published, and which configurations
 * are accepted. The first test passes combinations of configuration and run to
 * require_current_analysis and current_candidate_digest and compares the refusal with the
 * candidate digest. The second changes a valid configuration in one place at a time and compares
 * the refusal's text.
 */
#include "server/workflows/analysis_currency.h"

#include "server/workflows/team_workflow_fixture.h"
#include "workflow/candidate.h"

namespace tallyport::server {
namespace {

using testing::prepared_run;

// The three refusals share status and code, so only the message tells which check refused.
const api::ApiError kOtherAnalysis(409, "prepare_required",
                                   "Prepare complete source snapshots with this analysis version "
                                   "before reviewing or publishing.");
const api::ApiError kReadOtherwise(409, "prepare_required",
                                   "Prepare complete source snapshots again before reviewing or "
                                   "publishing: this engine reads the saved run's sources "
                                   "otherwise. Decisions whose evidence is unchanged carry over.");
const api::ApiError kOtherConfiguration(409, "prepare_required",
                                        "Prepare complete source snapshots using the changed "
                                        "configuration before making further review decisions.");

TEST(AnalysisCurrencyTest, CurrentAnalysisAndConfiguration) {
  const workflow::WorkflowRun run = prepared_run();
  const std::string digest = workflow::run_digest(run);
  workflow::WorkflowRun older = run;
  older.review.engine_version = "0.5.3";
  // As a build that read its sources otherwise saved it.
  workflow::WorkflowRun read_otherwise = run;
  // The engine version still matches here, but the stored observation is no longer what reading
  // the run's sources gives.
  read_otherwise.review.indicators[0].observations[0].raw = "read otherwise";
  workflow::WorkflowConfig renamed = workflow::testing::two_source_config();
  renamed.name = "Daily feeD";  // one byte apart
  // The rows also fix the order of the checks: another analysis version or another reading is
  // reported before a changed configuration. A changed configuration alone refuses review but
  // keeps the candidate digest, while the other two leave no candidate.
  const struct {
    const char* name;
    workflow::WorkflowConfig config;
    std::optional<workflow::WorkflowRun> run;
    std::optional<api::ApiError> refusal;
    std::optional<std::string> candidate;
  } cases[] = {
      {"no run", workflow::testing::two_source_config(), std::nullopt, std::nullopt, std::nullopt},
      {"current", workflow::testing::two_source_config(), run, std::nullopt, digest},
      {"configuration one byte apart", renamed, run, kOtherConfiguration, digest},
      {"other analysis", workflow::testing::two_source_config(), older, kOtherAnalysis,
       std::nullopt},
      {"other analysis and configuration", renamed, older, kOtherAnalysis, std::nullopt},
      {"read otherwise", workflow::testing::two_source_config(), read_otherwise, kReadOtherwise,
       std::nullopt},
      {"read otherwise, configuration changed", renamed, read_otherwise, kReadOtherwise,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SharedWorkflow workflow(tallyport::testing::test_executor(), c.config, c.run, 1, {});
    auto required = require_current_analysis(workflow);
    EXPECT_EQ(required.has_value(), !c.refusal);
    if (c.refusal && !required) {
      EXPECT_EQ(required.error(), *c.refusal);
    }
    auto candidate = current_candidate_digest(workflow);
    // Having no candidate is an empty optional inside a successful result, so this call must
    // succeed even where the one above refuses.
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(*candidate, c.candidate);
  }
}

TEST(AnalysisCurrencyTest, ConfigurationRefusalsCarryTheRulesText) {
  workflow::WorkflowConfig config = workflow::testing::two_source_config();
  config.sources.clear();
  EXPECT_EQ(validate_shared_workflow_config(config).error(),
            api::ApiError::invalid_request(
                "The number of complete-snapshot sources must be from 1 to 200."));
  // The rule's text quotes a long field cut after 256 characters ("é" is one), as all outside
  // text is, so the answer's own cut to 2,000 characters is not reached.
  config = workflow::testing::two_source_config();
  std::string field;
  // In UTF-8 "é" takes two bytes, so the field has 2,100 characters in 4,200 bytes. The expected
  // text keeps 256 characters, which are 512 bytes, followed by an ellipsis; a cut counted in
  // bytes would fail here.
  for (int i = 0; i < 2100; ++i) field += "é";
  config.profile.export_settings.columns[0].field = field;
  auto refused = validate_shared_workflow_config(config);
  ASSERT_FALSE(refused.has_value());
  std::string expected = "Unknown export field '";
  for (int i = 0; i < 256; ++i) expected += "é";
  expected +=
      "\u2026'; supported fields: type, value, decision, reason, sources, locations, warnings, "
      "occurrences, first_source, id";
  EXPECT_EQ(refused.error(), api::ApiError::invalid_request(expected));
  config = workflow::testing::two_source_config();
  config.name = "";
  EXPECT_EQ(validate_shared_workflow_config(config).error().message,
            "Workflow name must be from 1 to 256 bytes.");
  // The unchanged configuration passes, so each refusal above comes from its single edit.
  EXPECT_TRUE(validate_shared_workflow_config(workflow::testing::two_source_config()).has_value());
}

}  // namespace
}  // namespace tallyport::server
