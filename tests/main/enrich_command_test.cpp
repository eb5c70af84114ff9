// `enrich` through the whole command line, in process, against fake providers on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "enrichment/fake_providers.h"
#include "main/fake_console.h"
#include "main/run.h"
#include "model/reputation_report.h"
#include "model/review.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_support.h"

namespace tallyport::main {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::ScriptedReply;

// Both keys are distinctive texts, so a plain search of a report or message is enough to show that
// one leaked.
constexpr const char* kVtKey = "vt-SECRET-4f1c9";
constexpr const char* kAbuseKey = "abuse-SECRET-77a0";

using tallyport::testing::read_file;

// Each test gets its own scratch home, fake providers and environment, and starts from a review
// already scanned into r.json.
class EnrichCommandIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary, closed at the end of this statement, so the whole report is on
    // disk before the scan reads it.
    std::ofstream(home() / "report.txt")
        << "Beacon to 11.22.33.44 and 10.0.0.5.\nPayload from hxxps://cdn.badcorp[.]net/x.bin\n";
    environment_.variables = {{"HOME", home().native()},
                              {"TALLYPORT_VT_API_KEY", kVtKey},
                              {"TALLYPORT_ABUSEIPDB_API_KEY", kAbuseKey}};
    environment_.outbound = fakes_.client_options();
    auto scanned = run({"scan", path("report.txt"), "-o", path("r.json")});
    ASSERT_EQ(scanned.status, 0) << scanned.err;
    // A score of 0 is a successful answer, which the report gives as "no_positive_reports".
    fakes_.server.route("GET", "/api/v2/check",
                        ScriptedReply(200, R"({"data":{"abuseConfidenceScore":0}})"));
    // A 429 from one provider must not fail the command: it still exits with 0 and that provider's
    // signal reads "unavailable".
    fakes_.server.route("GET", "/api/v3/ip_addresses/11.22.33.44", ScriptedReply(429, "{}"));
  }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };
  // Runs one command line in process. The console is new for each call, so `out` and `err` hold
  // that command's text alone, while `environment_` is shared and a change made to it stays for
  // the test's later calls.
  Outcome run(std::vector<std::string> args) {
    testing::FakeConsole fake;
    args.insert(args.begin(), "tallyport");
    int status = run_program(args, environment_, fake.console, base::system_clock(),
                             tallyport::testing::test_executor());
    return {status, fake.out.text, fake.err.text};
  }
  fs::path home() const { return temp_.path(); }
  std::string path(const char* name) const { return (home() / name).native(); }

  void expect_no_key_in(const std::string& text) {
    EXPECT_EQ(text.find(kVtKey), std::string::npos) << text;
    EXPECT_EQ(text.find(kAbuseKey), std::string::npos) << text;
  }

  tallyport::testing::ScratchDir temp_{"enrich-test-"};
  // Declared before `environment_`, which takes its outbound options from here, so the providers
  // are destroyed after it.
  enrichment::testing::FakeProviders fakes_;
  testing::FakeEnvironment environment_;
};

TEST_F(EnrichCommandIntegrationTest, WritesTheReportAndSaysHowManyLookups) {
  Outcome outcome = run({"enrich", path("r.json"), "--consent-external", "-o", path("rep.json")});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  // The public address goes to both address providers; the private one and the URL (no URLhaus
  // key) to none; a domain taken from the URL, if any, to VirusTotal only.
  const std::string text = read_file(home() / "rep.json");
  auto report = model::parse_reputation_report(text);
  ASSERT_OK(report);
  // Compared with the requests the fakes received, not with a fixed number, since the count
  // depends on whether a domain was taken from the URL.
  EXPECT_EQ(report->lookups, static_cast<std::uint64_t>(fakes_.hits()));
  EXPECT_EQ(outcome.err, "Saved advisory reputation report to " + path("rep.json") + " (" +
                             std::to_string(report->lookups) + " lookups)\n");
  auto review = model::from_json_text<model::Review>(read_file(home() / "r.json"));
  ASSERT_OK(review);
  EXPECT_EQ(report->review_id, review->id);
  // Besides the id, the report carries a value computed from the review's content, which ties it
  // to this state of r.json.
  EXPECT_EQ(report->review_sha256, model::review_write_io(*review));
  // Indicators that were not sent anywhere have an entry too.
  ASSERT_EQ(report->indicators.size(), review->indicators.size());
  // Without this flag the loop would pass even if the public address were missing from the report.
  bool saw_public = false;
  for (const auto& entry : report->indicators) {
    if (entry.value == "11.22.33.44") {
      saw_public = true;
      ASSERT_EQ(entry.signals.size(), 2u);
      // Signals are read by position: the 429 reply's comes first, the zero score's second.
      EXPECT_EQ(entry.signals[0].status, "unavailable");
      EXPECT_EQ(entry.signals[1].status, "no_positive_reports");
    }
    if (entry.value == "10.0.0.5") {
      EXPECT_TRUE(entry.signals.empty());
      EXPECT_EQ(entry.caution,
                "Private, reserved, or otherwise unsafe-to-disclose indicator was not sent "
                "externally.");
    }
  }
  EXPECT_TRUE(saw_public);
  EXPECT_EQ(text.back(), '\n');
  expect_no_key_in(text);
  expect_no_key_in(outcome.err);
}

// Each row must fail with status 1, an empty standard output and exactly the given error text.
TEST_F(EnrichCommandIntegrationTest, RefusalsMakeNoRequest) {
  struct Case {
    std::vector<std::string> args;
    bool keys;
    const char* err;
  };
  const std::string review = path("r.json");
  const std::string out = path("rep.json");
  // The first row has keys and lacks only the consent; 0 and 101 lie just outside the accepted
  // range of 1 to 100.
  const Case cases[] = {
      {{"enrich", review, "-o", out},
       true,
       "Tallyport: Explicit --consent-external is required before sharing indicators with "
       "reputation providers\n"},
      {{"enrich", review, "--consent-external", "-o", out},
       false,
       "Tallyport: Set TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or "
       "TALLYPORT_URLHAUS_AUTH_KEY\n"},
      {{"enrich", review, "--consent-external", "--max", "0", "-o", out},
       true,
       "Tallyport: Maximum lookups must be from 1 to 100.\n"},
      {{"enrich", review, "--consent-external", "--max", "101", "-o", out},
       true,
       "Tallyport: Maximum lookups must be from 1 to 100.\n"},
  };
  for (const Case& c : cases) {
    // One key is removed and the other set to spaces, so a blank value has to count as no key.
    if (!c.keys) {
      environment_.variables.erase("TALLYPORT_VT_API_KEY");
      environment_.variables["TALLYPORT_ABUSEIPDB_API_KEY"] = "   ";
    }
    Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    expect_no_key_in(outcome.err);
  }
  // Checked after the loop, so it covers the requests of all the rows together.
  EXPECT_EQ(fakes_.hits(), 0);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tallyport::main
