// Reviews and cases saved by builds of an earlier engine version, checked in under
// tests/fixtures/earlier-engine (each folder named by the commit whose build made it), used
// with this build as an analyst who upgrades would: every decision they hold is kept, and a
// review is brought to this engine's reading through a case with `case import` and
// `case reuse`.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "main/binary_runner.h"
#include "model/case.h"
#include "model/json_record.h"
#include "model/review.h"
#include "support/file_bytes.h"
#include "support/json_text.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"
#include "workflow/records/documents.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::main {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::parse_json_text;
using tallyport::testing::read_file;
using tallyport::testing::write_file;
using testing::ProgramRun;

// A fixture's review file and case: the case holds an undecided `case import` of report.md and
// the review file, saved into it with `case save-review` after some of its indicators were
// decided.
struct EarlierBuild {
  const char* commit;
  const char* case_id;
  const char* review_id;
};

constexpr EarlierBuild kEarlierBuilds[] = {
    // The last build of engine 0.5.3, whose reading of Markdown links and table cells a later
    // engine changes.
    {"9e9aa6e", "0a2b6687-c8ac-4943-9bbd-138fc5be5131", "31f35601-706b-49b0-b968-20f344ea0faf"},
    // A build from before inline-code and passthrough marks were read apart from e-mail
    // addresses and URLs, which a later build of the same version compared its reviews with.
    {"b4967ef", "10b65158-d2aa-43d1-a22b-84d722d04d4f", "122b19df-fc38-49e5-b7b7-0c9e827ae6e5"},
};

fs::path fixture_of(const EarlierBuild& build) {
  return fs::path(TALLYPORT_SOURCE_DIR) / "tests/fixtures/earlier-engine" / build.commit;
}

model::Review review_in(const std::string& text) {
  auto review = model::from_json_text<model::Review>(text);
  EXPECT_OK(review);
  return review ? std::move(*review) : model::Review{};
}

// The decisions of a review's decided indicators, by indicator id.
std::map<std::string, model::ReviewDecision> decisions_made(const model::Review& review) {
  std::map<std::string, model::ReviewDecision> made;
  for (const auto& indicator : review.indicators) {
    if (indicator.decision.state != model::DecisionState::needs_review) {
      made.emplace(indicator.id, indicator.decision);
    }
  }
  return made;
}

// `--id ID` for each indicator still to review.
std::vector<std::string> pending_ids(const model::Review& review) {
  std::vector<std::string> args;
  for (const auto& indicator : review.indicators) {
    if (indicator.decision.state == model::DecisionState::needs_review) {
      args.insert(args.end(), {"--id", indicator.id});
    }
  }
  return args;
}

class EarlierEngineIntegrationTest : public ::testing::Test {
 protected:
  fs::path home() const { return temp_.path(); }
  fs::path data_dir() const { return home() / ".local/share/tallyport"; }
  ProgramRun tp(const std::vector<std::string>& args) const {
    return testing::run_tallyport(args, testing::in_home(home().native()));
  }

  // The build's review file and report in the home folder, its case in the data directory.
  void lay_out(const EarlierBuild& build) const {
    fs::remove_all(data_dir());
    ASSERT_EQ(tp({"data-dir"}).status, 0);
    for (const char* name : {"review.json", "report.md"}) {
      fs::copy_file(fixture_of(build) / name, home() / name, fs::copy_options::overwrite_existing);
    }
    const std::string case_file = std::string(build.case_id) + ".json";
    fs::copy_file(fixture_of(build) / "cases" / case_file, data_dir() / "cases" / case_file);
  }

  model::Case stored_case(const std::string& id) const {
    auto stored =
        model::from_json_text<model::Case>(read_file(data_dir() / "cases" / (id + ".json")));
    EXPECT_OK(stored);
    return stored ? std::move(*stored) : model::Case{};
  }

  // Decides the review file's pending indicators as kept.
  void keep_the_rest(const std::string& file) const {
    const model::Review review = review_in(read_file(home() / file));
    std::vector<std::string> args = {"decide", file};
    const std::vector<std::string> ids = pending_ids(review);
    ASSERT_FALSE(ids.empty());
    args.insert(args.end(), ids.begin(), ids.end());
    args.insert(args.end(), {"--decision", "keep", "--reason", "confirmed after the upgrade"});
    EXPECT_EQ(tp(args).status, 0);
  }

