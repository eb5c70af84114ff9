// Every command that reads a file, given a file of another kind: one of this program's own
// documents, a ZIP archive, a CSV file or an empty file. The refusal keeps its own words, then
// says what the file is, which command reads it and what was wanted.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "main/binary_runner.h"
#include "support/feed_snapshot.h"
#include "support/file_bytes.h"
#include "support/json_text.h"
#include "support/scratch_dir.h"
#include "workflow/records/documents.h"

namespace tallyport::main {
namespace {

namespace fs = std::filesystem;
using tallyport::testing::parse_json_text;
using tallyport::testing::read_file;
using tallyport::testing::write_file;
using testing::ProgramRun;

// The files handed to the wrong readers, and what the refusal says each is.
struct WrongFile {
  std::string name;
  std::string is;
};
const WrongFile kFiles[] = {
    {"review.json",
     "the file is a review, which `decide`, `export` and the other review commands read"},
    {"run.json",
     "the file is a workflow run, which `workflow inspect` and the other workflow commands read"},
    {"release.zip",
     "the file is a ZIP archive, which `scan` reads as evidence and `workflow prepare "
     "--baseline` as a publication"},
    {"snapshot.json",
     "the file is an applied feed snapshot, which `deploy plan` and `feed pull --previous` "
     "read"},
    {"proxy.csv", "the file is not JSON but evidence of the kind `scan` reads"},
    {"empty.json", "the file is empty"},
};
// What the JSON readers say of the CSV file's first line, "type,indicator".
constexpr std::string_view kCsvPosition = "expected ident at line 1 column 2";

// A command that reads a file: its arguments with "FILE" where the file goes.
struct Reader {
  std::vector<std::string> args;
  std::string refusal;             // its own words, "FILE" standing for the path
  std::string wanted;              // what it reads
  bool workflow = false;           // prints its error as a JSON object, exit status 2
  bool passes_reader = true;       // the JSON reader's position follows for a file that is no JSON
  std::vector<std::string> right;  // the files it reads as what they are
};

const std::string kJsonRefusal = "Read valid Tallyport JSON from FILE";

std::vector<Reader> readers() {
  const std::vector<std::string> review = {"review.json"};
  const std::vector<std::string> run = {"run.json"};
  return {
      {{"decide", "FILE", "--all", "--decision", "keep"},
       kJsonRefusal,
       "a review",
       false,
       true,
       review},
      {{"export", "FILE", "-o", "out.csv"}, kJsonRefusal, "a review", false, true, review},
      {{"enrich", "FILE", "--consent-external", "-o", "out.json"},
       kJsonRefusal,
       "a review",
       false,
       true,
       review},
      {{"brief", "FILE", "-o", "out.md"}, kJsonRefusal, "a review", false, true, review},
      {{"brief", "review.json", "--reputation", "FILE", "-o", "out.md"},
       kJsonRefusal,
       "a reputation report"},
      {{"priority", "FILE"}, kJsonRefusal, "a review", false, true, review},
      {{"priority", "review.json", "--rules", "FILE"}, kJsonRefusal, "priority rules"},
      {{"history", "record", "FILE"}, kJsonRefusal, "a review", false, true, review},
      {{"case", "save-review", "CASE", "FILE"}, kJsonRefusal, "a review", false, true, review},
      {{"gui", "--review", "FILE"}, kJsonRefusal, "a review", false, true, review},
      {{"profile", "save", "FILE"}, kJsonRefusal, "a profile"},
      {{"workflow", "inspect", "FILE"}, kJsonRefusal, "a workflow run", true, true, run},
      {{"workflow", "validate", "FILE"}, kJsonRefusal, "a workflow run", true, true, run},
      {{"workflow", "decide", "FILE", "--all", "--decision", "keep"},
       kJsonRefusal,
       "a workflow run",
       true,
       true,
       run},
      {{"workflow", "renew", "FILE", "--id", "x", "--reason", "still active"},
       kJsonRefusal,
       "a workflow run",
       true,
       true,
       run},
      {{"workflow", "export", "FILE", "-o", "out.csv"},
       kJsonRefusal,
       "a workflow run",
       true,
       true,
       run},
      {{"workflow", "publish", "FILE", "--expected-digest", "x", "-o", "out.zip"},
       kJsonRefusal,
       "a workflow run",
       true,
       true,
       run},
      {{"workflow", "prepare", "--workflow", "FILE", "--input", "feed=proxy.csv", "-o", "out.json"},
       kJsonRefusal,
       "a workflow configuration",
       true},
      {{"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=proxy.csv", "--previous",
        "FILE", "-o", "out.json"},
       kJsonRefusal,
       "a workflow run",
       true,
       true,
       run},
      // A publication is read as a ZIP archive by its name.
      {{"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=proxy.csv", "--baseline",
        "FILE", "-o", "out.json"},
       kJsonRefusal,
       "a release",
       true,
       true,
       {"release.zip"}},
      {{"feed", "pull", "--server", "https://team.example", "--workflow", "wf", "--token-file",
        "token.txt", "--previous", "FILE", "-o", "out.json"},
       "Previous applied snapshot is not valid supported JSON",
       "an applied feed snapshot",
       false,
       false,
       {"snapshot.json"}},
      {{"deploy", "plan", "--snapshot", "FILE", "--target", "splunk", "--destination", "lookup.csv",
        "-o", "plan.json"},
       "Invalid Tallyport feed pull snapshot",
       "an applied feed snapshot",
       false,
       true,
       {"snapshot.json"}},
      {{"deploy", "apply", "--plan", "FILE", "--confirm", "x", "--receipt", "receipt.json"},
       kJsonRefusal,
       "a deployment plan"},
      {{"deploy", "rollback", "--receipt", "FILE", "--confirm", "x"},
       kJsonRefusal,
       "a deployment receipt"},
      {{"collect", "--config", "FILE", "--output-dir", "collected", "--state", "state.json"},
       kJsonRefusal,
       "a collection configuration"},
      {{"collect", "--config", "collect.json", "--output-dir", "collected", "--state", "FILE"},
       kJsonRefusal,
       "a collection state"},
  };
}

std::string replaced(std::string text, const std::string& file) {
  for (std::size_t at = text.find("FILE"); at != std::string::npos; at = text.find("FILE"))
    text.replace(at, 4, file);
  return text;
}

class WrongKindRefusalsIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(home() / "proxy.csv", "type,indicator\nipv4,198.51.100.7\ndomain,c2.badcorp.net\n");
    write_file(home() / "empty.json", "");
    write_file(home() / "snapshot.json",
               workflow::document_text(tallyport::testing::three_indicator_snapshot()));
    write_file(home() / "token.txt", "token-of-a-feed-reader\n");
    write_file(home() / "collect.json",
               R"({"schema_version": 1, "sources": [{"id": "feed", "url": )"
               R"("https://feeds.example.net/iocs.csv", "kind": "csv", "auth_env": null}]})");
    ASSERT_EQ(tp({"scan", "proxy.csv", "-o", "review.json"}).status, 0);
    ASSERT_EQ(tp({"workflow", "init", "--id", "wf", "--name", "Daily", "--client", "acme", "-o",
                  "wf.json", "--local-publication"})
                  .status,
              0);
    ASSERT_EQ(tp({"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=proxy.csv", "-o",
                  "run.json"})
                  .status,
              3);
    ASSERT_EQ(tp({"workflow", "decide", "run.json", "--all", "--decision", "keep", "--reason",
                  "confirmed"})
                  .status,
              0);
    const ProgramRun validated = tp({"workflow", "validate", "run.json"});
    ASSERT_EQ(validated.status, 0) << validated.out;
    const std::string digest = parse_json_text(validated.out).find("candidate_digest")->as_string();
    ASSERT_EQ(
        tp({"workflow", "publish", "run.json", "--expected-digest", digest, "-o", "release.zip"})
            .status,
        0);
    const ProgramRun created = tp({"case", "create", "Incident 7"});
    ASSERT_EQ(created.status, 0);
    case_id_ = created.out.substr(0, created.out.size() - 1);
    // Owner-only, as feed pull asks of a token file.
    for (const auto& entry : fs::directory_iterator(home())) {
      if (entry.is_regular_file()) ::chmod(entry.path().c_str(), 0600);
    }
  }

