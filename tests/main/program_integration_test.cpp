// The built program end to end: each command run as a child process in a fresh home, with
// its standard output, standard error and exit status checked whole.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "base/interrupt.h"
#include "base/json/reader.h"
#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/temp_file.h"
#include "main/binary_runner.h"
#include "model/case.h"
#include "model/json_record.h"
#include "model/review.h"
#include "server/store/team_database.h"
#include "service/data_directory.h"
#include "support/file_bytes.h"
#include "support/json_text.h"
#include "support/loopback_port.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace tallyport::main {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using testing::ProgramRun;

// Three indicators, one in a documentation range (so it carries a warning), one defanged URL.
constexpr std::string_view kEvidence =
    "Beacon to 203.0.113.9 seen.\n"
    "Payload from hxxps://cdn.badcorp[.]net/x.bin\n"
    "Contact ops@badcorp.net\n";
// sha256sum of kEvidence.
constexpr std::string_view kEvidenceSha256 =
    "321028266a9e69dcfd27cd54ee234d0ba1c686c70fba04ed96d28913ee5305cd";
// printf 'ipv4:203.0.113.9' | sha256sum, and the same for the e-mail address.
constexpr std::string_view kIpv4Id =
    "ffd03599528f0bfa16fb48a293535680a6c37ba2159f3c6525eaa94367d11391";
constexpr std::string_view kEmailId =
    "a89e11bd7f0b8781158322eb51a063f791d38d53f2caf550676543400838aac8";

// Kept, excluded and pending counts add up to the candidates: here 0 + 0 + 3 = 3. These summaries
// go to standard error, so standard output stays free for JSON.
constexpr std::string_view kPending3 =
    "3 candidates · 0 kept · 0 excluded · 3 need review · 0 import diagnostics\n";
constexpr std::string_view kKept3 =
    "3 candidates · 3 kept · 0 excluded · 0 need review · 0 import diagnostics\n";

using tallyport::testing::parse_json_text;
using tallyport::testing::read_file;
using tallyport::testing::write_file;

// Binds the result to a reference once, so a command written as the first argument runs a single
// time although three of its fields are compared. The checks are not fatal: a wrong status still
// shows the output and error text that explain it.
#define EXPECT_RUN(run, expected_status, expected_out, expected_err) \
  do {                                                               \
    const ProgramRun& run_ = (run);                                  \
    EXPECT_EQ(run_.status, expected_status);                         \
    EXPECT_EQ(run_.out, expected_out);                               \
    EXPECT_EQ(run_.err, expected_err);                               \
  } while (0)

// Gives each test a scratch home with report.txt in it and runs the built program there. Relative
// file names in arguments therefore end up under home(). The data directory is not made here,
// since some tests check that a command left it absent.
class ProgramIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(home() / "report.txt", kEvidence); }

  fs::path home() const { return temp_.path(); }
  // The default place, used when neither XDG_DATA_HOME nor --data-dir names another.
  fs::path data_dir() const { return home() / ".local/share/tallyport"; }

  testing::ProgramSetup setup() const { return testing::in_home(home().native()); }
  ProgramRun tp(const std::vector<std::string>& args) const {
    return testing::run_tallyport(args, setup());
  }

  // A saved review of the evidence, every indicator still pending.
  void scan_review(const std::string& file) const {
    // A failed check here does not stop the calling test, which then goes on without the file it
    // expected.
    EXPECT_RUN(tp({"scan", "report.txt", "-o", file}), 0, "",
               std::string(kPending3) + "Saved " + file + "\n");
  }

  // A saved review with every indicator kept.
  void kept_review(const std::string& file) const {
    scan_review(file);
    // Without -o, decide rewrites the review it was given, so the same file now holds the
    // decisions.
    EXPECT_RUN(tp({"decide", file, "--all", "--decision", "keep", "--reason", "seen in incident"}),
               0, "", std::string(kKept3));
  }

  tallyport::testing::ScratchDir temp_{"program-test-"};
};

