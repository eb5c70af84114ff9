/*
 * Calls the program's entry point in process, with a fake environment and console, and checks the
 * exit status together with the text on both output streams. The first tests cover how the data
 * directory is chosen; later ones go through run_with, which turns a command line into a status
 * and two strings. Cases that need real files use a fixture whose scratch directory stands in for
 * the user's home. The last test runs three commands in sequence, and the later ones work on the
 * review file the scan wrote.
 */
#include "main/run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/analysis.h"
#include "history/history_database.h"
#include "main/fake_console.h"
#include "service/data_directory.h"
#include "service/review_service.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_support.h"

namespace tallyport::main {
namespace {

using testing::FakeConsole;
using testing::FakeEnvironment;

// An explicit directory is returned as given, even when relative. Otherwise XDG_DATA_HOME counts
// if it is absolute, so "/x" gives "/x/tallyport", while "x/y" and an empty value fall through to
// HOME. An empty or unset HOME falls through to the account's home.
TEST(ResolveDataDirectoryTest, ChoosesTheDataHome) {
  struct Case {
    std::optional<std::string> data_dir;
    std::map<std::string, std::string> variables;
    std::optional<std::string> account_home;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, {{"HOME", "/home/a"}}, std::nullopt, "/home/a/.local/share/tallyport"},
      {std::nullopt, {{"HOME", "/home/a"}, {"XDG_DATA_HOME", "/x"}}, std::nullopt, "/x/tallyport"},
      {std::nullopt,
       {{"HOME", "/home/a"}, {"XDG_DATA_HOME", "x/y"}},
       std::nullopt,
       "/home/a/.local/share/tallyport"},
      {std::nullopt,
       {{"HOME", "/home/a"}, {"XDG_DATA_HOME", ""}},
       std::nullopt,
       "/home/a/.local/share/tallyport"},
      {std::nullopt, {{"HOME", ""}}, "/home/pw", "/home/pw/.local/share/tallyport"},
      {std::nullopt, {}, "/home/pw", "/home/pw/.local/share/tallyport"},
      {"./d", {{"HOME", "/home/a"}, {"XDG_DATA_HOME", "/x"}}, std::nullopt, "./d"},
      {"./d", {}, std::nullopt, "./d"},
  };
  for (const Case& c : cases) {
    FakeEnvironment environment;
    environment.variables = c.variables;
    environment.account_home = c.account_home;
    std::optional<std::filesystem::path> data_dir;
    if (c.data_dir) data_dir = *c.data_dir;
    auto resolved = resolve_data_directory(data_dir, environment);
    ASSERT_OK(resolved);
    // Compares the raw strings, because path equality would treat "/x//tallyport" and
    // "/x/tallyport" as the same.
    EXPECT_EQ(resolved->native(), c.expected);
  }
}

TEST(ResolveDataDirectoryTest, FailsWithoutAnyHome) {
  FakeEnvironment environment;
  // An empty HOME and a relative XDG_DATA_HOME both count as absent, and no account home is set,
  // so no fallback is left.
  environment.variables = {{"HOME", ""}, {"XDG_DATA_HOME", "relative"}};
  EXPECT_EQ(tallyport::testing::ErrorText(resolve_data_directory(std::nullopt, environment)),
            "Cannot determine a user data directory; pass --data-dir");
}

struct ProgramOutcome {
  int status;
  std::string out;
  std::string err;
};

// Takes the arguments without the program name, which it inserts first, as in argv. The vector is
// a copy, so a test can run the same list twice. The caller supplies the console so that it can
// set a write failure beforehand, and passes a clock when times matter.
ProgramOutcome run_with(std::vector<std::string> args, const FakeEnvironment& environment,
                        FakeConsole& fake, const base::Clock& clock = base::system_clock()) {
  args.insert(args.begin(), "tallyport");
  int status =
      run_program(args, environment, fake.console, clock, tallyport::testing::test_executor());
  return {status, fake.out.text, fake.err.text};
}

TEST(RunProgramTest, HelpVersionAndUsageErrorsEndBeforeTheDataDirectory) {
  // With no home at all, resolving the data directory would fail with status 1. Statuses 0 and 2
  // below therefore show that these command lines end earlier.
  FakeEnvironment no_home;
  {
    FakeConsole fake;
    auto outcome = run_with({"--version"}, no_home, fake);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "tallyport 0.5.3\n");
    EXPECT_EQ(outcome.err, "");
  }
  {
    FakeConsole fake;
    auto outcome = run_with({"scan"}, no_home, fake);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind("error: ", 0), 0u) << outcome.err;
  }
}

