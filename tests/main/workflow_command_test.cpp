/*
 * Runs workflow subcommands in process and checks their exit status and the JSON they print. Each
 * command goes through the fixture's run(), which collects the output; result() then parses it and
 * is good until the next run() clears it. Commands share state through files in a scratch
 * directory: Prepare writes a run, Decide changes it, Publish builds a release from it. One test
 * covers refusals and error objects, the other carries one workflow through to a second day.
 */
#include "main/workflow_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/digest.h"
#include "base/json/reader.h"
#include "support/file_bytes.h"
#include "support/json_text.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_support.h"
#include "workflow/records/documents.h"

namespace tallyport::main {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using C = cli::WorkflowCommand;

using tallyport::testing::read_file;
using tallyport::testing::write_file;

Value parse(const std::string& text) { return tallyport::testing::parse_json_text(text); }

class WorkflowCommandIntegrationTest : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return dir_.path() / name; }

  // Runs one subcommand; returns its exit status and keeps what it printed.
  int run(const cli::WorkflowCommand& command) {
    printed.clear();
    WorkflowResult result = run_workflow_command(
        command,
        [&](std::string_view bytes) -> base::Status {
          printed += bytes;
          return {};
        },
        base::system_clock(), tallyport::testing::test_executor());
    if (result) return 0;
    const auto& failure = result.error();
    // A WorkflowExit is an outcome with its own status, such as 3 for a run that needs review. A
    // plain base::Error is not expected in these tests, so it fails the test and yields -1, which
    // no assertion asks for.
    if (const auto* exit = std::get_if<WorkflowExit>(&failure)) return exit->status;
    ADD_FAILURE() << std::get<base::Error>(failure).to_string();
    return -1;
  }
  Value result() const { return parse(printed); }

  std::string printed;
  tallyport::testing::ScratchDir dir_{"tallyport-wfcmd-test-"};
};