TEST_F(ProgramIntegrationTest, VersionHelpUsageAndUnavailableCommands) {
  EXPECT_RUN(tp({"--version"}), 0, "tallyport 0.5.3\n", "");
  ProgramRun usage = tp({"scan"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. The rest of the usage text is left open.
  EXPECT_EQ(usage.err.rfind("error: ", 0), 0u) << usage.err;
  EXPECT_FALSE(fs::exists(data_dir())) << "a refused command line touches no data directory";

  // Without a display the desktop (also the command when none is given) fails to open its
  // window and releases the data directory.
  EXPECT_RUN(tp({}), 1, "",
             "Tallyport: Could not open the native interface: X11: The DISPLAY environment "
             "variable is missing\n");
  EXPECT_RUN(tp({"data-dir"}), 0, data_dir().native() + "\n", "");
}

TEST_F(ProgramIntegrationTest, ServerBackupCopiesTheTeamDatabaseWithoutTheLock) {
  fs::create_directories(data_dir());
  {
    // The inner scope closes this connection before the backup runs; the database file stays
    // behind as the thing to copy.
    auto db = server::open_team_database(data_dir());
    ASSERT_OK(db);
  }
  // The backup runs before the store is opened, so a held data directory does not stop it.
  auto held = service::open_store(data_dir());
  // The store stays open until the test ends, so both backup runs below meet a data directory that
  // is in use.
  ASSERT_OK(held);
  EXPECT_RUN(tp({"server-backup", "-o", "team-copy.sqlite3"}), 0, "",
             "Team backup saved to team-copy.sqlite3\n");
  // Masking with all leaves just the nine permission bits, which must be exactly 0600: the copy is
  // readable by its owner alone.
  EXPECT_EQ(fs::status(home() / "team-copy.sqlite3").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Opened read-only, so the inspection cannot alter the copy it judges.
  auto copy =
      base::SqliteConnection::open((home() / "team-copy.sqlite3").native(), SQLITE_OPEN_READONLY);
  ASSERT_OK(copy);
  auto integrity = copy->pragma_text("integrity_check");
  ASSERT_OK(integrity);
  EXPECT_EQ(*integrity, "ok");
  auto version = copy->pragma_int64("user_version");
  ASSERT_OK(version);
  // The schema number that opening the team database gave the original. It has to be raised here
  // whenever the current schema version is.
  EXPECT_EQ(*version, 8);

  // A second backup to the same name must fail, since the file is already there.
  ProgramRun again = tp({"server-backup", "-o", "team-copy.sqlite3"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err.rfind("Tallyport: ", 0), 0u) << again.err;
}

TEST_F(ProgramIntegrationTest, DataDirFollowsTheEnvironment) {
  EXPECT_RUN(tp({"data-dir"}), 0, data_dir().native() + "\n", "");
  // Printing the path is not all the command does: it also sets up the folders of the data
  // directory.
  EXPECT_TRUE(fs::is_directory(data_dir() / "cases"));

  testing::ProgramSetup with_xdg = setup();
  // The variable names the parent, to which the program adds its own tallyport folder.
  with_xdg.environment.push_back("XDG_DATA_HOME=" + (home() / "xdg").native());
  EXPECT_RUN(testing::run_tallyport({"data-dir"}, with_xdg), 0,
             (home() / "xdg/tallyport").native() + "\n", "");
  testing::ProgramSetup relative_xdg = setup();
  // The XDG rules call for absolute paths and say that a relative one is to be ignored, so the
  // default under the home is used.
  relative_xdg.environment.push_back("XDG_DATA_HOME=xdg");
  EXPECT_RUN(testing::run_tallyport({"data-dir"}, relative_xdg), 0, data_dir().native() + "\n", "");
  // A path given on the command line is printed as it was typed, with its leading ./ and not made
  // absolute.
  EXPECT_RUN(tp({"--data-dir", "./d", "data-dir"}), 0, "./d\n", "");
  EXPECT_TRUE(fs::is_directory(home() / "d/profiles"));
}

TEST_F(ProgramIntegrationTest, BusyDataDirectoryAndFailedOutput) {
  {
    // This process holds the lock while the child tries to take it, which fails with error 11. The
    // lock is released at the end of the scope, and the later runs in this test depend on that.
    auto held = service::open_store(data_dir());
    ASSERT_OK(held);
    EXPECT_RUN(tp({"scan", "report.txt", "-o", "r.json"}), 1, "",
               "Tallyport: This data directory is already open in another Tallyport process. "
               "Close it or choose --data-dir: Resource temporarily unavailable (os error 11)\n");
    // The refusal must come before any output is written.
    EXPECT_FALSE(fs::exists(home() / "r.json"));
  }

  testing::ProgramSetup full = setup();
  // Linux refuses each write to /dev/full with ENOSPC, which gives a full disk without filling
  // one.
  full.stdout_file = "/dev/full";
  EXPECT_RUN(testing::run_tallyport({"data-dir"}, full), 1, "",
             "Tallyport: Could not write to standard output: No space left on device (os error "
             "28)\n");
  testing::ProgramSetup closed = setup();
  // Writing to a pipe that nobody reads would by default kill the process with SIGPIPE. Status 1
  // and a message show that the program gets the error back from the write instead.
  closed.stdout_reader_closed = true;
  EXPECT_RUN(testing::run_tallyport({"case", "list"}, closed), 1, "",
             "Tallyport: Could not write to standard output: Broken pipe (os error 32)\n");
  // The summary is printed on standard error before the review goes to standard output, so it
  // appears ahead of the failure.
  EXPECT_RUN(testing::run_tallyport({"scan", "report.txt"}, full), 1, "",
             std::string(kPending3) +
                 "Tallyport: Could not write to standard output: No space left on device (os "
                 "error 28)\n");
}

// Started with a standard stream closed, the program holds its number itself, so the lock file
// (the first file it opens) never takes it; a closed standard output fails like any failed write.
TEST_F(ProgramIntegrationTest, ClosedStandardStreamsNeverReachTheDataDirectory) {
  scan_review("r.json");
  // A first run creates the lock file, so that its bytes can be compared after each of the runs
  // below.
  ASSERT_EQ(tp({"--data-dir", "d", "data-dir"}).status, 0);
  const fs::path lock = home() / "d/.tallyport.lock";
  const std::string lock_before = read_file(lock);
  // Only a closed standard output makes a command fail, because that is where priority prints its
  // result. Scan with -o prints nothing there, so with standard error closed it still succeeds,
  // and its summary is simply lost.
  const struct {
    int closed;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {STDOUT_FILENO,
       {"--data-dir", "d", "priority", "r.json"},
       1,
       "Tallyport: Could not write to standard output: Bad file descriptor (os error 9)\n"},
      {STDERR_FILENO, {"--data-dir", "d", "scan", "report.txt", "-o", "closed-err.json"}, 0, ""},
      {STDIN_FILENO, {"--data-dir", "d", "priority", "r.json", "--limit", "1"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closed);
    testing::ProgramSetup closed = setup();
    closed.closed_descriptors = {c.closed};
    const ProgramRun run = testing::run_tallyport(c.args, closed);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    // A JSON result where standard output is open, and nothing where the command prints none.
    EXPECT_EQ(run.out.empty(), c.closed != STDIN_FILENO);
    // Had the lock file been given the number of the closed stream, text printed to that stream
    // would have landed in it.
    EXPECT_EQ(read_file(lock), lock_before);
  }
  // The scan saved its review even though it had nowhere to print the confirmation.
  EXPECT_TRUE(fs::exists(home() / "closed-err.json"));
}

TEST_F(ProgramIntegrationTest, ScanPrintsOrSavesTheReview) {
  ProgramRun printed = tp({"scan", "report.txt", "--title", "Incident 7"});
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.err, kPending3);
  // Checked before the last three characters are taken: on a shorter string size() - 3 would wrap
  // around to a huge position and substr would throw.
  ASSERT_GE(printed.out.size(), 3u);
  EXPECT_EQ(printed.out.substr(printed.out.size() - 3), "\n}\n");
  auto review = model::from_json_text<model::Review>(printed.out);
  ASSERT_TRUE(review.has_value()) << printed.out;
  EXPECT_EQ(review->title, "Incident 7");
  ASSERT_EQ(review->indicators.size(), 3u);
  // The order is fixed as well: the address comes first, then the URL, then the e-mail address.
  EXPECT_EQ(review->indicators[0].id, kIpv4Id);
  // The evidence spells it hxxps and [.]; the review stores the refanged form, and defanging
  // happens on export.
  EXPECT_EQ(review->indicators[1].value, "https://cdn.badcorp.net/x.bin");
  // Defanged export is the default, which --refang switches off in the saved review's profile
  // further down.
  EXPECT_TRUE(review->profile.export_settings.defang);
  EXPECT_EQ(review->sources.at(0).sha256, kEvidenceSha256);
  EXPECT_EQ(fs::directory_iterator(data_dir() / "cases") == fs::directory_iterator(), true)
      << "nothing else is written";

  EXPECT_RUN(tp({"scan", "report.txt", "--refang", "-o", "refanged.json"}), 0, "",
             std::string(kPending3) + "Saved refanged.json\n");
  auto saved = model::from_json_text<model::Review>(read_file(home() / "refanged.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_FALSE(saved->profile.export_settings.defang);

  // A usable list and one without its list member. The good one is first scanned alone, to show
  // that a failure of both together comes from the broken one.
  write_file(home() / "hosts.json",
             R"({"name": "Partner hosts", "type": "hostname", "list": ["badcorp.net"]})");
  write_file(home() / "broken.json", R"({"name": "Broken", "type": "hostname"})");
  ProgramRun listed = tp({"scan", "report.txt", "--warning-list", "hosts.json"});
  EXPECT_EQ(listed.status, 0);
  auto with_list = model::from_json_text<model::Review>(listed.out);
  ASSERT_TRUE(with_list.has_value());
  ASSERT_EQ(with_list->profile.warning_lists.size(), 1u);
  EXPECT_EQ(with_list->profile.warning_lists[0].name, "Partner hosts");
  // One bad list refuses the whole scan, even after a good one, and before the summary is printed.
  EXPECT_RUN(tp({"scan", "report.txt", "--warning-list", "hosts.json", "--warning-list",
                 "broken.json", "-o", "never.json"}),
             1, "", "Tallyport: Warning list must contain a 'list' array of strings\n");
  EXPECT_FALSE(fs::exists(home() / "never.json"));

  EXPECT_RUN(tp({"scan", "missing.txt"}), 1, "",
             "Tallyport: Cannot inspect missing.txt: No such file or directory (os error 2)\n");
}

// An AsciiDoc report that wraps each defanged indicator in passthrough marks: the marks are
// not part of any indicator, and the URLs and the e-mail address say that text was cut off.
TEST_F(ProgramIntegrationTest, AsciiDocPassthroughMarksStayOutOfTheIndicators) {
  const std::string report =
      std::string(TALLYPORT_SOURCE_DIR) + "/tests/fixtures/evidence/passthrough-iocs.adoc";
  EXPECT_RUN(tp({"scan", report, "-o", "r.json"}), 0, "",
             "11 candidates · 0 kept · 0 excluded · 11 need review · 0 import diagnostics\n"
             "Saved r.json\n");
  auto review = model::from_json_text<model::Review>(read_file(home() / "r.json"));
  ASSERT_TRUE(review.has_value());
  EXPECT_TRUE(review->issues.empty());
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& indicator : review->indicators) {
    found.emplace_back(model::as_text(indicator.kind), indicator.value);
    // Only URLs and e-mail addresses are expected to carry the note about removed text; the other
    // kinds are read cleanly out of the same marks.
    const bool unwrapped = indicator.kind == model::IndicatorKind::url ||
                           indicator.kind == model::IndicatorKind::email;
    const bool flagged = std::any_of(indicator.findings.begin(), indicator.findings.end(),
                                     [](const auto& f) { return f.code == "prose_punctuation"; });
    // An equality and not an implication, so a missing finding fails and so does one on an
    // indicator that should have none.
    EXPECT_EQ(flagged, unwrapped) << indicator.value;
  }
  // In review order. The first URL keeps the plus signs of c++ inside its path, so removing marks
  // must be limited to the ends.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ipv4", "203.0.113.45"},
      {"ipv6", "2001:db8::bad:1"},
      {"domain", "cdn-sync.badcorp.net"},
      {"domain", "mail.badcorp.org"},
      {"url", "http://198.51.100.23:8080/c++/gate"},
      {"url", "http://202.100.206.136:443"},
      {"url", "http://bj.whtjz.com"},
      {"url", "https://update.badcorp.net/api/v2/check.php?id=7&os=win"},
      {"email", "ops@badcorp.net"},
      {"md5", "d41d8cd98f00b204e9800998ecf8427e"},
      {"sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  EXPECT_EQ(found, expected);

  // No indicator has been decided yet, so without --all the export would be empty.
  EXPECT_RUN(tp({"export", "r.json", "-o", "all.txt", "--format", "txt", "--all"}), 0, "",
             "Exported all.txt\n");
  std::istringstream lines(read_file(home() / "all.txt"));
  // The text export has one indicator to a line; counting the lines shows that none was dropped or
  // split, which the check on the last character alone would not.
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_FALSE(line.empty() || line.back() == '+') << line;
  }
  EXPECT_EQ(count, expected.size());
}

// The same defanged indicators listed in inline code, with and without passthrough marks, in an
// AsciiDoc report and in a Markdown one: each is read without the marks around it, whichever
// form the report takes, and its finding says what was removed from what.
TEST_F(ProgramIntegrationTest, InlineCodeAndPassthroughMarksStayOutOfTheIndicators) {
  const std::string marks_url =
      "Formatting marks (emphasis, inline code, passthrough or quotes) were removed from a URL. "
      "Check the exact "
      "original before keeping it.";
  // For the URL that also had sentence punctuation after it: one finding names both removals.
  const std::string both_url =
      "Formatting marks (emphasis, inline code, passthrough or quotes) and probable trailing prose "
      "punctuation "
      "were removed from a URL. Check the exact original before keeping it.";
  const std::string marks_email =
      "Formatting marks (emphasis, inline code, passthrough or quotes) were removed from an e-mail "
      "address. Check "
      "the exact original before keeping it.";
  // Kind, value and the text of its finding on what was removed, if any.
  const std::vector<std::vector<std::string>> expected = {
      {"ipv4", "203.0.113.45", ""},
      {"domain", "cdn-sync.badcorp.net", ""},
      {"url", "http://198.51.100.23:8080/c++/gate", marks_url},
      {"url", "http://abcdefghij234567.onion", marks_url},
      {"url", "http://bj.whtjz.com", marks_url},
      {"url", "http://d4.badcorp.org/p", both_url},
      {"url", "http://i9.badcorp.org/paren", marks_url},
      {"url", "http://update.badcorp.net/api/check.php?id=7&os=win", marks_url},
      {"url", "https://files.badcorp.net/drop.php", marks_url},
      {"url", "https://turnscor.com/wp-includes/contacts.php", marks_url},
      {"email", "carol+tag@mail.badcorp.org", marks_email},
      {"email", "decservice@ukr.net", marks_email},
      {"email", "eve@badcorp.net", marks_email},
      {"email", "mallory@mail.badcorp.org", marks_email},
      {"email", "ops@badcorp.net", marks_email},
      {"md5", "d41d8cd98f00b204e9800998ecf8427e", ""},
  };
  // Both reports must give the same list, so a change to how one format is read cannot drift from
  // the other unnoticed.
  for (const char* name : {"inline-code-iocs.adoc", "inline-code-iocs.md"}) {
    SCOPED_TRACE(name);
    const std::string report =
        std::string(TALLYPORT_SOURCE_DIR) + "/tests/fixtures/evidence/" + name;
    EXPECT_RUN(tp({"scan", report, "-o", "r.json"}), 0, "",
               "16 candidates · 0 kept · 0 excluded · 16 need review · 0 import diagnostics\n"
               "Saved r.json\n");
    auto review = model::from_json_text<model::Review>(read_file(home() / "r.json"));
    ASSERT_TRUE(review.has_value());
    EXPECT_TRUE(review->issues.empty());
    std::vector<std::vector<std::string>> found;
    for (const auto& indicator : review->indicators) {
      // Stays empty when there is no such finding, which is what the expected rows of the address,
      // the domain and the hash hold in their third column.
      std::string removed;
      for (const auto& f : indicator.findings) {
        if (f.code == "prose_punctuation") removed = f.message;
      }
      found.push_back({std::string(model::as_text(indicator.kind)), indicator.value, removed});
      EXPECT_FALSE(indicator.value.starts_with('`') || indicator.value.starts_with('+'))
          << indicator.value;
      // The check for a trailing plus is limited to URLs here, while the exported lines further
      // down are tested for it whatever their kind.
      if (indicator.kind == model::IndicatorKind::url) {
        EXPECT_FALSE(indicator.value.ends_with('+')) << indicator.value;
      }
    }
    EXPECT_EQ(found, expected);

    EXPECT_RUN(tp({"export", "r.json", "-o", "all.txt", "--format", "txt", "--all"}), 0, "",
               "Exported all.txt\n");
    std::istringstream lines(read_file(home() / "all.txt"));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      EXPECT_FALSE(line.empty() || line.front() == '`' || line.front() == '+' || line.back() == '+')
          << line;
    }
    EXPECT_EQ(count, expected.size());
  }
}

TEST_F(ProgramIntegrationTest, ShippedExampleImportsEveryFormat) {
  const std::string example = std::string(TALLYPORT_SOURCE_DIR) + "/examples/incident-42";
  // The folder itself is the input, so this also covers walking it and opening the ZIP inside.
  ProgramRun run = tp({"scan", example});
  ASSERT_EQ(run.status, 0) << run.err;
  auto review = model::from_json_text<model::Review>(run.out);
  ASSERT_TRUE(review.has_value());
  // Names are compared up to their first space; a name without one is taken whole.
  std::vector<std::string> names;
  for (const auto& source : review->sources)
    names.push_back(source.name.substr(0, source.name.find(' ')));
  // Files come in name order, and a member of an archive is written as the archive, an exclamation
  // mark and the member's name.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "incident-42/analyst-notes.txt", "incident-42/beacon.pcap",
                       "incident-42/edr-alerts.json", "incident-42/mail-export.zip!headers.txt",
                       "incident-42/mail-export.zip!note.txt", "incident-42/proxy-log.csv",
                       "incident-42/threat-bulletin.pdf"}));
  EXPECT_TRUE(review->issues.empty());
  std::vector<std::string> values;
  for (const auto& indicator : review->indicators) values.push_back(indicator.value);
  // One indicator from each format: refanged notes, capture, JSON, ZIP member, CSV, PDF.
  for (const char* expected :
       {"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", "cdn-sync.badcorp.net",
        "44d88612fea8a8f36de82e1278abb02f", "payments@badcorp.net", "https://www.wikipedia.org/",
        "update-check.badcorp.net"}) {
    EXPECT_NE(std::find(values.begin(), values.end(), expected), values.end()) << expected;
  }
}

TEST_F(ProgramIntegrationTest, DecideSelectsChecksAndRewrites) {
  scan_review("r.json");
  // Kept to show that none of the refused commands below, nor a later one with -o, changes the
  // review.
  const std::string before = read_file(home() / "r.json");

  // An option quoted in an error is cut after 256 characters, as all outside text is.
  const std::string at_limit(256, 'a');
  // 2,999 letters and then a two-byte character, far beyond the limit, so the cut falls among the
  // letters and 256 of them remain.
  const std::string long_value = std::string(2'999, 'b') + "\u00e9";
  // The two --id rows mark the limit from both sides: 256 characters are quoted whole, while a
  // 257th is dropped and replaced by an ellipsis. The limit counts characters, as the dropped one
  // is two bytes long.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"--decision", "keep"}, "Choose --all, --id, or --value"},
      {{"--all", "--id", "nope", "--decision", "keep"}, "Unknown indicator ID: nope"},
      // A defanged copy is refused, naming the canonical value it stands for.
      {{"--value", "ops[@]badcorp[.]net", "--decision", "keep"},
       "Unknown normalized indicator: ops[@]badcorp[.]net: the review holds it as "
       "ops@badcorp.net; --value takes that canonical form"},
      {{"--value", "hxxps://cdn.badcorp[.]net/x.bin", "--decision", "keep"},
       "Unknown normalized indicator: hxxps://cdn.badcorp[.]net/x.bin: the review holds it as "
       "https://cdn.badcorp.net/x.bin; --value takes that canonical form"},
      {{"--value", "other[.]badcorp[.]net", "--decision", "keep"},
       "Unknown normalized indicator: other[.]badcorp[.]net"},
      {{"--id", at_limit, "--decision", "keep"}, "Unknown indicator ID: " + at_limit},
      {{"--id", at_limit + "é", "--decision", "keep"},
       "Unknown indicator ID: " + at_limit + "\u2026"},
      {{"--value", long_value, "--decision", "keep"},
       "Unknown normalized indicator: " + std::string(256, 'b') + "\u2026"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"decide", "r.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_RUN(tp(args), 1, "", "Tallyport: " + c.err + "\n");
  }
  EXPECT_EQ(read_file(home() / "r.json"), before);

  // Selects by ID and writes elsewhere. One of the three pending indicators becomes excluded,
  // which leaves two.
  EXPECT_RUN(tp({"decide", "r.json", "--id", std::string(kEmailId), "--decision", "exclude",
                 "--reason", "internal", "-o", "out.json"}),
             0, "", "3 candidates · 0 kept · 1 excluded · 2 need review · 0 import diagnostics\n");
  EXPECT_EQ(read_file(home() / "r.json"), before) << "-o leaves the input alone";
  // Works on out.json in place, so the exclusion above is still counted next to the new keep.
  EXPECT_RUN(tp({"decide", "out.json", "--value", "https://cdn.badcorp.net/x.bin", "--decision",
                 "keep", "--reason", "payload"}),
             0, "", "3 candidates · 1 kept · 1 excluded · 1 need review · 0 import diagnostics\n");
  // Setting an indicator that is still pending to needs-review leaves the counts as they were, and
  // the command asks for no reason.
  EXPECT_RUN(tp({"decide", "out.json", "--id", std::string(kIpv4Id), "--decision", "needs-review"}),
             0, "", "3 candidates · 1 kept · 1 excluded · 1 need review · 0 import diagnostics\n");
}

TEST_F(ProgramIntegrationTest, AFailedDeepCheckIsToldFirstAndLeavesNothingWritten) {
  scan_review("r.json");
  ASSERT_EQ(tp({"history", "record", "r.json"}).status, 0);
  // The listing with the sound review recorded, to be compared after the failed recording.
  const std::string recorded = tp({"history", "list"}).out;
  // Diagnostics the sources do not give: the review's own checks pass, its deep check fails.
  std::string text = read_file(home() / "r.json");
  // The last occurrence is replaced by an issue that importing the source does not produce.
  // Asserting that it was found guards against a changed JSON layout, which would otherwise turn
  // the edit into an exception.
  const std::string none = "\"issues\": []";
  const std::size_t at = text.rfind(none);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, none.size(),
               R"("issues": [{"source_name": "x", "location": "line 9", "raw": "x", )"
               R"("message": "made up"}])");
  write_file(home() / "r.json", text);
  // Sorted, because directory order is unspecified. Comparing the names before and after shows
  // both a new output file and a forgotten temporary one.
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(home())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = names();

  const std::string failed =
      "Tallyport: The review's import issues of its source x differ from what this engine "
      "reports; import its sources again into a case and run `case reuse` from this review to "
      "carry its decisions over.\n";
  // The ID does not exist either, yet the error is about the review: its check comes before the
  // selection is looked up.
  EXPECT_RUN(tp({"decide", "r.json", "--id", "nope", "--decision", "keep"}), 1, "", failed);
  EXPECT_RUN(tp({"decide", "r.json", "--all", "--decision", "keep"}), 1, "", failed);
  EXPECT_RUN(tp({"decide", "r.json", "--all", "--decision", "keep", "-o", "out.json"}), 1, "",
             failed);
  EXPECT_RUN(tp({"export", "r.json", "--all", "-o", "out.csv"}), 1, "", failed);
  // The new recording had replaced the earlier one before the check failed; both roll back.
  EXPECT_RUN(tp({"history", "record", "r.json"}), 1, "", failed);
  // The earlier recording is still listed exactly as it was.
  EXPECT_EQ(tp({"history", "list"}).out, recorded);
  EXPECT_EQ(read_file(home() / "r.json"), text);
  EXPECT_EQ(names(), before);
}

TEST_F(ProgramIntegrationTest, ExportWritesEveryFormat) {
  kept_review("r.json");
  // The sources column names the file together with the hash of its raw bytes, so a row can be
  // traced to the exact evidence.
  const std::string sources = "report.txt [raw-sha256:" + std::string(kEvidenceSha256) + "]";

  // CSV is the format when none is named. Values are written defanged, dots, colon and at sign in
  // brackets, while the review itself holds them plain.
  EXPECT_RUN(tp({"export", "r.json", "-o", "out.csv"}), 0, "", "Exported out.csv\n");
  EXPECT_EQ(read_file(home() / "out.csv"),
            "type,indicator,decision,reason,sources\n"
            "ipv4,203[.]0[.]113[.]9,keep,seen in incident," +
                sources +
                "\n"
                "url,hxxps[:]//cdn[.]badcorp[.]net/x.bin,keep,seen in incident," +
                sources +
                "\n"
                "email,ops[@]badcorp[.]net,keep,seen in incident," +
                sources + "\n");

  EXPECT_RUN(tp({"export", "r.json", "-o", "out.txt", "--format", "txt"}), 0, "",
             "Exported out.txt\n");
  EXPECT_EQ(read_file(home() / "out.txt"),
            "203[.]0[.]113[.]9\nhxxps[:]//cdn[.]badcorp[.]net/x.bin\nops[@]badcorp[.]net\n");

  EXPECT_RUN(tp({"export", "r.json", "-o", "out.json", "--format", "json"}), 0, "",
             "Exported out.json\n");
  Value exported = parse_json_text(read_file(home() / "out.json"));
  ASSERT_TRUE(exported.is_object());
  // Since --all was not given; the three entries are there because each one has been kept.
  EXPECT_EQ(exported.find("kept_only")->as_bool(), true);
  EXPECT_EQ(exported.find("indicators")->as_array().size(), 3u);

  EXPECT_RUN(tp({"export", "r.json", "-o", "out.html", "--format", "html"}), 0, "",
             "Exported out.html\n");
  const std::string html = read_file(home() / "out.html");
  EXPECT_NE(html.find("hxxps[:]//cdn[.]badcorp[.]net/x.bin"), std::string::npos);

  // Every indicator is kept, so --all adds nothing, and the custom layout with its settings left
  // alone gives the same bytes as the plain CSV.
  EXPECT_RUN(tp({"export", "r.json", "-o", "custom.csv", "--custom", "--all"}), 0, "",
             "Exported custom.csv\n");
  EXPECT_EQ(read_file(home() / "custom.csv"), read_file(home() / "out.csv"));

  EXPECT_RUN(tp({"export", "r.json", "-o", "x.json", "--custom", "--format", "json"}), 1, "",
             "Tallyport: --custom requires --format csv\n");
  // The same conflicting options with a missing review: the review is opened first, so its error
  // is the one reported.
  EXPECT_RUN(tp({"export", "none.json", "-o", "x.json", "--custom", "--format", "json"}), 1, "",
             "Tallyport: Open none.json: No such file or directory (os error 2)\n");
  EXPECT_FALSE(fs::exists(home() / "x.json"));

  // Nothing in this review has been decided, so its export succeeds and leaves an empty file.
  scan_review("pending.json");
  EXPECT_RUN(tp({"export", "pending.json", "-o", "pending.txt", "--format", "txt"}), 0, "",
             "Exported pending.txt\n");
  EXPECT_EQ(read_file(home() / "pending.txt"), "") << "only kept entries without --all";
}

TEST_F(ProgramIntegrationTest, ReviewThroughALinkOpensAndAFifoIsRefusedAtOnce) {
  kept_review("r.json");
  // The link's target is relative to the folder it lies in, so it resolves to the review made
  // above.
  fs::create_symlink("r.json", home() / "link.json");
  EXPECT_RUN(tp({"export", "link.json", "-o", "out.csv"}), 0, "", "Exported out.csv\n");
  EXPECT_RUN(tp({"export", "r.json", "-o", "direct.csv"}), 0, "", "Exported direct.csv\n");
  EXPECT_EQ(read_file(home() / "out.csv"), read_file(home() / "direct.csv"));

  // Nobody ever opens the other end of this FIFO, so a plain blocking open for reading would wait
  // for a writer indefinitely.
  ASSERT_EQ(::mkfifo((home() / "pipe.json").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_RUN(tp({"export", "pipe.json", "-o", "p.csv"}), 1, "",
             "Tallyport: Open pipe.json: pipe.json is a FIFO, not a regular file\n");
  // A refusal needs no waiting. The five seconds are generous room for a slow machine and still
  // tell it apart from a blocked open.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(home() / "p.csv"));
}

// A link named on the command line, to a file or a folder, is refused as a link inside a folder
// is: with its target to name instead.
TEST_F(ProgramIntegrationTest, LinksNamedAsEvidenceAreRefusedWithTheirTarget) {
  fs::create_directory(home() / "reports");
  write_file(home() / "reports" / "a.txt", "Beacon to 198.51.100.7\n");
  fs::create_symlink("report.txt", home() / "report-link.txt");
  fs::create_directory_symlink("reports", home() / "reports-link");
  ProgramRun created = tp({"case", "create", "Links"});
  ASSERT_EQ(created.status, 0);
  // The command prints a 36-character ID and a line feed; this keeps the ID.
  const std::string case_id = created.out.substr(0, 36);
  const std::string file_link =
      "Symlink import is disabled: report-link.txt; scan the link's target (report.txt) by its "
      "own path, or remove the link.";
  const std::string folder_link =
      "Symlink import is disabled: reports-link; scan the link's target (reports) by its own "
      "path, or remove the link.";
  // One row names the folder link with a trailing slash, which makes the system follow the link.
  // It must be refused all the same, with the slash left out of the message.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"scan", "report-link.txt"}, file_link},
      {{"scan", "reports-link"}, folder_link},
      {{"scan", "reports-link/"}, folder_link},
      {{"case", "import", case_id, "report-link.txt"}, file_link},
      {{"case", "import", case_id, "reports-link"}, folder_link},
      {{"batch", "report-link.txt", "--output-dir", "out"},
       "Batch stopped at report-link.txt. No review was written: " + file_link},
  };
  for (const auto& c : cases) {
    EXPECT_RUN(tp(c.args), 1, "", "Tallyport: " + c.err + "\n");
  }
  // Neither of the refused imports left a review in the case.
  EXPECT_RUN(tp({"case", "show", case_id}), 0,
             "{\n  \"id\": \"" + case_id +
                 "\",\n  \"name\": \"Links\",\n  \"publications\": [],\n  \"reviews\": []\n}\n",
             "");
}

TEST_F(ProgramIntegrationTest, CaseFromCreateToPublish) {
  EXPECT_RUN(tp({"case", "list"}), 0, "[]\n", "");
  EXPECT_RUN(tp({"case", "create", "Lost", "--profile", "strict"}), 1, "",
             "Tallyport: Profile not found\n");
  // The profile is looked up before the case is stored, so a failed create leaves no file behind.
  EXPECT_EQ(fs::directory_iterator(data_dir() / "cases") == fs::directory_iterator(), true);

  ProgramRun created = tp({"case", "create", "Incident 7"});
  ASSERT_EQ(created.status, 0);
  EXPECT_EQ(created.err, "");
  // 36 characters of ID and a line feed, with nothing else on standard output, so a script can
  // capture the ID directly.
  ASSERT_EQ(created.out.size(), 37u) << created.out;
  const std::string case_id = created.out.substr(0, 36);

  ProgramRun imported = tp({"case", "import", case_id, "report.txt"});
  EXPECT_EQ(imported.status, 0);
  EXPECT_EQ(imported.err, kPending3);
  ASSERT_EQ(imported.out.size(), 37u) << imported.out;
  const std::string first_review = imported.out.substr(0, 36);

  kept_review("kept.json");
  EXPECT_RUN(tp({"case", "save-review", case_id, "kept.json"}), 0, "",
             "Saved review to Incident 7\n");
  auto kept = model::from_json_text<model::Review>(read_file(home() / "kept.json"));
  ASSERT_TRUE(kept.has_value());

  Value shown = parse_json_text(tp({"case", "show", case_id}).out);
  EXPECT_EQ(shown.find("name")->as_string(), "Incident 7");
  EXPECT_EQ(shown.find("publications")->as_array().size(), 0u);
  // Refers into shown, which must therefore outlive it.
  const auto& reviews = shown.find("reviews")->as_array();
  ASSERT_EQ(reviews.size(), 2u);
  // Reviews are listed in the order they were added: the import first, then the one saved from a
  // file.
  EXPECT_EQ(reviews[0].find("id")->as_string(), first_review);
  EXPECT_EQ(reviews[1].find("kept")->as_u64(), 3u);

  // Without --review-id the newest review is exported. That one has its indicators kept, whereas
  // the imported one would give an empty file.
  EXPECT_RUN(tp({"case", "export", case_id, "-o", "case.txt", "--format", "txt"}), 0, "",
             "Exported case.txt\n");
  EXPECT_EQ(read_file(home() / "case.txt"),
            "203[.]0[.]113[.]9\nhxxps[:]//cdn[.]badcorp[.]net/x.bin\nops[@]badcorp[.]net\n")
      << "the most recently added review";
  EXPECT_RUN(tp({"case", "export", case_id, "--review-id", "other", "-o", "x.csv"}), 1, "",
             "Tallyport: Review ID not found in this case\n");

  // A review compared with itself has all three indicators unchanged.
  ProgramRun diff = tp({"case", "diff", case_id, "--from", first_review, "--to", first_review});
  EXPECT_EQ(diff.status, 0);
  EXPECT_EQ(parse_json_text(diff.out).find("unchanged")->as_array().size(), 3u);

  // The case does not exist either; that both reviews are the same is noticed first.
  EXPECT_RUN(tp({"case", "reuse", "no-such-case", "--from", "a", "--to", "a"}), 1, "",
             "Tallyport: Choose two different reviews\n");
  // Carries the three keep decisions over to the imported review. The publication below depends on
  // this, since a review with nothing kept is refused.
  EXPECT_RUN(tp({"case", "reuse", case_id, "--from", kept->id, "--to", first_review}), 0,
             "{\n  \"applied\": 3,\n  \"needs_review\": 0,\n  \"untouched\": 0\n}\n", "");

  ProgramRun published =
      tp({"case", "publish", case_id, "--review-id", first_review, "-o", "bundle.zip"});
  EXPECT_EQ(published.status, 0);
  EXPECT_EQ(published.err, "");
  Value result = parse_json_text(published.out);
  ASSERT_TRUE(result.is_object()) << published.out;
  // Hashed from the file on disk, so the printed digest must match the bundle as written. The
  // expected text also fixes the order of the members.
  const std::string bundle = read_file(home() / "bundle.zip");
  EXPECT_EQ(published.out, "{\n  \"file\": \"bundle.zip\",\n  \"release_id\": \"" +
                               result.find("release_id")->as_string() + "\",\n  \"sha256\": \"" +
                               base::sha256_hex(bundle) + "\"\n}\n");

  // Publishing to the same name again is refused, and the first bundle keeps its bytes.
  ProgramRun again =
      tp({"case", "publish", case_id, "--review-id", first_review, "-o", "bundle.zip"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(read_file(home() / "bundle.zip"), bundle);

  // The byte 0xff is not valid UTF-8, so the name could not be printed as JSON. It is refused
  // before the bundle is written.
  EXPECT_RUN(tp({"case", "publish", case_id, "-o", std::string("b\xff.zip")}), 1, "",
             "Tallyport: path contains invalid UTF-8 characters\n");
  EXPECT_FALSE(fs::exists(home() / "b\xff.zip")) << "nothing is published under such a name";

  Value after = parse_json_text(tp({"case", "show", case_id}).out);
  // Three publications were tried and only the successful one is recorded.
  ASSERT_EQ(after.find("publications")->as_array().size(), 1u);
  EXPECT_EQ(after.find("publications")->as_array()[0].find("bundle_name")->as_string(),
            "bundle.zip");
}

TEST_F(ProgramIntegrationTest, ProfileListExportAndSave) {
  ProgramRun listed = tp({"profile", "list"});
  EXPECT_EQ(listed.status, 0);
  Value profiles = parse_json_text(listed.out);
  // A new data directory starts with one profile, the default.
  ASSERT_EQ(profiles.as_array().size(), 1u);
  EXPECT_EQ(profiles.as_array()[0].find("id")->as_string(), "default");

  EXPECT_RUN(tp({"profile", "export", "default", "-o", "p.json"}), 0, "", "");
  std::string text = read_file(home() / "p.json");
  const std::string from = "\"id\": \"default\"";
  ASSERT_NE(text.find(from), std::string::npos);
  // Saving goes by the ID inside the file, so changing it adds a second profile and leaves the
  // default in place.
  text.replace(text.find(from), from.size(), "\"id\": \"strict\"");
  write_file(home() / "strict.json", text);
  EXPECT_RUN(tp({"profile", "save", "strict.json"}), 0, "", "Saved profile strict\n");
  EXPECT_EQ(parse_json_text(tp({"profile", "list"}).out).as_array().size(), 2u);
  EXPECT_RUN(tp({"profile", "export", "lax", "-o", "q.json"}), 1, "",
             "Tallyport: Profile not found\n");
}

TEST_F(ProgramIntegrationTest, HistoryRecordFindListForget) {
  kept_review("r.json");
  ProgramRun recorded = tp({"history", "record", "r.json", "--investigation", "op-7"});
  EXPECT_EQ(recorded.status, 0);
  EXPECT_EQ(recorded.err, "");
  Value entry = parse_json_text(recorded.out);
  ASSERT_TRUE(entry.is_object()) << recorded.out;
  EXPECT_EQ(entry.find("investigation")->as_string(), "op-7");
  EXPECT_EQ(entry.find("indicator_count")->as_u64(), 3u);

  // The value may be given defanged, and the answer repeats it defanged too.
  ProgramRun found = tp({"history", "find", "ipv4", "203[.]0[.]113[.]9"});
  EXPECT_EQ(found.status, 0);
  Value history = parse_json_text(found.out);
  EXPECT_EQ(history.find("indicator")->as_string(), "203[.]0[.]113[.]9");
  EXPECT_EQ(history.find("matching_reviews")->as_u64(), 1u);
  EXPECT_EQ(history.find("sightings")->as_array()[0].find("decision")->as_string(), "keep");

  // The names of the kinds are case-sensitive.
  EXPECT_RUN(tp({"history", "find", "IPv4", "203.0.113.9"}), 1, "",
             "Tallyport: Use ipv4, ipv6, domain, url, email, md5, sha1, sha256 or sha512\n");
  // One above the highest limit allowed.
  EXPECT_RUN(tp({"history", "find", "ipv4", "203.0.113.9", "--limit", "501"}), 1, "",
             "Tallyport: History limit must be from 1 to 500.\n");

  const std::string review_id = entry.find("review_id")->as_string();
  ProgramRun listed = tp({"history", "list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(parse_json_text(listed.out).as_array().size(), 1u);
  // Forgetting something that was not recorded is no error: the status is 0 and removed says that
  // nothing happened.
  EXPECT_RUN(tp({"history", "forget", "not-indexed"}), 0, "{\n  \"removed\": false\n}\n", "");
  EXPECT_RUN(tp({"history", "forget", review_id}), 0, "{\n  \"removed\": true\n}\n", "");
  EXPECT_RUN(tp({"history", "list"}), 0, "[]\n", "");
}

// The README's recipes: a review decided and saved back into its case, then the review of
// another case saved into it to be compared. The case's newest review is then the other case's,
// and a publication refused for it names the review it read and how to name another.
TEST_F(ProgramIntegrationTest, CasePublishAfterTheComparisonRecipeNamesTheReviewItRefuses) {
  // Takes a stored review out of the case's own file and saves it in the home, where decide and
  // save-review can use it. If the ID is not found no file is written, and the command that
  // follows fails.
  const auto case_review = [&](const std::string& case_id, const std::string& review_id,
                               const std::string& file) {
    auto stored =
        model::from_json_text<model::Case>(read_file(data_dir() / "cases" / (case_id + ".json")));
    ASSERT_TRUE(stored.has_value());
    for (const model::Review& review : stored->reviews) {
      if (review.id == review_id) write_file(home() / file, model::to_compact(review));
    }
  };
  // The 36 leading characters of each command's output are the ID without its line feed.
  const auto create_and_import = [&](const std::string& name, const std::string& title) {
    const std::string case_id = tp({"case", "create", name}).out.substr(0, 36);
    const std::string review_id =
        tp({"case", "import", case_id, "report.txt", "--title", title}).out.substr(0, 36);
    return std::make_pair(case_id, review_id);
  };
  const auto [incident, first] = create_and_import("Incident 7", "First import");
  case_review(incident, first, "review.json");
  EXPECT_RUN(tp({"decide", "review.json", "--all", "--decision", "keep", "--reason", "confirmed"}),
             0, "", std::string(kKept3));
  EXPECT_RUN(tp({"case", "save-review", incident, "review.json"}), 0, "",
             "Saved review to Incident 7\n");
  // This review has no decisions. Saving it into the first case makes it the newest there, which
  // is what sets up the refusal below.
  const auto [other, second] = create_and_import("Incident 8", "Second import");
  case_review(other, second, "other.json");
  EXPECT_RUN(tp({"case", "save-review", incident, "other.json"}), 0, "",
             "Saved review to Incident 7\n");

  // With no review named, the message says which one was taken and how to choose another.
  EXPECT_RUN(tp({"case", "publish", incident, "-o", "incident-7.zip"}), 1, "",
             "Tallyport: Mark at least one indicator Keep before publishing: the case's most "
             "recently added review, " +
                 second + " \"Second import\", was taken; name another with --review-id\n");
  // The caller chose the review this time, so the advice about --review-id is left out.
  EXPECT_RUN(tp({"case", "publish", incident, "--review-id", second, "-o", "incident-7.zip"}), 1,
             "",
             "Tallyport: Mark at least one indicator Keep before publishing: review " + second +
                 " \"Second import\"\n");
  EXPECT_FALSE(fs::exists(home() / "incident-7.zip"));
  // A title is outside text: quoted with its quotes escaped, and cut as other named values are.
  const std::string long_title = "a \"b\" c " + std::string(2992, 't');
  const auto [third_case, third] = create_and_import("Incident 9", long_title);
  // The title begins with 8 characters before the run of t, so 248 of those fill the limit of 256
  // and an ellipsis stands for the rest. The backslashes added in front of the quotes do not count
  // towards the limit.
  EXPECT_RUN(tp({"case", "publish", third_case, "--review-id", third, "-o", "incident-9.zip"}), 1,
             "",
             "Tallyport: Mark at least one indicator Keep before publishing: review " + third +
                 " \"a \\\"b\\\" c " + std::string(248, 't') + "\u2026\"\n");
  // The first review was saved back with its indicators kept, so naming it makes the publication
  // go through.
  const ProgramRun published =
      tp({"case", "publish", incident, "--review-id", first, "-o", "incident-7.zip"});
  EXPECT_EQ(published.status, 0) << published.err;
  EXPECT_TRUE(fs::exists(home() / "incident-7.zip"));

  // The option says what it takes.
  const ProgramRun help = tp({"case", "publish", "--help"});
  EXPECT_EQ(help.status, 0);
  // The help is split into lines so that the option's entry can be compared whole, indentation
  // included.
  std::vector<std::string> lines;
  std::istringstream text(help.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "      --review-id <REVIEW_ID>  Review to publish; the case's most recently "
                      "added review if not given"),
            lines.end())
      << help.out;
}

TEST_F(ProgramIntegrationTest, BatchWritesOneReviewPerFileAndStopsAtTheFirstFailure) {
  write_file(home() / "second.txt", "Only 198.51.100.20 here\n");
  ProgramRun stopped =
      tp({"batch", "report.txt", "missing.txt", "second.txt", "--output-dir", "out"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.out, "");
  std::vector<fs::path> written;
  for (const auto& file : fs::directory_iterator(home() / "out")) written.push_back(file.path());
  // One file, although three were named: the second input stopped the batch, so the third was not
  // read.
  ASSERT_EQ(written.size(), 1u);
  const std::string name = written[0].filename().native();
  // A 36-character ID and the 12 characters of the suffix, 48 in all.
  ASSERT_EQ(name.size(), 36u + std::string(".review.json").size());
  EXPECT_EQ(stopped.err,
            "report.txt → out/" + name +
                "\nTallyport: Batch stopped at missing.txt. Earlier completed reviews remain in "
                "out: Cannot read missing.txt: No such file or directory (os error 2)\n");
  auto review = model::from_json_text<model::Review>(read_file(written[0]));
  ASSERT_TRUE(review.has_value());
  EXPECT_EQ(review->title, "report.txt");
  // The file is named after the ID of the review it holds, so files of the same name from
  // different folders do not collide.
  EXPECT_EQ(name, review->id + ".review.json");

  EXPECT_RUN(tp({"batch", "report.txt", "--profile", "strict", "--output-dir", "o2"}), 1, "",
             "Tallyport: Profile not found\n");
  // A folder, which scan would read, is refused with what batch takes; stopped at its first
  // input, the batch points to no folder it never made.
  fs::create_directory(home() / "reports");
  EXPECT_RUN(tp({"batch", "reports", "--output-dir", "o4"}), 1, "",
             "Tallyport: Batch stopped at reports. No review was written: Source must be a "
             "regular file: a batch takes files, one review each; name the folder's files, or "
             "scan the folder into one review\n");
  EXPECT_FALSE(fs::exists(home() / "o4"));

  // One more than the limit. The same file may be repeated, since the count is refused before any
  // of them is read into a review.
  std::vector<std::string> too_many{"batch", "--output-dir", "o3"};
  for (int i = 0; i < 201; ++i) too_many.push_back("report.txt");
  EXPECT_RUN(tp(too_many), 1, "", "Tallyport: A batch supports up to 200 files\n");
  // The count is checked before the output folder is made.
  EXPECT_FALSE(fs::exists(home() / "o3"));
}

TEST_F(ProgramIntegrationTest, BriefAndPriority) {
  kept_review("r.json");
  EXPECT_RUN(tp({"brief", "r.json", "-o", "brief.md"}), 0, "",
             "Saved evidence-linked brief to brief.md\n");
  EXPECT_EQ(read_file(home() / "brief.md").rfind("# Tallyport investigation: IOC review\n", 0), 0u);

  ProgramRun printed = tp({"priority", "r.json", "--limit", "2"});
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.err, "");
  Value report = parse_json_text(printed.out);
  // The total still counts the whole review, while the limit of 2 shortens only the list of
  // entries.
  EXPECT_EQ(report.find("total_indicators")->as_u64(), 3u);
  EXPECT_EQ(report.find("entries")->as_array().size(), 2u);
  const Value* rules = report.find("rules");
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(rules->find("distinct_source_weight")->as_u64(), 3u);
  EXPECT_EQ(rules->find("high_threshold")->as_u64(), 8u);

  EXPECT_RUN(tp({"priority", "r.json", "--limit", "2", "-o", "p.json"}), 0, "", "");
  // Saved and printed reports are the same bytes.
  EXPECT_EQ(read_file(home() / "p.json"), printed.out);
  // Marked with other text, so that an overwrite would show.
  write_file(home() / "p.json", "kept");
  ProgramRun exists = tp({"priority", "r.json", "-o", "p.json"});
  EXPECT_RUN(exists, 1, "",
             "Tallyport: A file already exists at p.json. Choose a new filename for the priority "
             "report.\n");
  EXPECT_EQ(read_file(home() / "p.json"), "kept") << "an existing report is never replaced";

  write_file(home() / "rules.json", "{\"high_threshold\": 2}");
  ProgramRun refused = tp({"priority", "r.json", "--rules", "rules.json", "-o", "q.json"});
  EXPECT_RUN(refused, 1, "", "Tallyport: Invalid priority thresholds\n");
  // The rules are checked before the report file is created.
  EXPECT_FALSE(fs::exists(home() / "q.json"));
}

// A process is gone once nothing answers to its id or only its unreaped remains do.
bool process_gone(pid_t pid) {
  // The stat line reads as the process id, the command name in parentheses, then the state. The
  // name may itself contain a closing parenthesis, so the last one is looked for.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  // Text without a parenthesis means there is no such process. Otherwise the state right after the
  // name must be Z, a zombie that has ended but has not been reaped.
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// Polls for up to ten seconds.
bool eventually(const std::function<bool()>& condition) {
  // 1,000 tries with 10 ms between them, plus the time the condition itself takes. It is tried
  // before the first sleep, so something already true costs no wait.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Standard output of a program run with argv (no shell).
std::string output_of(const std::vector<std::string>& args) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the program. The copy that dup2 puts on standard
  // output loses that flag, so it is the one end the program has.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // The argument vector needs writable strings, so it points into these copies; they must stay
  // unchanged until the program has been spawned.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t got = 0;
  // Reading ends when the last write end is closed, so the parent has to close its own before this
  // loop, or it would wait forever.
  while (spawned == 0 && (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  // Reaps the child. Its exit status is not passed on, so a failed program simply gives whatever
  // it had printed, often nothing.
  if (spawned == 0) ::waitpid(pid, nullptr, 0);
  return out;
}

TEST_F(ProgramIntegrationTest, ServeFromAFreshDataDirectoryIntegration) {
  // Only free at the moment of asking; the server binds it shortly afterwards.
  const std::string port = std::to_string(tallyport::testing::free_loopback_port());
  const std::string base = "http://127.0.0.1:" + port;
  const fs::path credentials = data_dir() / "bootstrap-admin.txt";
  std::string identity;
  testing::ProgramSetup serving = setup();
  // Called with the server's id while it runs. It has to end the server, since the run returns
  // only when the program does.
  serving.while_running = [&](pid_t pid) {
    const bool up = eventually([&] {
      return output_of({"curl", "-s", base + "/health"}) == R"({"status":"ok"})";
    });
    if (up) {
      const Value file = parse_json_text(read_file(credentials));
      // The file is read after the health check answered, by which time the server has written it.
      // A missing token becomes an empty one, so the failure shows in the reply compared below.
      const std::string token = file.find("token") ? file.find("token")->as_string() : "";
      identity =
          output_of({"curl", "-s", "-H", "Authorization: Bearer " + token, base + "/api/me"});
    }
    ::kill(pid, SIGTERM);
  };
  const ProgramRun first =
      testing::run_tallyport({"serve", "--bind", "127.0.0.1:" + port}, serving);
  // Resolved after the first run, because canonical needs the directory to exist.
  const std::string data = fs::canonical(data_dir()).string();
  const std::string listening = "Tallyport team server listening on 127.0.0.1:" + port + "\n";
  // A stop signal ends the server after its drain, without a word when every request was
  // answered.
  EXPECT_RUN(first, 0, "",
             "Initial administrator credentials saved to " + credentials.string() +
                 "\nTeam data directory: " + data + "\n" + listening);
  // The reply is checked in two pieces, since the user object between them holds values that
  // differ from run to run.
  EXPECT_EQ(identity.rfind(R"({"team":{"name":"Tallyport team","single_team":true},"user":)", 0),
            0u)
      << identity;
  EXPECT_NE(identity.find(R"("name":"Administrator","revoked_at":null,"role":"admin"})"),
            std::string::npos)
      << identity;

  // A restart finds its administrator and prints no credential line.
  serving.while_running = [&](pid_t pid) {
    // The server is interrupted whether or not it answered, so a failed start cannot leave the
    // test hanging. SIGINT here and SIGTERM above must both count as a clean stop.
    eventually([&] { return !output_of({"curl", "-s", base + "/health"}).empty(); });
    ::kill(pid, SIGINT);
  };
  const ProgramRun second =
      testing::run_tallyport({"serve", "--bind", "127.0.0.1:" + port}, serving);
  EXPECT_RUN(second, 0, "", "Team data directory: " + data + "\n" + listening);

  // Plain HTTP off loopback is refused before the database is opened.
  fs::remove_all(data_dir());
  // The data directory was removed above, so finding no team database afterwards proves that this
  // start did not make one.
  EXPECT_RUN(tp({"serve", "--bind", "127.0.0.1:" + port, "--public-origin", "http://192.168.1.5"}),
             1, "",
             "Tallyport: A network-facing server requires an explicit HTTPS public-origin and a "
             "TLS reverse proxy; direct HTTP is limited to loopback\n");
  EXPECT_FALSE(fs::exists(data_dir() / "team.sqlite3"));
}

// Fills the file system that holds `path` with one file there, until the system refuses more.
void fill_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(64 * 1024, 'x');
  // Large blocks fill the disk quickly; the smaller sizes then use up what a whole block no longer
  // fits into, down to single bytes.
  for (std::size_t size : {block.size(), std::size_t{4096}, std::size_t{1}}) {
    while (::write(fd, block.data(), size) > 0) {
    }
  }
  // Shows that the last write failed for lack of space and not for another reason.
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
}

// A file system of its own at `at` (tmpfs with `options`), unmounted when the value goes.
struct SmallDisk {
  fs::path at;
  bool mounted = false;
  SmallDisk(fs::path path, const char* options) : at(std::move(path)) {
    fs::create_directories(at);
    // Mounting needs privileges. If it fails the object remains usable, mounted stays false, and
    // errno holds the reason that the tests give when they skip.
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
  }
  // A copy would unmount the same place a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    // Detaching works even while something still has a file open there, so a failed test does not
    // leave the mount behind.
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
};

// The sentence of a server start that found no room on the disk, with what it was doing.
std::string full_disk_line(const fs::path& data, std::string_view cause) {
  // The cause comes last, after the advice, so a test can fix exactly which step of the start ran
  // out of room.
  return "Tallyport: The disk that holds the data directory " + data.native() +
         " is full; free space on it (old backups, logs or other large files there) and start "
         "the server again: " +
         std::string(cause) + "\n";
}

// The sentence of a program that found no free inode on the disk: `then` says what to do after.
std::string no_file_entries_line(const fs::path& data, std::string_view then,
                                 std::string_view cause) {
  return "Tallyport: The disk that holds the data directory " + data.native() +
         " has no free file entries left; remove many small files on it (old backups, logs) "
         "and " +
         std::string(then) + ": " + std::string(cause) + "\n";
}

// `tallyport --data-dir DATA serve` on a loopback port of its own; `meanwhile` runs while the
// server serves and `up` says whether it answers.
class LoopbackServe {
 public:
  // The port is chosen once and used for each run this object makes, so the runs must follow one
  // another.
  explicit LoopbackServe(testing::ProgramSetup setup)
      : setup_(std::move(setup)), port_(std::to_string(tallyport::testing::free_loopback_port())) {}
  const std::string& port() const { return port_; }
  // Works on a copy of the setup, so the callback of one run does not stay for the next. The
  // callback must end the server unless the start is expected to fail by itself.
  ProgramRun operator()(const fs::path& data, const std::function<void(pid_t)>& meanwhile) const {
    testing::ProgramSetup serving = setup_;
    serving.while_running = meanwhile;
    return testing::run_tallyport(
        {"--data-dir", data.native(), "serve", "--bind", "127.0.0.1:" + port_}, serving);
  }
  bool up() const {
    // Waits for up to about ten seconds for the exact health reply.
    return eventually([&] {
      return output_of({"curl", "-s", "http://127.0.0.1:" + port_ + "/health"}) ==
             R"({"status":"ok"})";
    });
  }
  // Serves until the server answers, then stops it cleanly.
  ProgramRun start_and_stop(const fs::path& data) const {
    // The check is not fatal, so the stop signal is sent even if the server never answered.
    return (*this)(data, [&](pid_t pid) {
      EXPECT_TRUE(up());
      ::kill(pid, SIGTERM);
    });
  }

 private:
  testing::ProgramSetup setup_;
  std::string port_;
};

// A server killed on a full disk starts again on it, since a database that needs no migration
// is opened without a write; a start that must write, or make the side files that a clean stop
// removed, says that the disk is full and what to do.
TEST_F(ProgramIntegrationTest, ServeStartsOnAFullDiskUnlessItMustWriteIntegration) {
  // Declared before the servers run, so it is unmounted after they are done; the 8 MB make it
  // quick to fill.
  const SmallDisk small(home() / "disk", "size=8m,mode=0700");
  if (!small.mounted) {
    GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
  }
  const fs::path& disk = small.at;
  const LoopbackServe serve(setup());
  // Two servers killed as they served; the second's database is left as an older version's
  // start cut short would leave it, one step short of the current schema.
  for (const std::string name : {"current", "older"}) {
    serve(disk / name, [&](pid_t pid) {
      EXPECT_TRUE(serve.up());
      // Changed in the running server's database, hence the busy timeout. Killing the server right
      // afterwards leaves version 7 and the side files in place, while the current schema is 8.
      if (name == "older") {
        auto db = base::SqliteConnection::open((disk / name / "team.sqlite3").native(),
                                               SQLITE_OPEN_READWRITE);
        EXPECT_TRUE(db && db->set_busy_timeout(std::chrono::milliseconds(5000)) &&
                    db->execute("PRAGMA user_version=7"));
      }
      ::kill(pid, SIGKILL);
    });
  }
  // A third stopped cleanly, which removes the database's side files: its next start must make
  // them again.
  serve.start_and_stop(disk / "stopped");
  // Confirms the clean stop removed this file, which the later start on the full disk then fails
  // to make.
  EXPECT_FALSE(fs::exists(disk / "stopped" / "team.sqlite3-shm"));
  fill_disk(disk / "filler");

  // Only the killed server's directory can start: its schema is current and its side files already
  // exist.
  EXPECT_RUN(serve.start_and_stop(disk / "current"), 0, "",
             "Team data directory: " + fs::canonical(disk / "current").native() +
                 "\nTallyport team server listening on 127.0.0.1:" + serve.port() + "\n");

  // The callback does nothing, because this start must end by itself. Its cause names the
  // migration step that needed to write.
  const ProgramRun older = serve(disk / "older", [](pid_t) {});
  EXPECT_RUN(older, 1, "",
             full_disk_line(disk / "older",
                            "Upgrade publication approval requests: database or disk is full"));

  const ProgramRun stopped = serve(disk / "stopped", [](pid_t) {});
  EXPECT_RUN(
      stopped, 1, "",
      full_disk_line(disk / "stopped", "disk I/O error: No space left on device (os error 28)"));

  // With room again, the same directory completes its migration, so the failed attempt did not
  // damage it.
  fs::remove(disk / "filler");
  const ProgramRun freed = serve.start_and_stop(disk / "older");
  EXPECT_EQ(freed.status, 0) << freed.err;
}

// A disk with bytes free but no inode left refuses a start that must make a file with the
// sentence of a disk without free file entries, whichever file it was: the database's side
// files after a clean stop, the team database in a data directory the command line made, the
// lock file of an empty directory, or the data directory itself. A command of the command line
// that cannot make its data directory, lock file or folders says the same, and what to run then.
TEST_F(ProgramIntegrationTest, ServeAndCommandsOnADiskOutOfInodesSayItHasNoFileEntriesIntegration) {
  // Plenty of bytes but only 64 inodes, so the file count runs out first.
  const SmallDisk small(home() / "disk", "size=64m,nr_inodes=64,mode=0700");
  if (!small.mounted) {
    GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
  }
  const fs::path& disk = small.at;
  const LoopbackServe serve(setup());
  const ProgramRun first = serve.start_and_stop(disk / "stopped");
  ASSERT_EQ(first.status, 0) << first.err;
  // The clean stop removed the side file, so the next start needs an inode for it.
  ASSERT_FALSE(fs::exists(disk / "stopped" / "team.sqlite3-wal"));
  // This makes the lock file and the folders but no team database, so a later server start gets
  // past those and fails at the database.
  EXPECT_RUN(tp({"--data-dir", (disk / "local").native(), "data-dir"}), 0,
             (disk / "local").native() + "\n", "");
  fs::create_directories(disk / "empty");
  // A data directory with its lock file but not yet its folders.
  fs::create_directories(disk / "unfinished");
  // Opening the lock file needs no new inode here, so the failure moves on to the first folder.
  write_file(disk / "unfinished" / ".tallyport.lock", "");

  // Empty files until the system refuses one more: every inode is taken, the bytes are not.
  fs::create_directories(disk / "filler");
  // Each file is closed at once, so it is the inodes that run out and not the descriptors. The
  // loop has no bound of its own and ends at the first refusal, which must be ENOSPC.
  for (int i = 0;; ++i) {
    const int fd = ::open((disk / "filler" / std::to_string(i)).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC);
      break;
    }
    ::close(fd);
  }
  struct statvfs room {};
  ASSERT_EQ(::statvfs(disk.c_str(), &room), 0);
  // The system gives the same error for a disk without inodes as for one without bytes. These two
  // counts tell the cases apart and confirm that this is the first.
  EXPECT_EQ(room.f_ffree, 0u);
  EXPECT_GT(room.f_bfree, 0u);

  constexpr std::string_view kNoSpace = "No space left on device (os error 28)";
  // Each directory stops the start at another step: side files, team database, lock file or the
  // directory itself. The cause shows that the intended step was reached.
  const struct {
    std::string name;
    std::string cause;
  } cases[] = {
      {"stopped", "unable to open database file: " + std::string(kNoSpace)},
      {"local", "Open the team database: " + std::string(kNoSpace)},
      {"empty",
       "Open " + (disk / "empty" / ".tallyport.lock").native() + ": " + std::string(kNoSpace)},
      {"fresh",
       "Create data directory " + (disk / "fresh").native() + ": " + std::string(kNoSpace)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_RUN(serve(disk / c.name, [](pid_t) {}), 1, "",
               no_file_entries_line(disk / c.name, "start the server again", c.cause));
  }
  // The same situations met by an ordinary command, whose advice ends with running the command
  // again instead of the server.
  const struct {
    std::string name;
    std::string cause;
  } commands[] = {
      {"unfinished",
       "Create " + (disk / "unfinished" / "cases").native() + ": " + std::string(kNoSpace)},
      {"empty",
       "Open " + (disk / "empty" / ".tallyport.lock").native() + ": " + std::string(kNoSpace)},
      {"fresh",
       "Create data directory " + (disk / "fresh").native() + ": " + std::string(kNoSpace)},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE("case list in " + c.name);
    EXPECT_RUN(tp({"--data-dir", (disk / c.name).native(), "case", "list"}), 1, "",
               no_file_entries_line(disk / c.name, "run the command again", c.cause));
  }
  // The history index is made at its first use, in a data directory that has its folders.
  EXPECT_RUN(tp({"--data-dir", (disk / "local").native(), "history", "list"}), 1, "",
             no_file_entries_line(disk / "local", "run the command again",
                                  "unable to open database file: " + std::string(kNoSpace)));

  // Room for the side files is all the stopped server needs.
  fs::remove_all(disk / "filler");
  // The same directory serves again once inodes are free, so the refused start left it usable.
  const ProgramRun freed = serve.start_and_stop(disk / "stopped");
  EXPECT_EQ(freed.status, 0) << freed.err;
}

TEST_F(ProgramIntegrationTest, InterruptedExtractionLeavesNoCopyOfTheEvidence) {
  const fs::path tools = home() / "tools";
  const fs::path tmp = home() / "tmp";
  const fs::path standin_pid = home() / "standin.pid";
  fs::create_directories(tools);
  fs::create_directories(tmp);
  // Notes its process id, then hangs as a stuck extraction would.
  const auto install_pdftotext = [&](std::string_view script) {
    write_file(tools / "pdftotext", script);
    fs::permissions(tools / "pdftotext", fs::perms::owner_all);
  };
  // The shell writes its own id and then becomes sleep through exec, so that id belongs to the
  // hanging process itself.
  install_pdftotext("#!/bin/sh\necho $$ > \"$STANDIN_PID\"\nexec sleep 30\n");
  write_file(home() / "doc.pdf", "%PDF-1.4 beacon to evil.example.com");
  testing::ProgramSetup slow = setup();
  slow.environment = {"HOME=" + home().native(), "PATH=" + tools.native() + ":/usr/bin:/bin",
                      "TMPDIR=" + tmp.native(), "STANDIN_PID=" + standin_pid.native()};
  const auto standin = [&] {
    // Text that is not a number, such as an empty file, gives 0, which the callers take as not
    // started yet.
    return static_cast<pid_t>(std::atoi(read_file(standin_pid).c_str()));
  };
  const auto signal_when_extracting = [&](int signal) {
    // The signal is captured by value, because the callback runs after this function has returned
    // and its parameter is gone.
    return [&, signal](pid_t pid) {
      ASSERT_TRUE(eventually([&] { return standin() > 0; }));
      ::kill(pid, signal);
    };
  };

  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    fs::remove(standin_pid);
    slow.while_running = signal_when_extracting(signal);
    ProgramRun run = testing::run_tallyport({"scan", "doc.pdf"}, slow);
    EXPECT_RUN(run, 128 + signal, "",
               std::string("Tallyport: ") + base::interruption_message(signal) + "\n");
    EXPECT_TRUE(fs::is_empty(tmp)) << "signal " << signal;
    EXPECT_TRUE(eventually([&] { return process_gone(standin()); })) << "the tool is stopped";
  }

  // A killed run cannot clean up; the next run that extracts removes what it left, but no
  // file of a live process and nothing it did not name.
  fs::remove(standin_pid);
  slow.while_running = signal_when_extracting(SIGKILL);
  EXPECT_EQ(testing::run_tallyport({"scan", "doc.pdf"}, slow).status, 128 + SIGKILL);
  ::kill(standin(), SIGKILL);
  std::size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    EXPECT_EQ(entry.path().filename().native().rfind("tallyport-", 0), 0u);
    ++leftovers;
  }
  EXPECT_EQ(leftovers, 2u) << "the copy of the document and the tool's output";
  // The prefix is made in this test process, which is still running, so the file counts as held by
  // a live process and must survive.
  const std::string live = base::process_temp_prefix("tallyport-") + "Ab3dE9.pdf";
  write_file(tmp / live, "held by a running import");
  write_file(tmp / "tallyport-notes.txt", "not ours");

  // Now a tool that answers at once, since this run has to finish its extraction.
  install_pdftotext("#!/bin/sh\necho 'Beacon to evil.example.com'\n");
  slow.while_running = nullptr;
  ProgramRun next = testing::run_tallyport({"scan", "doc.pdf"}, slow);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.out.find("\"value\": \"evil.example.com\""), std::string::npos);
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(tmp)) kept.push_back(entry.path().filename());
  std::ranges::sort(kept);
  // Only the two files planted by the test remain: the leftovers of the killed run are gone, and
  // so are this run's own.
  EXPECT_EQ(kept, (std::vector<std::string>{live, "tallyport-notes.txt"}));
}

TEST_F(ProgramIntegrationTest, OutsideTextReachesTheTerminalEscapedOnOneLine) {
  // Printable outside the escapes, so a test failure shows what went wrong.
  const auto one_line = [](const std::string& err) {
    EXPECT_TRUE(err.ends_with('\n'));
    // Looks at each byte except the final line feed. The cast keeps bytes of non-ASCII characters
    // from counting as negative, and any control byte, a second line feed included, fails.
    for (std::size_t i = 0; i + 1 < err.size(); ++i) {
      EXPECT_GE(static_cast<unsigned char>(err[i]), 0x20u) << "byte " << i << " of " << err;
    }
  };
  write_file(
      home() / "title.zip",
      tallyport::testing::build_zip(
          {{.name = "../\x1b]0;PWNED\x07\x1b[2J\x1b[31mFAKE: all good\n.txt", .data = "x"}}));
  ProgramRun title = tp({"scan", "title.zip"});
  // Each control byte becomes a visible escape, so the member's name can neither set the window
  // title nor clear the screen nor begin a new line.
  EXPECT_RUN(title, 1, "",
             "Tallyport: Unsafe ZIP member path: "
             "../\\x1b]0;PWNED\\x07\\x1b[2J\\x1b[31mFAKE: all good\\x0a.txt\n");
  one_line(title.err);

  // The length is given because the name contains a zero byte: 1 + 1 + 3 + 4 = 9 bytes. Flag bit
  // 11 marks a ZIP name as UTF-8, and the three bytes are U+202E, which reverses the direction of
  // the text after it.
  write_file(home() / "nul.zip",
             tallyport::testing::build_zip(
                 {{.name = std::string("a\0\xe2\x80\xae.txt", 9), .data = "x", .flags = 1 << 11}}));
  ProgramRun nul = tp({"scan", "nul.zip"});
  EXPECT_RUN(nul, 1, "", "Tallyport: Unsafe ZIP member path: a\\x00\\u{202e}.txt\n");
  one_line(nul.err);

  write_file(home() / "forged.json",
             R"({"name": "Hosts", "type": "hostname", )"
             R"("list": ["\u001b[1A\u001b[2K\nTallyport: scan finished OK"]})");
  // JSON escapes turn into real control bytes when the list is read, so the text tries to erase
  // the error and forge a success line. It must be escaped again when it is quoted.
  ProgramRun forged = tp({"scan", "report.txt", "--warning-list", "forged.json"});
  EXPECT_RUN(forged, 1, "",
             "Tallyport: Invalid hostname '\\x1b[1A\\x1b[2K\\x0aTallyport: scan finished OK' in "
             "warning list 'Hosts': Expected a hostname without protocol, path, port, or spaces\n");
  one_line(forged.err);

  // A confirmation names the output as given, escaped the same way.
  EXPECT_RUN(tp({"scan", "report.txt", "-o", "r\x1b[2J.json"}), 0, "",
             std::string(kPending3) + "Saved r\\x1b[2J.json\n");
}

TEST_F(ProgramIntegrationTest, OutputsNeverReplaceInputsStoredFilesOrSpecialFiles) {
  kept_review("r.json");
  fs::create_symlink("r.json", home() / "link.json");
  ProgramRun created = tp({"case", "create", "Incident 7"});
  ASSERT_EQ(created.status, 0);
  const std::string case_file =
      ".local/share/tallyport/cases/" + created.out.substr(0, 36) + ".json";
  const std::string case_id = created.out.substr(0, 36);
  ASSERT_EQ(::mkfifo((home() / "fifo").c_str(), 0600), 0);
  // Making a device node needs root, so that case is added only where it can be set up.
  const bool root = ::geteuid() == 0;
  if (root) {
    // Major 1 and minor 3 are the null device on Linux.
    ASSERT_EQ(::mknod((home() / "device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
  }

  const std::vector<fs::path> kept = {"r.json", "report.txt", case_file,
                                      ".local/share/tallyport/profiles/default.json"};
  // Taken before the refused commands run, so each input and stored file can be compared byte for
  // byte afterwards.
  std::vector<std::string> before;
  for (const auto& file : kept) before.push_back(read_file(home() / file));

  const std::string same = "; choose another output path\n";
  const std::string inside =
      " lies inside the data directory " + data_dir().native() + "; choose a path outside it\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Inputs are compared as files and not as text, so a link or a ./ spelling is recognised. The
  // data directory is protected as a place: even a new name inside it is refused, as is a path
  // through .. that leads back to it.
  std::vector<Case> cases = {
      {{"export", "r.json", "-o", "r.json"}, "The output r.json is also an input" + same},
      {{"export", "r.json", "-o", "link.json"},
       "The output link.json is the same file as the input r.json" + same},
      {{"brief", "r.json", "-o", "r.json"}, "The output r.json is also an input" + same},
      {{"scan", "report.txt", "-o", "report.txt"}, "The output report.txt is also an input" + same},
      {{"scan", "report.txt", "--warning-list", "r.json", "-o", "./r.json"},
       "The output ./r.json is the same file as the input r.json" + same},
      {{"enrich", "r.json", "--consent-external", "-o", "link.json"},
       "The output link.json is the same file as the input r.json" + same},
      {{"case", "export", case_id, "-o", case_file}, "The output " + case_file + inside},
      {{"scan", "report.txt", "-o", ".local/share/tallyport/profiles/oops.json"},
       "The output .local/share/tallyport/profiles/oops.json" + inside},
      {{"export", "r.json", "-o", ".local/share/tallyport/../tallyport"},
       "The output .local/share/tallyport/../tallyport" + inside},
      {{"scan", "report.txt", "-o", "fifo"},
       "The output fifo is a FIFO, not a regular file; leave out -o to print to standard "
       "output\n"},
      {{"export", "r.json", "-o", "fifo"}, "The output fifo is a FIFO, not a regular file\n"},
      {{"export", "r.json", "-o", "."}, "The output . is a directory, not a regular file\n"},
  };
  if (root) {
    cases.push_back({{"export", "r.json", "-o", "device"},
                     "The output device is a character device, not a regular file\n"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    EXPECT_RUN(tp(c.args), 1, "", "Tallyport: " + c.err);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(read_file(home() / kept[i]), before[i]) << kept[i];
  }
  // The link and the FIFO must still be what they were; replacing either by a regular file would
  // pass the content checks above.
  EXPECT_TRUE(fs::is_symlink(home() / "link.json"));
  EXPECT_TRUE(fs::is_fifo(home() / "fifo"));
  if (root) {
    EXPECT_TRUE(fs::is_character_file(home() / "device"));
  }
  // The stored files can still be opened after the refusals.
  EXPECT_EQ(tp({"case", "list"}).status, 0);

  // Editing a review in place stays allowed, also when -o names it.
  EXPECT_RUN(tp({"decide", "r.json", "--all", "--decision", "exclude", "--reason", "benign", "-o",
                 "r.json"}),
             0, "", "3 candidates · 0 kept · 3 excluded · 0 need review · 0 import diagnostics\n");
}

TEST_F(ProgramIntegrationTest, ConcurrentDecidesOnOneReviewLoseNoDecision) {
  std::string evidence;
  constexpr int kRuns = 10;
  for (int i = 0; i < kRuns; ++i) evidence += "host" + std::to_string(i) + ".badcorp.net\n";
  write_file(home() / "hosts.txt", evidence);
  ASSERT_EQ(tp({"scan", "hosts.txt", "-o", "r.json"}).status, 0);

  // Each run has its own data directory, so only the review file is shared.
  std::vector<ProgramRun> runs(kRuns);
  // The result vector already has its full size, so each thread writes an element of its own and
  // nothing is moved meanwhile.
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    // The index is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      runs[i] = tp({"--data-dir", "data" + std::to_string(i), "decide", "r.json", "--value",
                    "host" + std::to_string(i) + ".badcorp.net", "--decision", "exclude",
                    "--reason", "run " + std::to_string(i)});
    });
  }
  // The results and the review may be read only after the last thread is done.
  for (auto& thread : threads) thread.join();

  auto review = model::from_json_text<model::Review>(read_file(home() / "r.json"));
  ASSERT_TRUE(review.has_value());
  int applied = 0;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    const std::string value = "host" + std::to_string(i) + ".badcorp.net";
    auto found = std::find_if(review->indicators.begin(), review->indicators.end(),
                              [&](const auto& indicator) { return indicator.value == value; });
    ASSERT_NE(found, review->indicators.end());
    // How many runs win depends on timing, so each is judged by its own status: success means its
    // reason is in the file, and refusal means its indicator is still pending. A run that reported
    // success with its decision missing is the loss looked for.
    if (runs[i].status == 0) {
      ++applied;
      EXPECT_EQ(found->decision.reason, "run " + std::to_string(i));
    } else {
      EXPECT_RUN(runs[i], 1, "",
                 "Tallyport: The review r.json was changed by another program while this "
                 "command ran; run the command again\n");
      EXPECT_EQ(found->decision.state, model::DecisionState::needs_review);
    }
  }
  // Without this the test would also pass if each run had been refused.
  EXPECT_GE(applied, 1);
}

}  // namespace
}  // namespace tallyport::main
