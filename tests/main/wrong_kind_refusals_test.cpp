// Every command that reads a file, given a file of another kind: one of this program's own
// documents or archives, an export or report that nothing reads back, a ZIP archive, a
// database, an image, a CSV file or an empty file. The refusal keeps its own words, then says
// what the file is, which command reads it and what was wanted; and every command it names as
// the reader reads that very file.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "base/sqlite.h"
#include "base/zip.h"
#include "main/binary_runner.h"
#include "support/file_bytes.h"
#include "support/json_text.h"
#include "support/scratch_dir.h"
#include "support/test_http_server.h"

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
    {"export.json", "the file is a JSON export of a review, which no command reads back"},
    {"run.json",
     "the file is a workflow run, which `workflow inspect` and the other workflow commands read"},
    {"release.zip", "the file is a workflow release, which `workflow prepare --baseline` reads"},
    {"release.json", "the file is a workflow release, which `workflow prepare --baseline` reads"},
    {"publication.zip", "the file is a case publication, written by `case publish`"},
    {"snapshot.json",
     "the file is an applied feed snapshot, which `deploy plan` and `feed pull --previous` "
     "read"},
    {"priority.json", "the file is a priority report"},
    {"token.json", "the file is a token file, which `feed pull --token-file` reads"},
    {"evidence.zip", "the file is a ZIP archive, which `scan` reads as evidence"},
    {"spanned.zip", "the file is a spanned ZIP archive"},
    {"setup.exe", "the file is a self-extracting ZIP archive"},
    {"team-backup.sqlite3", "the file is a SQLite database, such as a team backup"},
    {"image.png", "the file is a PNG image"},
    {"proxy.csv", "the file is not JSON but evidence of the kind `scan` reads"},
    {"empty.json", "the file is empty"},
};
const WrongFile& file_named(std::string_view name) {
  return *std::find_if(std::begin(kFiles), std::end(kFiles),
                       [&](const WrongFile& file) { return file.name == name; });
}
// What the JSON readers say of the CSV file's first line, "type,indicator".
constexpr std::string_view kCsvPosition = "expected ident at line 1 column 2";
const std::string kAsOf = "2026-03-05T00:00:00Z";

// A command that reads a file: its arguments with "FILE" where the file goes, "OUT" where a
// new file goes, "SERVER" for the feed's origin.
struct Reader {
  std::vector<std::string> args;
  std::string refusal;             // its own words, "FILE" standing for the path
  std::string wanted;              // what it reads
  bool workflow = false;           // prints its error as a JSON object, exit status 2
  bool passes_reader = true;       // the JSON reader's position follows for a file that is no JSON
  std::vector<std::string> right;  // the files it reads as what they are
  // Its own words for some files, where they are not `refusal`.
  std::map<std::string, std::string> refusals = {};
};

// The JSON readers' refusal begins with what the file is: "The file FILE is …".
const std::string kJsonRefusal = "The file FILE";

std::vector<std::string> feed_pull(std::vector<std::string> args) {
  std::vector<std::string> pull = {
      "feed", "pull", "--server", "SERVER", "--workflow",       "wf",
      "-o",   "OUT",  "--as-of",  kAsOf,    "--ca-certificate", "ca.pem"};
  pull.insert(pull.end(), args.begin(), args.end());
  return pull;
}