TEST(RunProgramTest, ErrorsPrintOneLineWithStatusOne) {
  FakeEnvironment no_home;
  FakeConsole fake;
  // The arguments are valid here, so the failure comes from resolving the directory: status 1 and
  // "Tallyport: ", where a usage error gives 2 and "error: ".
  auto outcome = run_with({"data-dir"}, no_home, fake);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "Tallyport: Cannot determine a user data directory; pass --data-dir\n");
}

TEST(RunProgramTest, FailedHelpOutputIsAnError) {
  FakeEnvironment no_home;
  FakeConsole fake;
  fake.out.failure = "Broken pipe (os error 32)";
  auto outcome = run_with({"--version"}, no_home, fake);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "Tallyport: Could not write to standard output: Broken pipe (os error 32)\n");
}

class RunProgramIntegrationTest : public ::testing::Test {
 protected:
  // Leaves XDG_DATA_HOME unset, so commands without --data-dir work under the scratch directory's
  // .local/share/tallyport and not in the home of whoever runs the tests.
  void SetUp() override { environment_.variables = {{"HOME", temp_.path().native()}}; }
  std::filesystem::path home() const { return temp_.path(); }

  tallyport::testing::ScratchDir temp_{"run-test-"};
  FakeEnvironment environment_;
};

TEST_F(RunProgramIntegrationTest, DataDirCreatesAndPrintsTheDirectory) {
  FakeConsole fake;
  auto outcome = run_with({"data-dir"}, environment_, fake);
  std::string expected = home().native() + "/.local/share/tallyport";
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, expected + "\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(std::filesystem::is_directory(expected + "/cases"));
  EXPECT_TRUE(std::filesystem::is_directory(expected + "/profiles"));
}

TEST_F(RunProgramIntegrationTest, FailedResultWriteIsReported) {
  FakeConsole fake;
  fake.out.failure = "No space left on device (os error 28)";
  auto outcome = run_with({"data-dir"}, environment_, fake);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "Tallyport: Could not write to standard output: No space left on device (os error "
            "28)\n");
}

// A review printed on standard output goes out as it is written; a failed write stops the
// command with standard output's message.
TEST_F(RunProgramIntegrationTest, ScanPrintsItsReviewOrReportsTheFailedWrite) {
  const std::filesystem::path text = home() / "notes.txt";
  std::ofstream(text) << "seen 192.0.2.1 and 198.51.100.7\n";
  const std::vector<std::string> args = {"--data-dir", (home() / "d").native(), "scan",
                                         text.native()};
  FakeConsole printed;
  auto outcome = run_with(args, environment_, printed);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Just the two ends are compared, as this run uses the system clock and the review carries its
  // creation time.
  EXPECT_TRUE(outcome.out.starts_with("{\n  \"schema_version\": 1,\n")) << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with("\n  \"issues\": []\n}\n")) << outcome.out;

  FakeConsole failing;
  failing.out.failure = "No space left on device (os error 28)";
  outcome = run_with(args, environment_, failing);
  EXPECT_EQ(outcome.status, 1);
  // The counts come first even though the review could not be written. Both addresses in the text
  // are candidates and neither has been decided, hence 2 and 2.
  EXPECT_EQ(outcome.err,
            "2 candidates · 0 kept · 0 excluded · 2 need review · 0 import diagnostics\n"
            "Tallyport: Could not write to standard output: No space left on device (os error "
            "28)\n");
}

TEST_F(RunProgramIntegrationTest, BusyDataDirectoryStopsTheCommand) {
  // Stays in scope to the end of the test, so the store is still open when the command tries it. A
  // second open is refused even within one process.
  auto held = service::open_store(home() / "d");
  ASSERT_OK(held);
  FakeConsole fake;
  auto outcome = run_with({"--data-dir", (home() / "d").native(), "data-dir"}, environment_, fake);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "Tallyport: This data directory is already open in another Tallyport process. Close "
            "it or choose --data-dir: Resource temporarily unavailable (os error 11)\n");
}