  tallyport::testing::ScratchDir temp_{"earlier-engine-test-"};
};

// The decisions a fixture holds, each as it was saved, and the indicators it left pending kept
// now; the review still names the engine that read it.
void expect_decisions_kept(const model::Review& saved, const model::Review& now) {
  EXPECT_EQ(now.engine_version, saved.engine_version);
  const auto before = decisions_made(saved);
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(now.indicators.size(), saved.indicators.size());
  for (const auto& indicator : now.indicators) {
    auto it = before.find(indicator.id);
    if (it != before.end()) {
      EXPECT_EQ(indicator.decision, it->second) << indicator.value;
    } else {
      EXPECT_EQ(indicator.decision.state, model::DecisionState::keep) << indicator.value;
    }
  }
}

TEST_F(EarlierEngineIntegrationTest, AReviewFileOpensDecidesAndExportsWithEveryDecisionKept) {
  for (const EarlierBuild& build : kEarlierBuilds) {
    SCOPED_TRACE(build.commit);
    lay_out(build);
    const model::Review saved = review_in(read_file(home() / "review.json"));
    EXPECT_EQ(saved.engine_version, "0.5.3");
    keep_the_rest("review.json");
    const model::Review decided = review_in(read_file(home() / "review.json"));
    expect_decisions_kept(saved, decided);

    fs::remove(home() / "kept.txt");
    EXPECT_EQ(tp({"export", "review.json", "-o", "kept.txt", "--format", "txt"}).status, 0);
    std::size_t kept = 0;
    for (const auto& indicator : decided.indicators) {
      kept += indicator.decision.state == model::DecisionState::keep;
    }
    const std::string exported = read_file(home() / "kept.txt");
    EXPECT_EQ(static_cast<std::size_t>(std::count(exported.begin(), exported.end(), '\n')), kept);
    EXPECT_EQ(tp({"history", "record", "review.json"}).status, 0);
    EXPECT_EQ(tp({"brief", "review.json", "-o", "brief.md"}).status, 0);
    fs::remove(home() / "brief.md");
  }
}

TEST_F(EarlierEngineIntegrationTest, ACaseOpensExportsAndPublishesWithEveryDecisionKept) {
  for (const EarlierBuild& build : kEarlierBuilds) {
    SCOPED_TRACE(build.commit);
    lay_out(build);
    const model::Case saved = stored_case(build.case_id);
    ASSERT_EQ(saved.reviews.size(), 2u);
    const ProgramRun shown = tp({"case", "show", build.case_id});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(parse_json_text(shown.out).find("reviews")->as_array().size(), 2u);
    fs::remove(home() / "case.csv");
    EXPECT_EQ(tp({"case", "export", build.case_id, "--review-id", build.review_id, "-o", "case.csv",
                  "--format", "csv", "--all"})
                  .status,
              0);

    // The case's review taken out, its pending indicators decided, saved back and published.
    const model::Review* in_case = nullptr;
    for (const auto& review : saved.reviews) {
      if (review.id == build.review_id) in_case = &review;
    }
    ASSERT_NE(in_case, nullptr);
    write_file(home() / "from-case.json", model::to_compact(*in_case));
    keep_the_rest("from-case.json");
    EXPECT_EQ(tp({"case", "save-review", build.case_id, "from-case.json"}).status, 0);
    fs::remove(home() / "bundle.zip");
    const ProgramRun published =
        tp({"case", "publish", build.case_id, "--review-id", build.review_id, "-o", "bundle.zip"});
    EXPECT_EQ(published.status, 0) << published.err;

    const model::Case after = stored_case(build.case_id);
    ASSERT_EQ(after.releases.size(), 1u);
    expect_decisions_kept(*in_case, after.releases[0].snapshot);
    // The other review, still pending, is as it was saved.
    EXPECT_EQ(after.reviews[0], saved.reviews[0]);
  }
}