std::vector<Reader> readers() {
  const std::vector<std::string> review = {"review.json"};
  const std::vector<std::string> run = {"run.json"};
  // `--baseline` reads a file named .zip as an archive.
  const std::string no_release = "Publication ZIP is missing release.json";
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
      {{"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=proxy.csv", "--baseline",
        "FILE", "-o", "out.json"},
       kJsonRefusal,
       "a workflow release",
       true,
       true,
       {"release.zip", "release.json"},
       {{"publication.zip", no_release}, {"evidence.zip", no_release}}},
      {feed_pull({"--token-file", "token.txt", "--previous", "FILE"}),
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

// How each command that a refusal names as a reader is run on the file, and the status with
// which it has read it.
struct NamedRun {
  std::vector<std::string> args;
  int status = 0;
};
const std::map<std::string, NamedRun>& named_runs() {
  static const std::map<std::string, NamedRun> runs = {
      {"`decide`",
       {{"decide", "FILE", "--all", "--decision", "keep", "--reason", "confirmed", "-o", "OUT"}}},
      {"`export`", {{"export", "FILE", "-o", "OUT"}}},
      {"`workflow inspect`", {{"workflow", "inspect", "FILE"}}},
      // A new run whose indicators wait for review ends with status 3.
      {"`workflow prepare --baseline`",
       {{"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=proxy.csv", "--baseline",
         "FILE", "-o", "OUT"},
        3}},
      {"`deploy plan`",
       {{"deploy", "plan", "--snapshot", "FILE", "--target", "splunk", "--destination",
         "lookup.csv", "-o", "OUT"}}},
      {"`feed pull --previous`", {feed_pull({"--token-file", "token.txt", "--previous", "FILE"})}},
      {"`feed pull --token-file`", {feed_pull({"--token-file", "FILE"})}},
      {"`scan`", {{"scan", "FILE", "-o", "OUT"}}},
  };
  return runs;
}

// The commands a sentence names as readers: each `…` but the one after "written by".
std::vector<std::string> named_readers(const std::string& sentence) {
  std::vector<std::string> named;
  for (std::size_t open = sentence.find('`'); open != std::string::npos;) {
    const std::size_t close = sentence.find('`', open + 1);
    if (close == std::string::npos) break;
    if (!std::string_view(sentence).substr(0, open).ends_with("written by ")) {
      named.push_back(sentence.substr(open, close - open + 1));
    }
    open = sentence.find('`', close + 1);
  }
  return named;
}

class WrongKindRefusalsIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("GET", "/api/workflows/wf/feed/json",
                  tallyport::testing::ScriptedReply(
                      200, R"({"schema_version":1,"release_id":"r1","indicators":[]})",
                      {{"ETag", "\"e1\""}}));
    write_file(home() / "ca.pem", ca_.certificate_pem());
    write_file(home() / "proxy.csv", "type,indicator\nipv4,198.51.100.7\ndomain,c2.badcorp.net\n");
    write_file(home() / "empty.json", "");
    write_file(home() / "token.txt", "token-of-a-feed-reader\n");
    write_file(home() / "token.json", R"({"token": "token-of-a-feed-reader"})");
    write_file(home() / "collect.json",
               R"({"schema_version": 1, "sources": [{"id": "feed", "url": )"
               R"("https://feeds.example.net/iocs.csv", "kind": "csv", "auth_env": null}]})");
    // Owner-only, as feed pull asks of a token file.
    for (const char* name : {"token.txt", "token.json"}) ::chmod((home() / name).c_str(), 0600);

    expect_made({"scan", "proxy.csv", "-o", "review.json"});
    expect_made({"export", "review.json", "--format", "json", "--all", "-o", "export.json"});
    expect_made({"priority", "review.json", "-o", "priority.json"});
    expect_made(feed_pull({"--token-file", "token.txt"}), "snapshot.json");
    make_run_and_release();
    make_publication();

    auto evidence = base::write_zip({{"proxy.csv", read_file(home() / "proxy.csv")}});
    ASSERT_TRUE(evidence.has_value());
    write_file(home() / "evidence.zip", *evidence);
    // The first part of a split archive begins with the spanning mark; a self-extracting one
    // is a program with the archive after it.
    write_file(home() / "spanned.zip", std::string("PK\x07\x08", 4) + *evidence);
    write_file(home() / "setup.exe", "MZ" + std::string(512, '\x90') + *evidence);
    {
      auto database = base::SqliteConnection::open((home() / "team-backup.sqlite3").native(),
                                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_TRUE(database.has_value());
      ASSERT_TRUE(database
                      ->execute("CREATE TABLE users(id TEXT PRIMARY KEY, name TEXT);"
                                "INSERT INTO users VALUES('u1', 'Alice');")
                      .has_value());
    }
    // A 1x1 grey PNG image.
    write_file(home() / "image.png",
               std::string("\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52"
                           "\x00\x00\x00\x01\x00\x00\x00\x01\x08\x00\x00\x00\x00\x3A\x7E\x9B"
                           "\x55\x00\x00\x00\x0A\x49\x44\x41\x54\x78\x9C\x63\x68\x00\x00\x00"
                           "\x82\x00\x81\x77\xCD\x72\xB6\x00\x00\x00\x00\x49\x45\x4E\x44\xAE"
                           "\x42\x60\x82",
                           67));
  }

  void make_run_and_release() {
    expect_made({"workflow", "init", "--id", "wf", "--name", "Daily", "--client", "acme", "-o",
                 "wf.json", "--local-publication"});
    ASSERT_EQ(tp({"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=proxy.csv", "-o",
                  "run.json"})
                  .status,
              3);
    expect_made(
        {"workflow", "decide", "run.json", "--all", "--decision", "keep", "--reason", "confirmed"});
    const ProgramRun validated = tp({"workflow", "validate", "run.json"});
    ASSERT_EQ(validated.status, 0) << validated.out;
    const std::string digest = parse_json_text(validated.out).find("candidate_digest")->as_string();
    expect_made(
        {"workflow", "publish", "run.json", "--expected-digest", digest, "-o", "release.zip"});
    // The release inside it, as a file of its own.
    const std::string archive = read_file(home() / "release.zip");
    auto zip = base::ZipReader::open(archive);
    ASSERT_TRUE(zip.has_value());
    for (const base::ZipEntry& entry : zip->entries()) {
      if (entry.name != "release.json") continue;
      auto release = zip->read(entry, entry.uncompressed_size + 1);
      ASSERT_TRUE(release.has_value());
      write_file(home() / "release.json", *release);
    }
    ASSERT_TRUE(fs::exists(home() / "release.json"));
  }

  void make_publication() {
    const ProgramRun created = tp({"case", "create", "Incident 7"});
    ASSERT_EQ(created.status, 0);
    case_id_ = created.out.substr(0, created.out.size() - 1);
    expect_made({"decide", "review.json", "--all", "--decision", "keep", "--reason", "confirmed",
                 "-o", "kept.json"});
    expect_made({"case", "save-review", case_id_, "kept.json"});
    expect_made({"case", "publish", case_id_, "-o", "publication.zip"});
  }

  // Runs a command that makes a fixture, "OUT" standing for `output`.
  void expect_made(const std::vector<std::string>& args, const std::string& output = "") {
    const ProgramRun run = tp(filled(args, "", output));
    EXPECT_EQ(run.status, 0) << fmt::format("{}", fmt::join(args, " ")) << "\n" << run.err;
  }

  // `args` with the file, a new output, the case and the feed's origin in their places.
  std::vector<std::string> filled(const std::vector<std::string>& args, const std::string& file,
                                  const std::string& output) const {
    std::vector<std::string> out;
    for (const std::string& arg : args) {
      if (arg == "CASE") {
        out.push_back(case_id_);
      } else if (arg == "OUT") {
        out.push_back(output);
      } else if (arg == "SERVER") {
        out.push_back(server_.origin());
      } else {
        out.push_back(replaced(arg, file));
      }
    }
    return out;
  }

  static std::string replaced(std::string text, const std::string& file) {
    for (std::size_t at = text.find("FILE"); at != std::string::npos; at = text.find("FILE"))
      text.replace(at, 4, file);
    return text;
  }

  // Runs `reader` on `file` and checks its refusal: its own words, what the file is, what
  // was wanted.
  void expect_refused(const Reader& reader, const WrongFile& file) const {
    const std::vector<std::string> args = filled(reader.args, file.name, "out.json");
    const auto own = reader.refusals.find(file.name);
    const std::string refusal =
        replaced(own == reader.refusals.end() ? reader.refusal : own->second, file.name);
    std::string sentence = refusal.starts_with("The file ")
                               ? refusal + file.is.substr(std::string_view("the file").size()) +
                                     ", not " + reader.wanted
                               : refusal + ": " + file.is + ", not " + reader.wanted;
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

  fs::path home() const { return temp_.path(); }
  ProgramRun tp(const std::vector<std::string>& args) const {
    return testing::run_tallyport(args, testing::in_home(home().native()));
  }

  tallyport::testing::ScratchDir temp_{"wrong-kind-test-"};
  tallyport::testing::TestCertificateAuthority ca_;
  tallyport::testing::TestHttpServer server_{ca_};
  std::string case_id_;
};

TEST_F(WrongKindRefusalsIntegrationTest, EachReaderSaysWhatTheFileIs) {
  for (const Reader& reader : readers()) {
    for (const WrongFile& file : kFiles) {
      if (std::find(reader.right.begin(), reader.right.end(), file.name) != reader.right.end()) {
        continue;
      }
      expect_refused(reader, file);
    }
  }
}

// An archive cut short after its signature, or inside its first header, is still named as an
// archive, never as an empty file.
TEST_F(WrongKindRefusalsIntegrationTest, AZipArchiveCutShortIsNamedAsOne) {
  const std::string archive = read_file(home() / "evidence.zip");
  ASSERT_GT(archive.size(), 40u);
  for (const std::size_t cut : {4, 12, 29, 30, 40}) {
    const WrongFile file{fmt::format("cut-{}.zip", cut), file_named("evidence.zip").is};
    write_file(home() / file.name, archive.substr(0, cut));
    for (const Reader& reader : readers()) expect_refused(reader, file);
  }
}

// A refusal that sends the user to a command is true for that file: the command reads it.
TEST_F(WrongKindRefusalsIntegrationTest, EveryCommandNamedAsTheReaderReadsTheFile) {
  std::set<std::string> run_somewhere;
  int made = 0;
  for (const WrongFile& file : kFiles) {
    for (const std::string& command : named_readers(file.is)) {
      const auto named = named_runs().find(command);
      ASSERT_NE(named, named_runs().end()) << "no run of " << command << " for " << file.name;
      const std::vector<std::string> args =
          filled(named->second.args, file.name, fmt::format("read-{}.out", ++made));
      const ProgramRun run = tp(args);
      EXPECT_EQ(run.status, named->second.status) << fmt::format("{}", fmt::join(args, " ")) << "\n"
                                                  << run.out << run.err;
      run_somewhere.insert(command);
    }
  }
  // The export is named as such and sends the user nowhere.
  EXPECT_EQ(named_readers(file_named("export.json").is), std::vector<std::string>());
  // Every run above is one that a sentence asked for.
  for (const auto& [command, run] : named_runs()) {
    EXPECT_TRUE(run_somewhere.contains(command)) << command;
  }
}

// A warning list and a token file are read as text first: a file that is not text is refused
// as such, named where it is of a kind known, and a raw token may be any text.
TEST_F(WrongKindRefusalsIntegrationTest, TextReadersNameTheDocumentsTheyGet) {
  // A JSON text of another kind begins with what it is, as the JSON readers' refusals do.
  const auto not_list = [](std::string_view name) {
    return fmt::format("The file {}{}, not a warning list", name,
                       file_named(name).is.substr(std::string_view("the file").size()));
  };
  const auto not_text = [](std::string_view name) {
    return fmt::format("Warning list {} is not a JSON text: ", name);
  };
  const std::string not_token = "Bearer token JSON must contain a string token field: ";
  const auto is = [](std::string_view name) { return file_named(name).is; };
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"scan", "proxy.csv", "--warning-list", "review.json"}, not_list("review.json")},
      {{"scan", "proxy.csv", "--warning-list", "snapshot.json"}, not_list("snapshot.json")},
      {{"scan", "proxy.csv", "--warning-list", "export.json"}, not_list("export.json")},
      {{"scan", "proxy.csv", "--warning-list", "priority.json"}, not_list("priority.json")},
      {{"scan", "proxy.csv", "--warning-list", "run.json"}, not_list("run.json")},
      {{"scan", "proxy.csv", "--warning-list", "token.json"}, not_list("token.json")},
      {{"scan", "proxy.csv", "--warning-list", "proxy.csv"},
       not_list("proxy.csv") + ": " + std::string(kCsvPosition)},
      {{"scan", "proxy.csv", "--warning-list", "empty.json"}, not_list("empty.json")},
      {{"scan", "proxy.csv", "--warning-list", "evidence.zip"},
       not_text("evidence.zip") + is("evidence.zip") + ", not a warning list"},
      {{"scan", "proxy.csv", "--warning-list", "publication.zip"},
       not_text("publication.zip") + is("publication.zip") + ", not a warning list"},
      {{"scan", "proxy.csv", "--warning-list", "team-backup.sqlite3"},
       not_text("team-backup.sqlite3") + is("team-backup.sqlite3") + ", not a warning list"},
      {{"scan", "proxy.csv", "--warning-list", "image.png"},
       not_text("image.png") + is("image.png") + ", not a warning list"},
      {{"scan", "proxy.csv", "--warning-list", "spanned.zip"},
       not_text("spanned.zip") + is("spanned.zip") + ", not a warning list"},
      // Bytes of no kind known are not called evidence: `scan` refuses them too.
      {{"scan", "proxy.csv", "--warning-list", "blob.bin"},
       not_text("blob.bin") + "invalid utf-8 sequence at byte 2"},
      {feed_pull({"--token-file", "run.json"}), not_token + is("run.json") + ", not a token file"},
      {feed_pull({"--token-file", "release.zip"}), "Bearer token file must be UTF-8"},
  };
  write_file(home() / "blob.bin", std::string("\x01\x02\xff\xfe", 4));
  for (const auto& c : cases) {
    const std::vector<std::string> args = filled(c.args, "", "out.json");
    const ProgramRun run = tp(args);
    const std::string shown = fmt::format("{}", fmt::join(args, " "));
    EXPECT_EQ(run.status, 1) << shown;
    EXPECT_EQ(run.err, "Tallyport: " + c.err + "\n") << shown;
  }
}