  fs::path home() const { return temp_.path(); }
  ProgramRun tp(const std::vector<std::string>& args) const {
    return testing::run_tallyport(args, testing::in_home(home().native()));
  }

  tallyport::testing::ScratchDir temp_{"wrong-kind-test-"};
  std::string case_id_;
};

TEST_F(WrongKindRefusalsIntegrationTest, EachReaderSaysWhatTheFileIs) {
  for (const Reader& reader : readers()) {
    for (const WrongFile& file : kFiles) {
      if (std::find(reader.right.begin(), reader.right.end(), file.name) != reader.right.end()) {
        continue;
      }
      std::vector<std::string> args;
      for (const std::string& arg : reader.args) {
        args.push_back(arg == "CASE" ? case_id_ : replaced(arg, file.name));
      }
      std::string sentence =
          replaced(reader.refusal, file.name) + ": " + file.is + ", not " + reader.wanted;
      if (file.name == "proxy.csv" && reader.passes_reader) {
        sentence += ": " + std::string(kCsvPosition);
      }
      const std::string shown = fmt::format("{}", fmt::join(args, " "));
      const ProgramRun run = tp(args);
      if (reader.workflow) {
        EXPECT_EQ(run.status, 2) << shown;
        const base::json::Value error = parse_json_text(run.out);
        ASSERT_TRUE(error.is_object()) << shown << "\n" << run.out;
        EXPECT_EQ(error.find("message")->as_string(), sentence) << shown;
      } else {
        EXPECT_EQ(run.status, 1) << shown;
        EXPECT_EQ(run.err, "Tallyport: " + sentence + "\n") << shown;
      }
    }
  }
}

// A warning list and a token file are read as text first, so only the files that pass as text
// reach their JSON readers: a ZIP archive is refused as binary, and a raw token may be any text.
TEST_F(WrongKindRefusalsIntegrationTest, TextReadersNameTheDocumentsTheyGet) {
  const std::string not_list = "Warninglist must contain a 'list' array of strings: ";
  const std::string not_token = "Bearer token JSON must contain a string token field: ";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"scan", "proxy.csv", "--warning-list", "review.json"},
       not_list + std::string(kFiles[0].is) + ", not a warning list"},
      {{"scan", "proxy.csv", "--warning-list", "snapshot.json"},
       not_list + std::string(kFiles[3].is) + ", not a warning list"},
      {{"scan", "proxy.csv", "--warning-list", "proxy.csv"},
       "Invalid warninglist JSON: " + std::string(kFiles[4].is) +
           ", not a warning list: " + std::string(kCsvPosition)},
      {{"scan", "proxy.csv", "--warning-list", "empty.json"},
       "Invalid warninglist JSON: the file is empty, not a warning list"},
      {{"feed", "pull", "--server", "https://team.example", "--workflow", "wf", "--token-file",
        "run.json", "-o", "out.json"},
       not_token + std::string(kFiles[1].is) + ", not a token file"},
      {{"feed", "pull", "--server", "https://team.example", "--workflow", "wf", "--token-file",
        "release.zip", "-o", "out.json"},
       "Bearer token file must be UTF-8"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = tp(c.args);
    EXPECT_EQ(run.status, 1) << c.args[3];
    EXPECT_EQ(run.err, "Tallyport: " + c.err + "\n") << c.args[3];
  }
}

}  // namespace
}  // namespace tallyport::main