TEST_F(EarlierEngineIntegrationTest, AReviewWhoseSourceWasEditedIsRefusedUnderEveryEngineVersion) {
  const EarlierBuild& build = kEarlierBuilds[1];
  lay_out(build);
  // The source is named as imported, with the digest of its bytes.
  const std::string report_sha256 = base::sha256_hex(read_file(home() / "report.md"));
  model::Review edited = review_in(read_file(home() / "review.json"));
  std::string content = edited.sources[0].content.str();
  const auto at = content.find("60 seconds");
  ASSERT_NE(at, std::string::npos);
  content.replace(at, 2, "90");
  edited.sources[0].content = content;
  for (std::string_view version :
       {std::string_view("0.5.3"), model::kEngineVersion, std::string_view("0.1.0")}) {
    SCOPED_TRACE(version);
    edited.engine_version = std::string(version);
    const std::string text = model::to_pretty(edited);
    write_file(home() / "review.json", text);
    const ProgramRun refused =
        tp({"decide", "review.json", "--all", "--decision", "exclude", "--reason", "noise"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Tallyport: Source report.md [raw-sha256:" + report_sha256 +
                               "] changed since its review; rescan it\n");
    EXPECT_EQ(read_file(home() / "review.json"), text);
  }
}

// The README's way to this engine's reading: the sources imported again into a case, and the
// earlier review's decisions reused on the new one. Decisions on indicators whose evidence the
// new reading kept carry over; those the new reading changed need review: the addresses and
// URLs that inline code and passthrough marks were read into, and those that a Markdown link's
// parenthesis or a table's cell bars were read into.
TEST_F(EarlierEngineIntegrationTest, ReadingAgainThroughACaseCarriesTheUnchangedDecisions) {
  const std::string pending = "needs_review  ";
  const struct {
    const EarlierBuild& build;
    std::string counts;
    // Each indicator of the new reading: its decision's state, reason and origin.
    std::map<std::string, std::string> read;
  } readings[] = {
      {kEarlierBuilds[0],
       "{\n  \"applied\": 3,\n  \"needs_review\": 4,\n  \"untouched\": 0\n}\n",
       {{"203.0.113.9", "keep beacon target in the proxy logs"},
        {"cdn-sync.badcorp.net", "keep beacon domain"},
        {"ops@badcorp.net", "keep sender of the lure"},
        {"https://x.example.com/a", pending},
        {"admin@mail.example.org", pending},
        {"https://files.badcorp.net/drop.php", pending},
        {"44d88612fea8a8f36de82e1278abb02f", pending}}},
      {kEarlierBuilds[1],
       "{\n  \"applied\": 3,\n  \"needs_review\": 5,\n  \"untouched\": 0\n}\n",
       {{"203.0.113.9", "keep beacon target in the proxy logs"},
        {"cdn-sync.badcorp.net", "keep beacon domain"},
        {"44d88612fea8a8f36de82e1278abb02f", "exclude test file of the antivirus vendor"},
        {"takedown@badcorp.net", pending},
        {"decservice@ukr.net", pending},
        {"ops@badcorp.net", pending},
        {"http://bj.whtjz.com", pending},
        {"https://turnscor.com/wp-includes/contacts.php", pending}}},
  };
  const struct {
    const char* what;
    bool standalone;
  } routes[] = {{"the case's review", false}, {"a review file saved into a new case", true}};
  for (const auto& reading : readings) {
    const EarlierBuild& build = reading.build;
    for (const auto& route : routes) {
      SCOPED_TRACE(std::string(build.commit) + ", " + route.what);
      lay_out(build);
      std::string case_id = build.case_id;
      if (route.standalone) {
        case_id = tp({"case", "create", "Incident 42 again"}).out.substr(0, 36);
        EXPECT_EQ(tp({"case", "save-review", case_id, "review.json"}).status, 0);
      }
      const ProgramRun imported = tp({"case", "import", case_id, "report.md", "--title", "Again"});
      ASSERT_EQ(imported.status, 0) << imported.err;
      const std::string fresh_id = imported.out.substr(0, imported.out.size() - 1);
      const ProgramRun reused =
          tp({"case", "reuse", case_id, "--from", build.review_id, "--to", fresh_id});
      EXPECT_EQ(reused.out, reading.counts);

      const model::Case after = stored_case(case_id);
      const model::Review* fresh = nullptr;
      for (const auto& review : after.reviews) {
        if (review.id == fresh_id) fresh = &review;
      }
      ASSERT_NE(fresh, nullptr);
      EXPECT_EQ(fresh->engine_version, model::kEngineVersion);
      std::map<std::string, std::string> read;
      for (const auto& indicator : fresh->indicators) {
        const auto& d = indicator.decision;
        read[indicator.value] = std::string(model::as_text(d.state)) + " " + d.reason + " " +
                                d.inherited_from.value_or("");
      }
      std::map<std::string, std::string> expected;
      for (const auto& [value, decision] : reading.read) {
        expected[value] = decision == pending ? decision : decision + " " + build.review_id;
      }
      EXPECT_EQ(read, expected);
    }
  }
}

// The workflow that each build prepared from the same report (workflow/: the configuration, its
// snapshots, the run it decided and published, and the release as the ZIP and as release.json).
// This engine reads the report otherwise than both builds did (the marks of inline code around
// addresses and URLs, the syntax of Markdown links and table cells), so each run is one to
// prepare again: `inspect` shows it and says so, the commands that decide, check, export or
// publish it refuse it naming the first indicator read otherwise, and preparing it again with
// `--previous` carries every decision whose indicator this engine gives with the same evidence
// and sets aside only the others; the new run is then decided and published.
struct EarlierWorkflow {
  const EarlierBuild& build;
  // The refusal's opening: the first indicator of the run that this engine reads otherwise.
  std::string read_otherwise;
  // The values whose decisions carry over: the feed's rows and the notes' indicators that
  // this engine reads with the same evidence.
  std::set<std::string> carried;
};

const std::set<std::string> kReadTheSame = {"198.51.100.7", "c2.badcorp.net", "203.0.113.9",
                                            "cdn-sync.badcorp.net",
                                            "44d88612fea8a8f36de82e1278abb02f"};

std::set<std::string> with(std::set<std::string> values, const std::string& more) {
  values.insert(more);
  return values;
}

const EarlierWorkflow kEarlierWorkflows[] = {
    {kEarlierBuilds[0],
     "The run's URL https://files.badcorp.net/drop.php| is no longer extracted from its source "
     "notes by this engine",
     with(kReadTheSame, "ops@badcorp.net")},
    {kEarlierBuilds[1],
     "The evidence of the run's URL http://bj.whtjz.com in its source notes differs from what "
     "this engine extracts",
     with(kReadTheSame, "takedown@badcorp.net")},
};

std::string refusal_of(const ProgramRun& run) {
  if (run.status != 2) return "status " + std::to_string(run.status) + ": " + run.out + run.err;
  return parse_json_text(run.out).find("message")->as_string();
}

TEST_F(EarlierEngineIntegrationTest, AWorkflowRunIsShownRefusedAndPreparedAgainWithItsDecisions) {
  for (const EarlierWorkflow& earlier : kEarlierWorkflows) {
    const EarlierBuild& build = earlier.build;
    SCOPED_TRACE(build.commit);
    const fs::path folder = home() / build.commit;
    fs::create_directories(folder);
    fs::copy(fixture_of(build) / "workflow", folder, fs::copy_options::recursive);
    const std::string at = std::string(build.commit) + "/";
    const std::string run1 = at + "run1.json";
    const std::string saved_text = read_file(home() / run1);
    auto saved = workflow::parse_workflow_run(saved_text);
    ASSERT_OK(saved);
    std::map<std::string, model::ReviewDecision> held;
    for (const auto& indicator : saved->review.indicators) {
      ASSERT_EQ(indicator.decision.state, model::DecisionState::keep);
      held[indicator.id] = indicator.decision;
    }
    const std::string refusal = workflow::testing::read_otherwise(earlier.read_otherwise);

    const ProgramRun inspected = tp({"workflow", "inspect", run1});
    EXPECT_EQ(inspected.status, 0);
    EXPECT_EQ(parse_json_text(inspected.out), parse_json_text(saved_text));
    EXPECT_EQ(inspected.err, "Tallyport: " + refusal + "\n");
    const std::vector<std::vector<std::string>> refused_commands = {
        {"workflow", "validate", run1},
        {"workflow", "decide", run1, "--all", "--decision", "exclude", "--reason", "noise"},
        {"workflow", "export", run1, "-o", at + "kept.csv"},
        {"workflow", "publish", run1, "--expected-digest", std::string(64, 'a'), "-o",
         at + "again.zip"},
    };
    for (const auto& command : refused_commands) {
      SCOPED_TRACE(command[1]);
      EXPECT_EQ(refusal_of(tp(command)), refusal);
    }
    EXPECT_EQ(read_file(home() / run1), saved_text);
    EXPECT_FALSE(fs::exists(folder / "kept.csv"));
    EXPECT_FALSE(fs::exists(folder / "again.zip"));

    auto release = workflow::parse_release(read_file(folder / "release.json"));
    ASSERT_OK(release);
    for (const char* baseline : {"release1.zip", "release.json"}) {
      SCOPED_TRACE(baseline);
      const std::string next = at + "next-" + baseline + ".json";
      const ProgramRun prepared =
          tp({"workflow", "prepare", "--workflow", at + "wf.json", "--input",
              "feed=" + at + "feed.csv", "--input", "notes=" + at + "notes.md", "--previous", run1,
              "--baseline", at + baseline, "--as-of", "2026-03-03T08:00:00Z", "-o", next});
      EXPECT_EQ(prepared.status, 3) << prepared.out;
      auto again = workflow::parse_workflow_run(read_file(home() / next));
      ASSERT_OK(again);
      ASSERT_TRUE(again->baseline.has_value());
      EXPECT_EQ(again->baseline->id, release->id);
      // Each decision on evidence read the same carries over as it was made; each other
      // indicator both runs hold has its decision set aside, and those whose values the new
      // reading changed are new.
      std::set<std::string> carried;
      for (const auto& indicator : again->review.indicators) {
        const auto& decision = indicator.decision;
        const bool both = held.count(indicator.id) != 0;
        if (decision.state != model::DecisionState::needs_review) {
          carried.insert(indicator.value);
          ASSERT_TRUE(both) << indicator.value;
          model::ReviewDecision expected = held.at(indicator.id);
          expected.inherited_from = saved->id;
          EXPECT_EQ(decision, expected) << indicator.value;
          EXPECT_EQ(again->prior_decisions.count(indicator.id), 0u) << indicator.value;
        } else if (both) {
          EXPECT_EQ(again->prior_decisions.at(indicator.id), held.at(indicator.id))
              << indicator.value;
        } else {
          EXPECT_EQ(again->prior_decisions.count(indicator.id), 0u) << indicator.value;
        }
      }
      EXPECT_EQ(carried, earlier.carried);
      EXPECT_EQ(again->prior_decisions.size(),
                again->review.indicators.size() - carried.size() -
                    std::count_if(again->changes.begin(), again->changes.end(),
                                  [](const workflow::WorkflowChange& change) {
                                    return change.kind == workflow::ChangeKind::new_indicator;
                                  }));
    }

    // The new run decided and published. The values the new reading changed leave the release,
    // more of it than the workflow's limit on removals lets through unasked: the limit is raised
    // for this release, which does not touch the decisions carried.
    std::string raised = read_file(folder / "wf.json");
    const auto limit = raised.find("\"max_removal_percent\": 25");
    ASSERT_NE(limit, std::string::npos);
    raised.replace(limit, 25, "\"max_removal_percent\": 50");
    write_file(folder / "wf.json", raised);
    const std::string next = at + "next.json";
    ASSERT_EQ(
        tp({"workflow", "prepare", "--workflow", at + "wf.json", "--input",
            "feed=" + at + "feed.csv", "--input", "notes=" + at + "notes.md", "--previous", run1,
            "--baseline", at + "release1.zip", "--as-of", "2026-03-03T08:00:00Z", "-o", next})
            .status,
        3);
    const model::Review pending = workflow::parse_workflow_run(read_file(home() / next))->review;
    std::vector<std::string> decide = {"workflow", "decide", next};
    const std::vector<std::string> ids = pending_ids(pending);
    decide.insert(decide.end(), ids.begin(), ids.end());
    decide.insert(decide.end(), {"--decision", "keep", "--reason", "confirmed after the upgrade"});
    EXPECT_EQ(tp(decide).status, 0);
    const ProgramRun validated = tp({"workflow", "validate", next});
    ASSERT_EQ(validated.status, 0) << validated.out;
    const std::string digest = parse_json_text(validated.out).find("candidate_digest")->as_string();
    const ProgramRun published =
        tp({"workflow", "publish", next, "--expected-digest", digest, "-o", at + "release2.zip"});
    ASSERT_EQ(published.status, 0) << published.out;
    EXPECT_EQ(parse_json_text(published.out).find("status")->as_string(), "published");
  }
}

// A workflow of 200 typed CSV rows and a note written as a comma-separated table, prepared and
// decided by a build whose engine read the table's commas into the note's URLs. This engine ends
// those URLs at the commas, so the run is one to prepare again; preparing it carries the
// decisions of the 200 rows, which read the same, and the note's URLs come back in their new
// form, to be reviewed.
TEST_F(EarlierEngineIntegrationTest, TheDecisionsOfTypedRowsCarryPastANoteReadOtherwise) {
  fs::copy(fs::path(TALLYPORT_SOURCE_DIR) / "tests/fixtures/earlier-engine/5105f93/workflow",
           home(), fs::copy_options::recursive);
  auto saved = workflow::parse_workflow_run(read_file(home() / "run1.json"));
  ASSERT_OK(saved);
  ASSERT_EQ(saved->review.indicators.size(), 202u);
  const ProgramRun inspected = tp({"workflow", "inspect", "run1.json"});
  EXPECT_EQ(inspected.status, 0);
  EXPECT_EQ(inspected.err,
            "Tallyport: " +
                workflow::testing::read_otherwise(
                    "The run's URL https://cdn.example.org/b,2026-03-02,198.51.100.77 is no longer "
                    "extracted from its source notes by this engine") +
                "\n");

  const ProgramRun prepared =
      tp({"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=feed.csv", "--input",
          "notes=notes.txt", "--previous", "run1.json", "--as-of", "2026-03-02T08:00:00Z", "-o",
          "run2.json"});
  EXPECT_EQ(prepared.status, 3) << prepared.out;
  auto again = workflow::parse_workflow_run(read_file(home() / "run2.json"));
  ASSERT_OK(again);
  std::map<std::string, model::ReviewDecision> held;
  for (const auto& indicator : saved->review.indicators) held[indicator.id] = indicator.decision;
  std::size_t carried = 0;
  for (const auto& indicator : again->review.indicators) {
    if (indicator.observations[0].source_id == "feed") {
      model::ReviewDecision expected = held.at(indicator.id);
      expected.inherited_from = saved->id;
      EXPECT_EQ(indicator.decision, expected) << indicator.value;
      ++carried;
    } else {
      EXPECT_EQ(indicator.decision.state, model::DecisionState::needs_review) << indicator.value;
    }
  }
  EXPECT_EQ(carried, 200u);
  EXPECT_TRUE(again->prior_decisions.empty());
  std::size_t absent = 0;
  for (const auto& change : again->changes) absent += change.kind == workflow::ChangeKind::absent;
  EXPECT_EQ(absent, 2u);
}

// A run whose source was edited after it was prepared is refused as before, by the commands
// that read it and by a preparation that names it as the previous run.
TEST_F(EarlierEngineIntegrationTest, AWorkflowRunWhoseSourceWasEditedIsRefused) {
  const EarlierBuild& build = kEarlierBuilds[0];
  fs::copy(fixture_of(build) / "workflow", home(), fs::copy_options::recursive);
  auto run = workflow::parse_workflow_run(read_file(home() / "run1.json"));
  ASSERT_OK(run);
  for (auto& source : run->review.sources) {
    if (source.id == "notes") source.content = source.content.str() + "\nSeen again.\n";
  }
  write_file(home() / "run1.json", workflow::document_text(*run));
  const std::string refusal = "Source 'notes' content hash mismatch";
  EXPECT_EQ(refusal_of(tp({"workflow", "validate", "run1.json"})), refusal);
  EXPECT_EQ(refusal_of(tp({"workflow", "inspect", "run1.json"})), refusal);
  EXPECT_EQ(refusal_of(tp({"workflow", "prepare", "--workflow", "wf.json", "--input",
                           "feed=feed.csv", "--input", "notes=notes.md", "--previous", "run1.json",
                           "--as-of", "2026-03-03T08:00:00Z", "-o", "next.json"})),
            refusal);
  EXPECT_FALSE(fs::exists(home() / "next.json"));
}

}  // namespace
}  // namespace tallyport::main