// A release of thousands of indicators holds a first member larger than the head a refusal
// reads, so that its second member lies beyond it; it is still named as a release.
TEST_F(WrongKindRefusalsIntegrationTest, ALargeReleaseIsNamedAsOne) {
  std::string feed = "type,indicator\n";
  for (int i = 0; i < 3000; ++i) {
    feed += fmt::format("ipv4,198.{}.{}.{}\n", 18 + i / 65536, i / 256 % 256, i % 256);
  }
  write_file(home() / "big.csv", feed);
  ASSERT_EQ(tp({"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=big.csv", "-o",
                "big-run.json"})
                .status,
            3);
  expect_made({"workflow", "decide", "big-run.json", "--all", "--decision", "keep", "--reason",
               "confirmed"});
  const ProgramRun validated = tp({"workflow", "validate", "big-run.json"});
  ASSERT_EQ(validated.status, 0) << validated.out;
  const std::string digest = parse_json_text(validated.out).find("candidate_digest")->as_string();
  expect_made({"workflow", "publish", "big-run.json", "--expected-digest", digest, "-o",
               "big-release.zip"});
  const std::string archive = read_file(home() / "big-release.zip");
  ASSERT_EQ(base::leading_zip_member_names(std::string_view(archive).substr(0, 64 * 1024), 2),
            std::vector<std::string_view>{"delta.json"});

  const std::string is = file_named("release.zip").is;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"decide", "big-release.zip", "--all", "--decision", "keep"},
       "The file big-release.zip" + is.substr(std::string_view("the file").size()) +
           ", not a review"},
      {{"scan", "proxy.csv", "--warning-list", "big-release.zip"},
       "Warning list big-release.zip is not a JSON text: " + is + ", not a warning list"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = tp(c.args);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_EQ(run.err, "Tallyport: " + c.err + "\n") << c.args[0];
  }
  // And the command it names reads it.
  EXPECT_EQ(tp({"workflow", "prepare", "--workflow", "wf.json", "--input", "feed=big.csv",
                "--baseline", "big-release.zip", "-o", "next-run.json"})
                .status,
            3);
}

}  // namespace
}  // namespace tallyport::main
