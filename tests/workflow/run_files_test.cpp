#include "workflow/run_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "workflow/decisions.h"
#include "workflow/preparation.h"
#include "workflow/publication_gate.h"
#include "workflow/records/documents.h"
#include "workflow/validation.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::workflow {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::write_file;

class RunFilesIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(path("wf.json"), document_text(testing::two_source_config()));
  }
  fs::path path(const std::string& name) const { return dir_ / name; }

  base::Result<WorkflowRun> prepare(const std::vector<std::string>& inputs,
                                    const std::string& output) const {
    return prepare_run_file(
        {path("wf.json"), inputs, std::nullopt, std::nullopt, "2026-03-01T08:00:00Z", path(output)},
        base::system_clock(), tallyport::testing::test_executor());
  }

  tallyport::testing::ScratchDir dir_{"tallyport-run-files-"};
};

TEST_F(RunFilesIntegrationTest, SnapshotsTogetherHoldAtMostTwentyMebibytes) {
  constexpr std::size_t kLimit = 20 * 1024 * 1024;
  write_file(path("feed.csv"), testing::kFeed);
  const std::string padding = "quiet line\n";
  std::string notes;
  while (notes.size() + padding.size() <= kLimit - testing::kFeed.size()) notes += padding;
  notes.append(kLimit - testing::kFeed.size() - notes.size(), '.');
  write_file(path("notes.txt"), notes);
  const std::vector<std::string> inputs = {"feed=" + path("feed.csv").native(),
                                           "notes=" + path("notes.txt").native()};
  ASSERT_OK(prepare(inputs, "run.json"));
  EXPECT_TRUE(fs::exists(path("run.json")));

  write_file(path("notes.txt"), notes + ".");
  auto over = prepare(inputs, "over.json");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().to_string(), "Combined inputs exceed the 20 MiB limit");
  EXPECT_FALSE(fs::exists(path("over.json")));
}

TEST_F(RunFilesIntegrationTest, InputsAreCheckedAndReadInCommandLineOrder) {
  write_file(path("feed.csv"), testing::kFeed);
  const std::string missing = path("missing.txt").native();
  const struct {
    std::vector<std::string> inputs;
    std::string error;
  } cases[] = {
      {{"notes=" + missing, "x"},
       "Cannot read " + missing + ": No such file or directory (os error 2)"},
      {{"feed=" + path("feed.csv").native(), "x"}, "Each --input must be SOURCE_ID=PATH"},
      {{"other=" + missing},
       "An input source is not configured in this workflow: --input names 'other'; the "
       "workflow's sources are 'notes', 'feed'"},
  };
  for (const auto& c : cases) {
    auto run = prepare(c.inputs, "run.json");
    ASSERT_FALSE(run.has_value()) << c.error;
    EXPECT_EQ(run.error().to_string(), c.error);
  }
  EXPECT_FALSE(fs::exists(path("run.json")));
}

// A run edited by hand to hold other accepted forms of its STIX ids and times is kept in the
// canonical forms, which is what a release made from it carries.
TEST_F(RunFilesIntegrationTest, LifecycleFormsAreReadCanonical) {
  write_file(path("feed.csv"), testing::kFeed);
  write_file(path("notes.txt"), testing::kNotes);
  ASSERT_OK(prepare({"feed=" + path("feed.csv").native(), "notes=" + path("notes.txt").native()},
                    "run.json"));
  auto run = parse_workflow_run(tallyport::testing::read_file(path("run.json")));
  ASSERT_OK(run);
  ASSERT_GE(run->lifecycle.size(), 3u);
  const std::string uuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const std::string upper = "3F2504E0-4F89-41D3-9A0C-0305E82C330";
  const std::string forms[] = {"indicator--{" + upper + "1}", "indicator--urn:uuid:" + upper + "2",
                               "indicator--" + upper + "3"};
  std::size_t i = 0;
  for (auto& [id, lifecycle] : run->lifecycle) {
    if (i < 3) lifecycle.stix_id = forms[i++];
    lifecycle.created_at = "2026-03-01T10:00:00+02:00";
  }
  write_file(path("run.json"), document_text(*run));

  auto read = read_checked_run(path("run.json"), tallyport::testing::test_executor());
  ASSERT_OK(read);
  i = 0;
  for (const auto& [id, lifecycle] : read->lifecycle) {
    if (i < 3) {
      EXPECT_EQ(lifecycle.stix_id, "indicator--" + uuid.substr(0, 35) + std::to_string(++i));
    }
    EXPECT_EQ(lifecycle.created_at, "2026-03-01T08:00:00.000Z");
  }
}