TEST_F(WorkflowCommandIntegrationTest, ErrorObjectsAndExitStatuses) {
  // Nothing exists at this path, so opening fails and gives status 5; the lone brace further down
  // can be read but not parsed, and gives 2.
  const fs::path missing = path("missing.json");
  ASSERT_EQ(run(C{C::Validate{missing}}), 5);
  const Value error = result();
  EXPECT_EQ(printed.rfind("{\n  \"code\": \"file_error\",\n  \"message\": \"Open ", 0), 0u);
  EXPECT_EQ(error.find("message")->as_string(),
            "Open " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(error.find("status")->as_string(), "error");
  EXPECT_EQ(error.find("schema_version")->as_u64(), 1u);

  write_file(path("bad.json"), "{");
  ASSERT_EQ(run(C{C::Validate{path("bad.json")}}), 2);
  EXPECT_EQ(printed,
            "{\n  \"code\": \"invalid_input\",\n  \"message\": \"Read valid Tallyport JSON from " +
                path("bad.json").string() +
                ": EOF while parsing an object at line 1 column 1\",\n  "
                "\"schema_version\": 1,\n  \"status\": \"error\"\n}\n");

  ASSERT_EQ(run(C{C::Init{"wf", "Daily", "acme", path("wf.json"), false}}), 0);
  EXPECT_EQ(printed, "{\n  \"file\": \"" + path("wf.json").string() +
                         "\",\n  \"schema_version\": 1,\n  \"status\": \"created\",\n  "
                         "\"workflow_id\": \"wf\"\n}\n");
  ASSERT_EQ(run(C{C::Init{"wf", "Daily", "acme", path("wf.json"), false}}), 2);
  EXPECT_EQ(result().find("message")->as_string(),
            "A file already exists at " + path("wf.json").string() +
                ". Choose a new filename for the workflow configuration.");

  // A first run needs review: the summary is printed and the status is 3.
  write_file(path("feed.csv"), "indicator,type\n198.51.100.7,ipv4\n");
  // The two empty optionals are the earlier run and its release, which the second test fills in on
  // its second day.
  C::Prepare prepare{path("wf.json"),        {"feed=" + path("feed.csv").string()},
                     std::nullopt,           std::nullopt,
                     "2026-03-01T08:00:00Z", path("run.json")};
  ASSERT_EQ(run(C{prepare}), 3);
  EXPECT_EQ(result().find("status")->as_string(), "needs_review");
  EXPECT_TRUE(fs::exists(path("run.json")));
  // Validate reports the gate as well as the file's form, so a readable run that still needs
  // review gives 3 and not 0.
  ASSERT_EQ(run(C{C::Validate{path("run.json")}}), 3);
  EXPECT_EQ(result().find("gate")->find("passed")->as_bool(), false);

  // In order: no equals sign, no source id, no path, and a well-formed pair whose id the workflow
  // lacks.
  const struct {
    std::vector<std::string> inputs;
    const char* message;
  } inputs[] = {
      {{"feed"}, "Each --input must be SOURCE_ID=PATH"},
      {{"=x"}, "Each --input must be SOURCE_ID=PATH"},
      {{"feed="}, "Each --input must be SOURCE_ID=PATH"},
      {{"other=x"},
       "An input source is not configured in this workflow: --input names 'other'; the "
       "workflow's sources are 'feed'"},
  };
  for (const auto& c : inputs) {
    prepare.input = c.inputs;
    prepare.output = path("other.json");
    ASSERT_EQ(run(C{prepare}), 2) << c.message;
    EXPECT_EQ(result().find("message")->as_string(), c.message);
  }
  EXPECT_EQ(WorkflowExit{5}.to_string(), "Workflow exited with status 5");
}

TEST_F(WorkflowCommandIntegrationTest, OneWorkflowFromStartToRelease) {
  ASSERT_EQ(run(C{C::Init{"wf", "Daily", "acme", path("wf.json"), true}}), 0);
  // The analyst adds a free-text source to the template.
  auto config = workflow::parse_workflow_config(read_file(path("wf.json")));
  ASSERT_TRUE(config.has_value());
  EXPECT_FALSE(config->policy.require_separate_publisher);
  // The id has to match the "notes=" prefix of the input below, because Prepare rejects a source
  // the workflow does not list.
  config->sources.push_back({"notes", model::InputFormat::text, true, std::nullopt});
  write_file(path("wf.json"), workflow::document_text(*config));
  // c2.badcorp.net is also in notes.txt, so the two files hold two distinct indicators and Publish
  // later counts 2.
  write_file(path("feed.csv"), "indicator,type\n198.51.100.7,ipv4\nc2.badcorp.net,domain\n");
  write_file(path("notes.txt"), "Beacon to c2.badcorp.net seen.\n");

  const std::vector<std::string> inputs = {"feed=" + path("feed.csv").string(),
                                           "notes=" + path("notes.txt").string()};
  ASSERT_EQ(run(C{C::Prepare{path("wf.json"), inputs, std::nullopt, std::nullopt,
                             "2026-03-01T08:00:00Z", path("run1.json")}}),
            3);
  ASSERT_EQ(run(C{C::Decide{
                path("run1.json"),
                {{}, {"nothing.example"}, false, cli::DecisionChoice::keep, "r", std::nullopt}}}),
            2);
  EXPECT_EQ(result().find("message")->as_string(),
            "No indicator has the canonical value 'nothing.example'");
  // Empty id and value lists with the flag set apply the decision to all indicators; nothing is
  // left to review, so the status drops from 3 to 0.
  ASSERT_EQ(run(C{C::Decide{path("run1.json"),
                            {{}, {}, true, cli::DecisionChoice::keep, "confirmed", std::nullopt}}}),
            0);
  EXPECT_EQ(result().find("status")->as_string(), "ready");
  // The id is read from Decide's output while the argument is built, before run() clears it. The
  // time is one millisecond before the run's 08:00:00Z and so just too early.
  ASSERT_EQ(
      run(C{C::Renew{path("run1.json"),
                     {result().find("changes")->as_array()[0].find("indicator_id")->as_string()},
                     "still active",
                     "2026-03-01T07:59:59.999Z",
                     std::nullopt}}),
      2);
  EXPECT_EQ(result().find("message")->as_string(), "Renewal time cannot precede this run");
  ASSERT_EQ(run(C{C::Validate{path("run1.json")}}), 0);
  // Copied out now because the next run() replaces the output; Publish takes this digest along
  // with the run.
  const std::string digest = result().find("candidate_digest")->as_string();
  ASSERT_EQ(run(C{C::Inspect{path("run1.json")}}), 0);
  EXPECT_EQ(
      printed.rfind("{\n  \"as_of\": \"2026-03-01T08:00:00.000Z\",\n  \"baseline\": null,", 0), 0u);
  ASSERT_EQ(run(C{C::Export{path("run1.json"), path("kept.csv"), cli::ExportFormat::csv, false}}),
            0);
  EXPECT_TRUE(fs::exists(path("kept.csv")));

  ASSERT_EQ(run(C{C::Publish{path("run1.json"), digest, path("release.tar")}}), 2);
  EXPECT_EQ(result().find("message")->as_string(), "Publication output must use a .zip filename");
  // Same run and digest as the refused call, but with an upper-case suffix, which shows that the
  // check ignores case.
  ASSERT_EQ(run(C{C::Publish{path("run1.json"), digest, path("release1.ZIP")}}), 0);
  const Value published = result();
  EXPECT_EQ(published.find("status")->as_string(), "published");
  EXPECT_EQ(published.find("active")->as_u64(), 2u);
  EXPECT_EQ(published.find("added")->as_u64(), 2u);
  EXPECT_EQ(published.find("bundle_sha256")->as_string(),
            base::sha256_hex(read_file(path("release1.ZIP"))));

  // The next day's snapshots: one row gone, prepared against the run and its release.
  write_file(path("feed.csv"), "indicator,type\nc2.badcorp.net,domain\n");
  ASSERT_EQ(run(C{C::Prepare{path("wf.json"), inputs, path("run1.json"), path("release1.ZIP"),
                             "2026-03-02T08:00:00Z", path("run2.json")}}),
            3);
  // Needs a name of its own: the loop walks inside it, and before C++23 a temporary from result()
  // would be destroyed before the first pass.
  const Value summary = result();
  std::string kinds;
  for (const auto& change : summary.find("changes")->as_array()) {
    kinds += change.find("kind")->as_string() + " ";
  }
  EXPECT_NE(kinds.find("absent"), std::string::npos);
  EXPECT_NE(kinds.find("unchanged"), std::string::npos);
  EXPECT_EQ(summary.find("gate")->find("removals")->as_u64(), 1u);
}

}  // namespace
}  // namespace tallyport::main
