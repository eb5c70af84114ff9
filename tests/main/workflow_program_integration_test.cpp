// The `workflow` and `deploy` families through the built program: results and error objects
// on standard output, and the exit statuses the program ends with.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "base/fs.h"
#include "base/json/reader.h"
#include "base/json/value.h"
#include "deployment/deployment.h"
#include "main/binary_runner.h"
#include "support/feed_snapshot.h"
#include "support/file_bytes.h"
#include "support/json_text.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"
#include "workflow/records/documents.h"

namespace tallyport::main {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using tallyport::testing::read_file;
using tallyport::testing::write_file;
using testing::ProgramRun;

using tallyport::testing::parse_json_text;

// Writes out the whole error object byte for byte: keys in alphabetical order, two-space indent,
// newline at the end. Tests compare it with all of standard output, so an extra key or a stray
// line fails them. Neither argument is escaped, so a message holding a double quote or a backslash
// would have to arrive already escaped.
std::string error_object(std::string_view code, std::string_view message) {
  return "{\n  \"code\": \"" + std::string(code) + "\",\n  \"message\": \"" + std::string(message) +
         "\",\n  \"schema_version\": 1,\n  \"status\": \"error\"\n}\n";
}

// How many processes wait for a lock on the file, as the kernel lists its locks.
int lock_waiters(const fs::path& file) {
  struct stat info {};
  // A file that cannot be examined counts as having no waiters, so a caller that polls keeps
  // polling instead of failing here.
  if (::stat(file.c_str(), &info) != 0) return 0;
  // The kernel prints a lock's file as major:minor:inode followed by a space. With the colon and
  // the space around it, inode 12 matches neither 112 nor 123.
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  int waiting = 0;
  for (std::string line; std::getline(locks, line);) {
    // Only a blocked request has the arrow before its type. The process that holds the lock is
    // listed without it, so the test's own lock is not counted.
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) {
      ++waiting;
    }
  }
  return waiting;
}

// Gives each test its own scratch directory, which serves as both working directory and HOME of
// the program. Relative file names in the arguments therefore resolve there, and the default data
// directory is created beneath it.
class WorkflowProgramIntegrationTest : public ::testing::Test {
 protected:
  fs::path home() const { return temp_.path(); }

  // Runs the program once, with only HOME and PATH set in the environment it is given. The files
  // stay between calls, and that is how a test chains commands: what one call writes, the next one
  // reads.
  ProgramRun tp(const std::vector<std::string>& args) const {
    testing::ProgramSetup setup;
    setup.working_directory = home().native();
    setup.environment = {"HOME=" + home().native(), "PATH=/usr/bin:/bin"};
    return testing::run_tallyport(args, setup);
  }

  // The template of `workflow init` with a free-text source added, as an analyst edits it.
  void two_source_workflow() const {
    // With --local-publication a later `workflow publish` can write the release itself. The first
    // test leaves the flag out and gets authenticated_publisher_required at that step.
    const ProgramRun init = tp({"workflow", "init", "--id", "wf", "--name", "Daily", "--client",
                                "acme", "-o", "wf.json", "--local-publication"});
    // A failed ASSERT returns from this helper only, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on without the files.
    ASSERT_EQ(init.status, 0) << init.out;
    auto config = workflow::parse_workflow_config(read_file(home() / "wf.json"));
    ASSERT_TRUE(config.has_value());
    // The template already has a source named feed, so this one makes two, matching the --input
    // feed= and --input notes= arguments that the tests pass to prepare.
    config->sources.push_back({"notes", model::InputFormat::text, true, std::nullopt});
    write_file(home() / "wf.json", workflow::document_text(*config));
    write_file(home() / "feed.csv", "type,indicator\nipv4,198.51.100.7\ndomain,c2.badcorp.net\n");
    write_file(home() / "notes.txt", "Beacon to 203.0.113.9 seen, then c2.badcorp.net.\n");
  }

  tallyport::testing::ScratchDir temp_{"workflow-program-test-"};
};