// The commands' checks start the fresh analysis of a run's sources while its indicators are
// still being read. It stands in only for a run that holds the inputs it started from: a run
// whose saved evidence was edited is refused as a fresh analysis refuses it, and an analysis
// started from one run is not taken for a run of another time.
TEST_F(RunFilesIntegrationTest, AnAnalysisStartedWhileReadingCountsOnlyForItsOwnInputs) {
  write_file(path("feed.csv"), testing::kFeed);
  write_file(path("notes.txt"), testing::kNotes);
  ASSERT_OK(prepare({"feed=" + path("feed.csv").native(), "notes=" + path("notes.txt").native()},
                    "run.json"));
  const std::string text = tallyport::testing::read_file(path("run.json"));
  const CommandRunChecks checks(tallyport::testing::test_executor());
  ASSERT_OK(read_checked_run(path("run.json"), checks));

  auto run = parse_workflow_run(text);
  ASSERT_OK(run);
  run->review.indicators[0].observations[0].location += " (edited)";
  write_file(path("edited.json"), document_text(*run));
  const std::string refused =
      tallyport::testing::ErrorText(read_checked_run(path("edited.json"), checks));
  EXPECT_EQ(refused,
            testing::read_otherwise(
                "The evidence of the run's IPv4 address 192.0.2.44 in its source notes differs "
                "from what this engine extracts"));
  EXPECT_EQ(tallyport::testing::ErrorText(
                read_checked_run(path("edited.json"), tallyport::testing::test_executor())),
            refused);

  const auto started = [&] {
    auto early = std::make_unique<EarlyRunAnalysis>(tallyport::testing::test_executor());
    EXPECT_OK(model::from_json_bytes<WorkflowRun>(
        text, {early.get(), nullptr, nullptr, &tallyport::testing::test_executor()}));
    return early;
  };
  auto read = parse_workflow_run(text);
  ASSERT_OK(read);
  WorkflowRun later = *read;
  later.as_of = "2026-03-02T08:00:00.000Z";
  EXPECT_FALSE(started()->take_for(later).has_value());
  auto own = started()->take_for(*read);
  ASSERT_TRUE(own.has_value());
  ASSERT_OK(*own);
  EXPECT_EQ((*own)->indicators.size(), read->review.indicators.size());
  auto early = started();
  EXPECT_OK(check_saved_analysis(*read, tallyport::testing::test_executor(), early.get()));
}

// A baseline archive is inflated no further than its member declares, and its errors name the
// archive and the member.
TEST_F(RunFilesIntegrationTest, BaselineArchiveErrorsNameArchiveAndMember) {
  const std::string zeros = tallyport::testing::deflate_zeros(64);
  tallyport::testing::RawZipEntry lying{"release.json", ""};
  lying.packed_override = &zeros;
  lying.declared_size = 100;
  lying.declared_crc = 0;
  write_file(path("bomb.zip"), tallyport::testing::build_zip({lying}));
  write_file(path("bad.zip"), tallyport::testing::build_zip({{"release.json", "{\"x\":1}"}}));
  write_file(path("cut.zip"), "PK\x03\x04");
  const struct {
    const char* file;
    std::string error;
  } cases[] = {
      {"bomb.zip", "Read release.json in " + path("bomb.zip").native() +
                       ": ZIP entry size does not match its header: release.json"},
      {"bad.zip", "Read valid Tallyport JSON from release.json in " + path("bad.zip").native() +
                      ": unknown field `x`, expected one of `schema_version`, `id`, "
                      "`workflow_id`, `client_id`, `candidate_digest`, `created_at`, "
                      "`indicators`, `delta`, `digest` at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tallyport::testing::ErrorText(read_baseline_release(path(c.file))), c.error);
  }
  // Four bytes of a local header are a ZIP archive, named for what it is, which comes first.
  EXPECT_EQ(tallyport::testing::ErrorText(read_baseline_release(path("cut.zip"))),
            "The file " + path("cut.zip").native() +
                " is a ZIP archive, which `scan` reads as evidence, not a workflow release");
}

// One command's checks analyse each evidence once, yet answer for every run they are asked about
// as fresh checks would: after the untouched run passed, a run whose evidence was changed is
// still refused, and one that differs only in a decision or its time still passes.
TEST(CommandRunChecksTest, AnswerAsFreshChecks) {
  auto prepared =
      prepare_workflow_run(testing::two_source_config(), testing::snapshots(), nullptr, nullptr,
                           "2025-03-01T08:00:00Z", tallyport::testing::test_executor());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  WorkflowRun decided = *prepared;
  decided.review.indicators[0].decision.state = model::DecisionState::keep;
  WorkflowRun changed = *prepared;
  auto& context = changed.review.indicators[0].observations[0].context;
  context = context.str() + "x";
  // A renewal moves the run's time, which the comparison does not read.
  WorkflowRun later = *prepared;
  later.as_of = "2025-03-02T08:00:00Z";
  WorkflowRun changed_later = changed;
  changed_later.as_of = later.as_of;
  const CommandRunChecks checks(tallyport::testing::test_executor());
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_OK(checks.analysis(*prepared));
    EXPECT_OK(checks.analysis(decided));
    EXPECT_OK(checks.analysis(later));
    for (const WorkflowRun* run : {&changed, &changed_later}) {
      const base::Status refused = checks.analysis(*run);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().to_string(),
                testing::read_otherwise(
                    "The evidence of the run's IPv4 address 192.0.2.44 in its source notes differs "
                    "from what this engine extracts"));
    }
  }
}