TEST_F(RunProgramIntegrationTest, GuiWithAnInvalidReviewFailsBeforeAnyWindow) {
  const std::filesystem::path bad = home() / "not-a-review.json";
  std::ofstream(bad) << "{\"schema_version\": 1}\n";
  // Loads the file directly to learn the error text, which the command must then print behind its
  // own prefix.
  auto refused = service::load_review_file(
      bad, engine::EngineServices(base::system_clock(), tallyport::testing::test_executor()));
  ASSERT_FALSE(refused);
  FakeConsole fake;
  auto outcome = run_with({"gui", "--review", bad.native()}, environment_, fake);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "Tallyport: " + refused.error().to_string() + "\n");
}

// Each command reads its times from the clock the program is handed: the scan's time stamps the
// review, the decision's time the decision it changes, and the recording's time the index entry.
TEST_F(RunProgramIntegrationTest, EveryRecordedTimeComesFromTheProgramsClock) {
  const std::filesystem::path evidence = home() / "notes.txt";
  const std::filesystem::path review_file = home() / "review.json";
  std::ofstream(evidence) << "beacon to evil.example.net from 203.0.113.9\n";
  // Seconds since 1970 and nanoseconds: 1740821400 is 2025-03-01T09:30:00 UTC, and 250000000 adds
  // a quarter second. The two later settings are each 3600 whole seconds on, giving 10:30 and
  // 11:30.
  base::FixedClock clock(base::Timestamp{1740821400, 250000000});
  FakeConsole scan;
  ASSERT_EQ(
      run_with({"scan", evidence.native(), "-o", review_file.native()}, environment_, scan, clock)
          .status,
      0)
      << scan.err.text;
  clock.set(base::Timestamp{1740825000, 0});
  FakeConsole decide;
  ASSERT_EQ(
      run_with({"decide", review_file.native(), "--value", "203.0.113.9", "--decision", "exclude"},
               environment_, decide, clock)
          .status,
      0)
      << decide.err.text;
  clock.set(base::Timestamp{1740828600, 5});
  FakeConsole record;
  ASSERT_EQ(
      run_with({"history", "record", review_file.native()}, environment_, record, clock).status, 0)
      << record.err.text;

  auto review = service::read_review_document(review_file, tallyport::testing::test_executor());
  ASSERT_OK(review);
  EXPECT_EQ(review->created_at, "2025-03-01T09:30:00.250+00:00");
  std::map<std::string, std::string> expected_sightings;
  // Guards the loop below, which could otherwise pass with the decided address absent from the
  // review.
  bool decided = false;
  for (const model::Indicator& indicator : review->indicators) {
    const bool changed = indicator.value == "203.0.113.9";
    decided = decided || changed;
    EXPECT_EQ(indicator.decision.updated_at,
              changed ? "2025-03-01T10:30:00+00:00" : "2025-03-01T09:30:00.250+00:00")
        << indicator.value;
    // The index stores nine fractional digits and Z, where the review text writes .250 or no
    // fraction, and +00:00.
    expected_sightings[indicator.id] =
        changed ? "2025-03-01T10:30:00.000000000Z" : "2025-03-01T09:30:00.250000000Z";
  }
  EXPECT_TRUE(decided);
  // At least one indicator besides the decided address is needed, or the unchanged branch above
  // would go untested.
  EXPECT_GE(review->indicators.size(), 2u);

  auto db = history::open_history(home() / ".local/share/tallyport");
  ASSERT_OK(db);
  auto entry = db->prepare("SELECT review_at, indexed_at FROM reviews");
  ASSERT_OK(entry);
  auto first = entry->step();
  ASSERT_OK(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ(entry->column_text(0), "2025-03-01T09:30:00.250000000Z");
  EXPECT_EQ(entry->column_text(1), "2025-03-01T11:30:00.000000005Z");
  auto sightings = db->prepare("SELECT indicator_id, decision_at FROM sightings");
  ASSERT_OK(sightings);
  std::map<std::string, std::string> found_sightings;
  // An error ends the loop just as the last row does; rows lost that way show up as a difference
  // between the two maps.
  for (auto row = sightings->step(); row && *row; row = sightings->step()) {
    found_sightings[sightings->column_text(0)] = sightings->column_text(1);
  }
  EXPECT_EQ(found_sightings, expected_sightings);
}

}  // namespace
}  // namespace tallyport::main