// The steps depend on their order. The wf.json made first is what the repeated init below collides
// with, and it is also the workflow that prepare reads; it is created without --local-publication,
// which the publish step at the end relies on.
TEST_F(WorkflowProgramIntegrationTest, ExitStatusesAndErrorObjects) {
  ProgramRun run = tp(
      {"workflow", "init", "--id", "wf", "--name", "Daily", "--client", "acme", "-o", "wf.json"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "{\n  \"file\": \"wf.json\",\n  \"schema_version\": 1,\n  \"status\": \"created\",\n  "
            "\"workflow_id\": \"wf\"\n}\n");
  EXPECT_EQ(run.err, "");

  // Refused by the command-line parser before any workflow code runs.
  const std::vector<std::vector<std::string>> refused = {
      {"workflow", "decide", "run.json", "--decision", "Keep"},
      {"workflow", "decide", "run.json", "--decision", "needs_review"},
      {"workflow", "export", "run.json", "-o", "x.csv", "--format", "CSV"},
      {"workflow", "prepare", "--workflow", "wf.json", "-o", "run.json"},
      {"workflow", "renew", "run.json", "--reason", "r"},
      {"workflow", "validate", "run.json", "-o", "a", "-o", "b"},
  };
  // A parser refusal ends with status 2, as a workflow refusal for invalid input does, but its
  // text goes to standard error and standard output stays empty. The streams tell the two apart.
  // The rfind from position 0 tests for a prefix.
  for (const auto& args : refused) {
    run = tp(args);
    EXPECT_EQ(run.status, 2) << args[1];
    EXPECT_EQ(run.out, "") << args[1];
    EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
  }

  // Two kinds of failure with different statuses: 2 for input that the command refuses, 5 for a
  // file that cannot be opened. The first row needs the wf.json created above.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } failures[] = {
      {{"workflow", "init", "--id", "wf", "--name", "Daily", "--client", "acme", "-o", "wf.json"},
       2,
       error_object("invalid_input",
                    "A file already exists at wf.json. Choose a new filename for the workflow "
                    "configuration.")},
      {{"workflow", "validate", "missing.json"},
       5,
       error_object("file_error", "Open missing.json: No such file or directory (os error 2)")},
      {{"workflow", "inspect", "missing.json"},
       5,
       error_object("file_error", "Open missing.json: No such file or directory (os error 2)")},
  };
  for (const auto& c : failures) {
    run = tp(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[1];
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "") << "a workflow refusal prints no Tallyport: line";
  }

  // A gate that does not pass: the summary alone, then status 3.
  write_file(home() / "feed.csv", "type,indicator\nipv4,198.51.100.7\n");
  // Status 3 does not mean that nothing was written: run.json exists afterwards, and the validate
  // and decide calls below work on it. The gate is held back by the one indicator that has no
  // decision yet.
  run = tp({"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=feed.csv", "--as-of",
            "2026-03-01T08:00:00Z", "-o", "run.json"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "");
  Value summary = parse_json_text(run.out);
  EXPECT_EQ(summary.find("status")->as_string(), "needs_review");
  EXPECT_EQ(summary.find("run_file")->as_string(), "run.json");
  EXPECT_EQ(summary.find("code"), nullptr);
  run = tp({"workflow", "validate", "run.json"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(parse_json_text(run.out).find("gate")->find("passed")->as_bool(), false);

  // Kept, but this workflow publishes only through the team server.
  ASSERT_EQ(
      tp({"workflow", "decide", "run.json", "--all", "--decision", "keep", "--reason", "seen"})
          .status,
      0);
  run = tp({"workflow", "validate", "run.json"});
  ASSERT_EQ(run.status, 0);
  const std::string digest = parse_json_text(run.out).find("candidate_digest")->as_string();
  // The digest is the one validate has just printed and the gate has passed, so neither can be the
  // cause of this refusal. The status is 3 again, but this time the output carries a code, and no
  // release file may appear.
  run = tp({"workflow", "publish", "run.json", "--expected-digest", digest, "-o", "out.zip"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(parse_json_text(run.out).find("code")->as_string(), "authenticated_publisher_required");
  EXPECT_FALSE(fs::exists(home() / "out.zip"));
}

// Walks one run through prepare, decide, renew, validate, inspect, export and publish, then
// prepares a second run on top of it. Each step uses what the earlier ones left in run1.json, so a
// step moved or removed changes the expected values after it.
TEST_F(WorkflowProgramIntegrationTest, OneWorkflowWalkedFromTheCommandLine) {
  ASSERT_NO_FATAL_FAILURE(two_source_workflow());
  ProgramRun run =
      tp({"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=feed.csv", "--input",
          "notes=notes.txt", "--as-of", "2026-03-01T08:00:00Z", "-o", "run1.json"});
  ASSERT_EQ(run.status, 3) << run.out;
  EXPECT_EQ(parse_json_text(run.out).find("gate")->find("pending")->as_u64(), 3u);

  // The defanged form an export prints is refused, naming the canonical value.
  run = tp({"workflow", "decide", "run1.json", "--value", "c2[.]badcorp[.]net", "--decision",
            "keep", "--reason", "seen"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(parse_json_text(run.out).find("message")->as_string(),
            "No indicator has the canonical value 'c2[.]badcorp[.]net': the run holds it as "
            "c2.badcorp.net; --value takes that canonical form");

  run = tp({"workflow", "decide", "run1.json", "--all", "--decision", "keep", "--reason",
            "confirmed in incident"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(parse_json_text(run.out).find("status")->as_string(), "ready");

  // printf 'ipv4:198.51.100.7' | sha256sum
  const std::string ipv4_id = "18d304982024a7d299c41fc95f0b3b3ee3d912ba9035d0b6b5680f4bf6cc50e5";
  // An indicator's id is the SHA-256 of its type, a colon and its value, so the test can name it
  // without reading the run. Renewing moves the run's as_of one day on, while the reason given
  // here does not replace the decision's: the export below still shows "confirmed in incident".
  run = tp({"workflow", "renew", "run1.json", "--id", ipv4_id, "--reason", "still beaconing",
            "--as-of", "2026-03-02T08:00:00Z"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(parse_json_text(run.out).find("as_of")->as_string(), "2026-03-02T08:00:00Z");

  run = tp({"workflow", "validate", "run1.json"});
  ASSERT_EQ(run.status, 0) << run.out;
  // Read after the last change to the run, because publish compares the digest it is given with
  // the candidate as it stands then.
  const std::string digest = parse_json_text(run.out).find("candidate_digest")->as_string();

  run = tp({"workflow", "inspect", "run1.json"});
  ASSERT_EQ(run.status, 0);
  // Only the start of the report is compared. It shows the date set by renew, and a null baseline
  // because prepare was given no --baseline.
  EXPECT_EQ(run.out.rfind("{\n  \"as_of\": \"2026-03-02T08:00:00Z\",\n  \"baseline\": null,", 0),
            0u);

  run = tp({"workflow", "export", "run1.json", "-o", "kept.csv"});
  ASSERT_EQ(run.status, 0) << run.out;
  // The export brackets the dots of every value, the form that --value refused above. Rows do not
  // follow the feed's order: both addresses come before the domain, although the feed lists the
  // domain ahead of the address found in the notes.
  EXPECT_EQ(read_file(home() / "kept.csv"),
            "type,indicator,decision,reason,sources\n"
            "ipv4,198[.]51[.]100[.]7,keep,confirmed in incident,feed\n"
            "ipv4,203[.]0[.]113[.]9,keep,confirmed in incident,notes\n"
            "domain,c2[.]badcorp[.]net,keep,confirmed in incident,feed; notes\n");

  // A digest that no candidate could have is told from one that a change overtook.
  const std::string changed =
      "Candidate changed since approval; prepare and approve the new digest";
  // Changing one digit keeps the text a well-formed digest, 64 lower-case hexadecimal digits, but
  // a different one: a leading 0 becomes 1 and any other digit becomes 0. It must get the plain
  // message, without the remark about the form that "abc" gets.
  std::string other = digest;
  other[0] = other[0] == '0' ? '1' : '0';
  const struct {
    std::string approved;
    std::string message;
  } refused[] = {
      {"abc", changed + ": --expected-digest is not a candidate digest: 64 lower-case "
                        "hexadecimal digits, as `workflow validate` prints them"},
      {other, changed},
  };
  for (const auto& c : refused) {
    run = tp(
        {"workflow", "publish", "run1.json", "--expected-digest", c.approved, "-o", "refused.zip"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(parse_json_text(run.out).find("message")->as_string(), c.message);
  }
  EXPECT_FALSE(fs::exists(home() / "refused.zip"));

  run = tp({"workflow", "publish", "run1.json", "--expected-digest", digest, "-o", "release1.zip"});
  ASSERT_EQ(run.status, 0) << run.out;
  const Value published = parse_json_text(run.out);
  EXPECT_EQ(published.find("status")->as_string(), "published");
  EXPECT_EQ(published.find("active")->as_u64(), 3u);
  EXPECT_EQ(published.find("candidate_digest")->as_string(), digest);

  // The next snapshots: a new row in the feed, the notes unchanged.
  write_file(home() / "feed.csv",
             "type,indicator\nipv4,198.51.100.7\ndomain,c2.badcorp.net\ndomain,new.badcorp.net\n");
  // The decisions reach the second run through --previous, and the published release is what its
  // changes are counted against. Status 3 is expected again, since the new domain has no decision.
  run = tp({"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=feed.csv", "--input",
            "notes=notes.txt", "--previous", "run1.json", "--baseline", "release1.zip", "--as-of",
            "2026-03-03T08:00:00Z", "-o", "run2.json"});
  ASSERT_EQ(run.status, 3) << run.out;
  const Value next = parse_json_text(run.out);
  std::vector<std::string> kinds;
  for (const auto& change : next.find("changes")->as_array()) {
    kinds.push_back(change.find("kind")->as_string());
  }
  // Four indicators in all: new.badcorp.net is new, and the three published ones are unchanged.
  // The three keep their earlier decisions, so only one is pending.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "new"), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "unchanged"), 3);
  EXPECT_EQ(next.find("gate")->find("pending")->as_u64(), 1u);
}

// Each command gets its own data directory, so a lock kept inside a data directory cannot put the
// two in turn. Only the lock on the run file itself is common to both.
TEST_F(WorkflowProgramIntegrationTest, TwoDecidesOnOneRunFromTwoDataDirectoriesLoseNoDecision) {
  ASSERT_NO_FATAL_FAILURE(two_source_workflow());
  ProgramRun run =
      tp({"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=feed.csv", "--input",
          "notes=notes.txt", "--as-of", "2026-03-01T08:00:00Z", "-o", "run.json"});
  ASSERT_EQ(run.status, 3) << run.out;
  const Value summary = parse_json_text(run.out);
  const Value::Array& changes = summary.find("changes")->as_array();
  ASSERT_GE(changes.size(), 2u);
  // Two different indicators, so the decisions do not contradict each other and both must be in
  // the file at the end.
  const std::array<std::string, 2> ids = {changes[0].find("indicator_id")->as_string(),
                                          changes[1].find("indicator_id")->as_string()};
  // The reason carries the number of the command, "run 0" or "run 1", so the stored file shows
  // which of the two wrote a decision.
  const auto decide = [&](std::size_t i) {
    return tp({"--data-dir", "data" + std::to_string(i), "workflow", "decide", "run.json", "--id",
               ids[i], "--decision", "exclude", "--reason", "run " + std::to_string(i)});
  };

  // The test takes the run file's turn first, so that both runs have opened the file and wait
  // for it before either reads it; once both wait, it lets them go.
  base::UniqueFd turn(::open((home() / "run.json").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(turn.valid());
  // A flock belongs to the open file description, so the programs, which open the file themselves,
  // have to wait for this one. O_CLOEXEC keeps a started program from inheriting the descriptor
  // and holding the lock on after the test lets go.
  ASSERT_EQ(::flock(turn.get(), LOCK_EX), 0);
  std::array<ProgramRun, 2> runs;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // Each thread writes only its own element of runs, and nothing reads them before the joins.
    threads.emplace_back([&, i] { runs[i] = decide(i); });
  }
  // The limit keeps the test from hanging if a command never comes to wait, for example because it
  // ended early with an error.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lock_waiters(home() / "run.json") < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Taken while the lock is still held, since nobody waits once it is released. It is stored and
  // checked only after the joins: an ASSERT here would return with threads still joinable, and
  // destroying those ends the whole test program.
  const bool both_waited = lock_waiters(home() / "run.json") == 2;
  // Replacing the descriptor with an empty one closes it, which releases the lock and lets the
  // first waiter proceed.
  turn = base::UniqueFd();
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(both_waited) << "the runs did not wait for the run file's turn";

  // One run decided; the other found the file replaced while it waited and changed nothing.
  ASSERT_NE(runs[0].status == 0, runs[1].status == 0) << runs[0].out << runs[1].out;
  // Either command may get the lock first, so the winner is found from the statuses. The check
  // above has made sure that exactly one of them succeeded.
  const std::size_t won = runs[0].status == 0 ? 0 : 1;
  const std::size_t lost = 1 - won;
  EXPECT_EQ(parse_json_text(runs[won].out).find("run_file")->as_string(), "run.json");
  EXPECT_EQ(runs[lost].status, 2);
  EXPECT_EQ(runs[lost].out,
            error_object("invalid_input",
                         "The review run.json was changed by another program while this command "
                         "ran; run the command again"));
  EXPECT_EQ(runs[lost].err, "");
  // Reads the run file afresh on each call, so it shows what is on disk at that moment. It returns
  // a value, which rules out the ASSERT macros; an id that is not found is reported with
  // ADD_FAILURE and yields a default decision.
  const auto decision_of = [&](const std::string& id) {
    auto stored = workflow::parse_workflow_run(read_file(home() / "run.json"));
    EXPECT_TRUE(stored.has_value());
    for (const auto& indicator : stored->review.indicators) {
      if (indicator.id == id) return indicator.decision;
    }
    ADD_FAILURE() << "no indicator " << id;
    return model::ReviewDecision{};
  };
  EXPECT_EQ(decision_of(ids[won]).reason, "run " + std::to_string(won));
  // The refused command must leave no trace: its indicator still awaits a decision although the
  // command itself has ended.
  EXPECT_EQ(decision_of(ids[lost]).state, model::DecisionState::needs_review);

  // Run again, the other decision joins the first.
  ASSERT_EQ(decide(lost).status, 0);
  // The repeated command starts from the file the winner wrote, so it has to add its decision
  // without dropping the one already there.
  EXPECT_EQ(decision_of(ids[won]).state, model::DecisionState::exclude);
  EXPECT_EQ(decision_of(ids[lost]).reason, "run " + std::to_string(lost));
}

// Covers the deploy family, whose failures differ from the workflow family's: status 1 and a line
// on standard error that begins with "Tallyport: ", instead of an error object on standard output.
TEST_F(WorkflowProgramIntegrationTest, DeployPlanApplyAndRollback) {
  write_file(home() / "snapshot.json",
             workflow::document_text(tallyport::testing::three_indicator_snapshot()));
  const std::vector<std::string> plan_args = {
      "deploy",        "plan",       "--snapshot", "snapshot.json", "--target", "wazuh",
      "--destination", "lookup.cdb", "-o",         "plan.json"};
  ProgramRun run = tp(plan_args);
  ASSERT_EQ(run.status, 0) << run.err;
  auto plan = workflow::parse_deployment_plan(read_file(home() / "plan.json"));
  ASSERT_TRUE(plan.has_value());
  const std::string destination = (home() / "lookup.cdb").native();
  // The destination was given as a relative name, but the plan holds the full path, so the plan
  // does not depend on the directory in which it is applied.
  EXPECT_EQ(plan->destination, destination);
  EXPECT_EQ(run.out, "{\n  \"added\": 3,\n  \"approval_digest\": \"" + plan->approval_digest +
                         "\",\n  \"destination\": \"" + destination +
                         "\",\n  \"plan\": \"plan.json\",\n  \"removed\": 1,\n  \"status\": "
                         "\"preview_only\",\n  \"updated\": 0\n}\n");
  // The same command again must not overwrite plan.json. The digest parsed above stays the right
  // one for the apply below only because the file is left as it was.
  run = tp(plan_args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Tallyport: A file already exists at plan.json. Choose a new filename for the "
            "deployment plan.\n");

  // The same receipt name is used again by the accepted apply, so this refusal must leave nothing
  // behind that blocks it.
  run = tp(
      {"deploy", "apply", "--plan", "plan.json", "--confirm", "nope", "--receipt", "receipt.json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Tallyport: Explicit --confirm must equal the plan approval digest\n");

  run = tp({"deploy", "apply", "--plan", "plan.json", "--confirm", plan->approval_digest,
            "--receipt", "receipt.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(home() / "lookup.cdb"), plan->new_content);
  const std::string plan_digest = parse_json_text(run.out).find("plan_digest")->as_string();

  // Rollback is confirmed with the plan_digest that apply printed, not by a value typed into the
  // test.
  run = tp({"deploy", "rollback", "--receipt", "receipt.json", "--confirm", plan_digest});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\n  \"receipt\": \"receipt.json\",\n  \"status\": \"rolled_back\"\n}\n");
  // No lookup file existed before the apply, so going back means removing it, not writing an empty
  // one.
  EXPECT_FALSE(fs::exists(home() / "lookup.cdb"));
}

// Killed anywhere during `deploy apply`, the lookup file is the old or the new one, and the
// next apply with the same receipt finishes the deployment and leaves no temporary file in
// the lookup or the receipt folder.
TEST_F(WorkflowProgramIntegrationTest, ApplyKilledAnywhereIsFinishedByTheNextApply) {
  fs::create_directories(home() / "lookups");
  fs::create_directories(home() / "receipts");
  const fs::path lookup = home() / "lookups" / "lookup.csv";
  std::string old_content;
  // At least 1 MiB of numbered lines. Since the lines differ from one another and from the new
  // content, a file that is cut short or mixed equals neither version.
  for (int i = 0; old_content.size() < (1 << 20); ++i) {
    old_content += "old-" + std::to_string(i) + ".example,domain\n";
  }
  write_file(lookup, old_content);
  write_file(home() / "snapshot.json",
             workflow::document_text(tallyport::testing::three_indicator_snapshot()));
  ASSERT_EQ(tp({"deploy", "plan", "--snapshot", "snapshot.json", "--target", "splunk",
                "--destination", "lookups/lookup.csv", "-o", "small.json"})
                .status,
            0);
  // Large enough that the writes take a while; sealed as the planner seals a plan.
  auto plan = workflow::parse_deployment_plan(read_file(home() / "small.json"));
  ASSERT_TRUE(plan.has_value());
  plan->new_content.clear();
  for (int i = 0; plan->new_content.size() < (3 << 20); ++i) {
    plan->new_content += "new-" + std::to_string(i) + ".example,domain\n";
  }
  // The plan was edited after it was made, so its seals must be renewed, and in this order: the
  // content, then its hash, then the approval digest, which is computed from the plan as a whole.
  // The digest is also what --confirm must equal.
  plan->proposed_sha256 = base::sha256_hex(plan->new_content);
  plan->approval_digest = *deployment::deployment_approval_digest(*plan);
  write_file(home() / "plan.json", workflow::deployment_plan_text(*plan));

  const std::vector<std::string> apply = {"deploy",    "apply",
                                          "--plan",    "plan.json",
                                          "--confirm", plan->approval_digest,
                                          "--receipt", "receipts/receipt.json"};
  // Runs the same apply each time, with a hook that receives the process id while the program
  // runs. Passing nullptr gives an empty function, which means an undisturbed run.
  const auto run_apply = [&](std::function<void(pid_t)> while_running) {
    testing::ProgramSetup setup;
    setup.working_directory = home().native();
    setup.environment = {"HOME=" + home().native(), "PATH=/usr/bin:/bin"};
    setup.stdout_file = (home() / "out.json").native();
    setup.while_running = std::move(while_running);
    return testing::run_tallyport(apply, setup);
  };
  // Lists the names that begin with .tmp in the two folders that apply writes to, the lookup's and
  // the receipt's.
  const auto temporary_files = [&] {
    std::vector<std::string> found;
    for (const char* folder : {"lookups", "receipts"}) {
      for (const auto& entry : fs::directory_iterator(home() / folder)) {
        if (entry.path().filename().native().starts_with(".tmp")) {
          found.push_back(entry.path().native());
        }
      }
    }
    return found;
  };
  // One whole apply shows how long one takes on this machine; the kills spread over it.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_apply(nullptr).status, 0);
  const auto whole = std::chrono::steady_clock::now() - started;
  int killed = 0;
  int left_behind = 0;
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    // Every round starts from the old lookup and no receipt. A receipt left by the previous round
    // would make the apply refuse at once, and the kill would hit nothing.
    write_file(lookup, old_content);
    fs::remove(home() / "receipts" / "receipt.json");
    const ProgramRun stopped = run_apply([&](pid_t pid) {
      // The delays rise in equal steps from 1/27 of a whole apply to 30/27 of it. If one takes 270
      // ms, the first kill comes after 10 ms, the 27th after 270 ms and the last after 300 ms, so
      // the end of the apply is covered too.
      std::this_thread::sleep_for(whole * (i + 1) / 27);
      ::kill(pid, SIGKILL);
    });
    // A program ended by a signal is reported as 128 plus the signal number, here 137. A run that
    // finished before the kill has its own status and is not counted.
    if (stopped.status == 128 + SIGKILL) ++killed;
    // Temporary files are allowed at this point and merely counted; it is the next apply that has
    // to clear them away.
    if (!temporary_files().empty()) ++left_behind;
    const std::string after_kill = read_file(lookup);
    EXPECT_TRUE(after_kill == old_content || after_kill == plan->new_content);
    const ProgramRun next = run_apply(nullptr);
    if (next.status != 0) {
      // Only a kill that came after the apply had finished leaves a receipt it will not redo.
      EXPECT_EQ(next.err,
                "Tallyport: A file already exists at receipts/receipt.json. Choose a new filename "
                "for the receipt.\n");
    }
    EXPECT_EQ(read_file(lookup), plan->new_content);
    auto receipt =
        workflow::parse_deployment_receipt(read_file(home() / "receipts" / "receipt.json"));
    ASSERT_TRUE(receipt.has_value());
    EXPECT_EQ(receipt->status, workflow::DeploymentStatus::applied);
    // Even when the killed run had already replaced the lookup, the receipt must hold the content
    // from before the deployment. Recording what the second apply finds on disk would put the new
    // content here, and the old one would be lost for a rollback.
    EXPECT_EQ(receipt->previous_content, std::optional<std::string>(old_content));
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
  }
  // Both counts depend on the timing of the machine, so they are printed for the reader and not
  // asserted.
  std::printf("deploy apply killed %d of 30 times before it ended, %d with temporary files\n",
              killed, left_behind);
}

// Every output of the workflow family, `feed pull` and `deploy plan --destination` is checked
// as `export`'s is, before anything is read or written: the inputs and the data directory's
// lock stay byte for byte as they were.
TEST_F(WorkflowProgramIntegrationTest, OutputsThatAreInputsOrNotRegularFilesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(two_source_workflow());
  ASSERT_EQ(tp({"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=feed.csv",
                "--input", "notes=notes.txt", "--as-of", "2026-03-01T08:00:00Z", "-o", "run.json"})
                .status,
            3);
  write_file(home() / "snapshot.json",
             workflow::document_text(tallyport::testing::three_indicator_snapshot()));
  write_file(home() / "token", "secret-token\n");
  fs::permissions(home() / "token", fs::perms::owner_read | fs::perms::owner_write);
  // A second name for the same file. Comparing paths cannot reveal that hard.json is run.json, so
  // this case needs a comparison of the files themselves.
  ASSERT_EQ(::link((home() / "run.json").c_str(), (home() / "hard.json").c_str()), 0);
  // Opening a FIFO normally blocks until the other end is opened, so a command that opened its
  // output before checking the type could hang here.
  ASSERT_EQ(::mkfifo((home() / "pipe").c_str(), 0600), 0);
  const fs::path data = home() / ".local/share/tallyport";
  const fs::path lock = data / ".tallyport.lock";
  // The commands run so far have created the lock file in the default data directory under HOME.
  // It must exist for the byte comparison below to mean anything.
  ASSERT_TRUE(fs::exists(lock));
  const std::string inside = "The output {} lies inside the data directory " + data.native() +
                             "; choose a path outside it";
  // Fills the path into the first {} of its own copy of the text. The text must contain one:
  // otherwise find returns npos and replace throws.
  const auto with = [](std::string text, const std::string& path) {
    return text.replace(text.find("{}"), 2, path);
  };
  // Ends with a bare -o, so that pull_to can append the output under test. The plan arguments
  // below end with --destination for the same reason.
  const std::vector<std::string> pull = {
      "feed",         "pull",  "--server", "https://127.0.0.1:9",  "--workflow", "wf",
      "--token-file", "token", "--as-of",  "2026-01-01T00:00:00Z", "-o"};
  const auto pull_to = [&](const std::string& output) {
    std::vector<std::string> args = pull;
    args.push_back(output);
    return args;
  };
  const std::vector<std::string> plan = {"deploy",       "plan",   "--snapshot", "snapshot.json",
                                         "--target",     "splunk", "-o",         "plan.json",
                                         "--destination"};
  const auto plan_to = [&](const std::string& destination) {
    std::vector<std::string> args = plan;
    args.push_back(destination);
    return args;
  };
  // Many rows would fail for a second reason as well, such as the digest "x" or the id "x". The
  // expected message is the one about the output, which shows that this check comes first.
  // hard.json appears under two messages: for export its file is an input, for prepare and
  // server-backup it is merely a name already taken.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"workflow", "export", "run.json", "-o", "run.json"},
       "The output run.json is also an input; choose another output path"},
      {{"workflow", "export", "run.json", "-o", "hard.json"},
       "The output hard.json is the same file as the input run.json; choose another output "
       "path"},
      {{"workflow", "publish", "run.json", "--expected-digest", "x", "-o", "run.json"},
       "The output run.json is also an input; choose another output path"},
      {{"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=feed.csv", "-o",
        "feed.csv"},
       "The output feed.csv is also an input; choose another output path"},
      {{"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=feed.csv", "-o",
        "wf.json"},
       "The output wf.json is also an input; choose another output path"},
      {{"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=feed.csv", "--input",
        "notes=notes.txt", "-o", "hard.json"},
       "A file already exists at hard.json. Choose a new filename for the workflow run."},
      {{"server-backup", "-o", "hard.json"},
       "A file already exists at hard.json. Choose a new filename for the backup."},
      {{"server-backup", "-o", "backup.sqlite3"},
       "The data directory " + data.native() +
           " holds no team database; give the team server's data directory with --data-dir."},
      {{"workflow", "export", "run.json", "-o", "pipe"},
       "The output pipe is a FIFO, not a regular file"},
      {{"workflow", "init", "--id", "x", "--name", "X", "--client", "c", "-o", "/dev/null"},
       "The output /dev/null is a character device, not a regular file"},
      {{"workflow", "decide", "run.json", "--all", "--decision", "keep", "-o", "pipe"},
       "The output pipe is a FIFO, not a regular file"},
      {{"workflow", "export", "run.json", "-o", lock.native()}, with(inside, lock.native())},
      {{"workflow", "renew", "run.json", "--id", "x", "--reason", "r", "-o",
        (data / "run.json").native()},
       with(inside, (data / "run.json").native())},
      {pull_to(lock.native()), with(inside, lock.native())},
      {pull_to("pipe"), "Output must be a regular file"},
      {pull_to("token"),
       "Candidate output must not replace the previous applied snapshot or an input "
       "credential/certificate file"},
      {plan_to("snapshot.json"),
       "The output snapshot.json is also an input; choose another output path"},
      {plan_to("pipe"), "The output pipe is a FIFO, not a regular file"},
      {plan_to("/dev/full"), "The output /dev/full is a character device, not a regular file"},
      {plan_to(lock.native()), with(inside, lock.native())},
  };
  // Saved once before the loop, because no case may change either file; a change made by one case
  // would show in that case and in those after it.
  const std::string run_bytes = read_file(home() / "run.json");
  const std::string lock_bytes = read_file(lock);
  for (const auto& c : cases) {
    const ProgramRun run = tp(c.args);
    if (c.args[0] == "workflow") {
      EXPECT_EQ(run.status, 2) << c.message;
      EXPECT_EQ(run.out, error_object("invalid_input", c.message));
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.status, 1) << c.message;
      EXPECT_EQ(run.err, "Tallyport: " + c.message + "\n");
    }
    EXPECT_EQ(read_file(home() / "run.json"), run_bytes) << c.message;
    EXPECT_EQ(read_file(lock), lock_bytes) << c.message;
    // The type is read without opening the pipe, which could block. It also shows that no command
    // has put a regular file in the pipe's place.
    EXPECT_EQ(fs::symlink_status(home() / "pipe").type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(data / "run.json"));
    EXPECT_FALSE(fs::exists(home() / "plan.json"));
  }
  // One of the prepare cases named feed.csv as its output, so the feed is compared with the text
  // the helper wrote.
  EXPECT_EQ(read_file(home() / "feed.csv"),
            "type,indicator\nipv4,198.51.100.7\ndomain,c2.badcorp.net\n");
}

// An in-place edit of a file named through a symbolic link writes the file the link names, in
// that file's folder, and keeps the link.
TEST_F(WorkflowProgramIntegrationTest, InPlaceEditsThroughALinkChangeTheLinkedFile) {
  ASSERT_NO_FATAL_FAILURE(two_source_workflow());
  fs::create_directories(home() / "runs");
  ASSERT_EQ(
      tp({"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=feed.csv", "--input",
          "notes=notes.txt", "--as-of", "2026-03-01T08:00:00Z", "-o", "runs/run.json"})
          .status,
      3);
  // The link's target is relative and resolves from the folder that holds the link, so it leads to
  // runs/run.json. Link and file lie in different folders, which lets the checks below tell where
  // a command wrote.
  fs::create_symlink("runs/run.json", home() / "run-link.json");
  write_file(home() / "report.txt", "Beacon to 198.51.100.7\n");
  ASSERT_EQ(tp({"scan", "report.txt", "-o", "runs/review.json"}).status, 0);
  fs::create_symlink("runs/review.json", home() / "review-link.json");

  ProgramRun run =
      tp({"workflow", "decide", "run-link.json", "--all", "--decision", "keep", "--reason", "r"});
  ASSERT_EQ(run.status, 0) << run.out;
  // The summary repeats the name as it was typed, not the file that the link leads to.
  EXPECT_EQ(parse_json_text(run.out).find("run_file")->as_string(), "run-link.json");
  // printf 'ipv4:198.51.100.7' | sha256sum
  const std::string ipv4_id = "18d304982024a7d299c41fc95f0b3b3ee3d912ba9035d0b6b5680f4bf6cc50e5";
  run = tp({"workflow", "renew", "run-link.json", "--id", ipv4_id, "--reason", "again", "--as-of",
            "2026-03-02T08:00:00Z"});
  ASSERT_EQ(run.status, 0) << run.out;
  run = tp({"decide", "review-link.json", "--all", "--decision", "exclude"});
  ASSERT_EQ(run.status, 0) << run.err;

  // is_symlink looks at the link itself. Renaming a new file over the link's name would leave a
  // regular file here and the linked one unchanged.
  for (const char* link : {"run-link.json", "review-link.json"}) {
    EXPECT_TRUE(fs::is_symlink(home() / link)) << link;
  }
  // Read by its real path, so that the result cannot come from a file that replaced the link. The
  // date shows that renew arrived, and the keep states show that decide did and that renew
  // preserved them.
  auto stored = workflow::parse_workflow_run(read_file(home() / "runs/run.json"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->as_of, "2026-03-02T08:00:00Z");
  for (const auto& indicator : stored->review.indicators) {
    EXPECT_EQ(indicator.decision.state, model::DecisionState::keep);
  }
  EXPECT_NE(read_file(home() / "runs/review.json").find("\"exclude\""), std::string::npos);
  // Nothing was staged beside the links.
  for (const auto& entry : fs::directory_iterator(home())) {
    EXPECT_NE(entry.path().filename().native().rfind(".tmp", 0), 0u) << entry.path();
  }
}

}  // namespace
}  // namespace tallyport::main