// What the checks learnt of a run holds for it through moves, and no longer once the run is
// changed in place: decisions applied to a checked run are seen by the next gate and digest,
// and evidence edited in place is refused though the untouched run passed.
TEST(CommandRunChecksTest, ForgetARunChangedInPlace) {
  auto prepared =
      prepare_workflow_run(testing::two_source_config(), testing::snapshots(), nullptr, nullptr,
                           "2025-03-01T08:00:00Z", tallyport::testing::test_executor());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  const CommandRunChecks checks(tallyport::testing::test_executor());
  WorkflowRun run = std::move(*prepared);
  EXPECT_OK(checks.analysis(run));
  const std::string before = checks.digest(run);
  auto gate = checks.policy(run);
  ASSERT_TRUE(gate.has_value());
  EXPECT_FALSE(gate->passed);

  WorkflowRun moved = std::move(run);
  std::vector<std::string> ids;
  for (const auto& indicator : moved.review.indicators) ids.push_back(indicator.id);
  EXPECT_OK(apply_workflow_decisions(moved, ids, model::DecisionState::keep, "confirmed", checks));
  EXPECT_NE(checks.digest(moved), before);
  EXPECT_EQ(checks.digest(moved), run_digest(moved));
  gate = checks.policy(moved);
  ASSERT_TRUE(gate.has_value());
  EXPECT_EQ(gate->pending, 0u);
  EXPECT_TRUE(gate->passed);

  auto& context = moved.review.indicators[0].observations[0].context;
  context = context.str() + "x";
  checks.changed(moved);
  const base::Status refused = checks.analysis(moved);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            testing::read_otherwise(
                "The evidence of the run's IPv4 address 192.0.2.44 in its source notes differs "
                "from what this engine extracts"));
}

// Writing a run out while its digest and policy are made gives the writer's own outcome, and
// the digest and policy remembered meanwhile are the run's.
TEST(CommandRunChecksTest, DigestAndPolicyMadeWhileWriting) {
  auto prepared =
      prepare_workflow_run(testing::two_source_config(), testing::snapshots(), nullptr, nullptr,
                           "2025-03-01T08:00:00Z", tallyport::testing::test_executor());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  for (const bool fails : {false, true}) {
    const CommandRunChecks checks(tallyport::testing::test_executor());
    int writes = 0;
    const base::Status written = checks.writing(*prepared, [&]() -> base::Status {
      ++writes;
      if (fails) return base::Error("disk full");
      return base::Ok{};
    });
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(written ? std::string("<ok>") : written.error().to_string(),
              fails ? "disk full" : "<ok>");
    EXPECT_EQ(checks.digest(*prepared), run_digest(*prepared));
    const auto gate = checks.policy(*prepared);
    const auto fresh = evaluate_publication_policy(*prepared, tallyport::testing::test_executor());
    ASSERT_TRUE(gate.has_value() && fresh.has_value());
    EXPECT_EQ(*gate, *fresh);
  }
}

}  // namespace
}  // namespace tallyport::workflow
