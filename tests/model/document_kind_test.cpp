#include "model/document_kind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/zip.h"

namespace tallyport::model {
namespace {

// A ZIP archive of the members named, as this program writes one.
std::string zip_of(const std::vector<std::string>& names) {
  std::vector<base::ZipMember> members;
  for (const std::string& name : names)
    members.push_back({name, "type,indicator\nipv4,198.51.100.7\n"});
  auto zip = base::write_zip(std::move(members));
  return zip ? *zip : std::string();
}

TEST(DocumentKindTest, TellsEachDocumentByItsFirstBytes) {
  const std::string long_review = R"({"schema_version": 1, "id": ")" + std::string(100000, 'a');
  const struct {
    std::string head;
    std::optional<DocumentKind> kind;
  } cases[] = {
      {R"({"schema_version": 1, "engine_version": "x", "id": "r"})", DocumentKind::review},
      // Members before the telling one are skipped whatever they hold.
      {R"( {"schema_version": 1, "id": "u", "workflow": {"policy": {}}, "as_of": "t"})",
       DocumentKind::workflow_run},
      {R"({"id": "w", "sources": [], "policy": {}})", DocumentKind::workflow_config},
      {R"({"id": "release-1", "workflow_id": "w", "client_id": "c"})", DocumentKind::release},
      {R"({"schema_version": 1, "identity": "i"})", DocumentKind::feed_snapshot},
      {R"({"target": "splunk", "destination": "/x", "snapshot_sha256": "0"})",
       DocumentKind::deployment_plan},
      {R"({"schema_version": 1, "plan_digest": "0"})", DocumentKind::deployment_receipt},
      {R"({"id": "default", "name": "Default", "allowed_types": []})", DocumentKind::profile},
      {R"({"review_id": "r", "review_sha256": "0"})", DocumentKind::reputation_report},
      {R"({"high_threshold": 9, "distinct_source_weight": 2})", DocumentKind::priority_rules},
      {"\xEF\xBB\xBF{\"engine_version\": 1}", DocumentKind::review},
      // A file cut off before its telling key, an unknown object, an array or a broken object
      // is no kind this program knows.
      {long_review + R"(", "engine_version": 1})", std::nullopt},
      {R"({"name": "Partner hosts", "type": "hostname", "list": []})", DocumentKind::warning_list},
      {R"({"name": "Partner hosts", "entries": []})", std::nullopt},
      {R"([{"engine_version": 1}])", std::nullopt},
      {R"({"id" 1, "engine_version": 2})", std::nullopt},
      {R"({"defanged": true, "engine_version": "0.5.3", "indicators": []})",
       DocumentKind::json_export},
      {R"({"review_id": "r", "interpretation": "x", "rules": {"repeat_cap": 4},)"
       R"( "total_indicators": 0, "entries": []})",
       DocumentKind::priority_report},
      // Any object with a token reads as a token file, a saved sign-in among them.
      {R"({"origin": "https://team.example", "schema_version": 1, "token": "t"})",
       DocumentKind::token_file},
      // A collection's documents have no key of their own.
      {R"({"schema_version": 1, "entries": []})", std::nullopt},
      {R"({"schema_version": 1, "sources": []})", std::nullopt},
      // No key is told by an empty name.
      {R"({"": 1, "id": "x"})", std::nullopt},
      {std::string("PK\x03\x04\x14\x00", 6), DocumentKind::zip_archive},
      {std::string("PK\x05\x06", 4) + std::string(18, '\0'), DocumentKind::zip_archive},
      // This program's archives are told by their first two members' names, the second one
      // found past the first member's data; one member alone, or another second one, is not.
      {zip_of({"README.txt", "excluded-and-pending.csv", "indicators.csv"}),
       DocumentKind::case_publication},
      {zip_of({"delta.json", "indicators.csv", "release.json"}), DocumentKind::release},
      {zip_of({"README.txt"}), DocumentKind::zip_archive},
      {zip_of({"README.txt", "notes.csv"}), DocumentKind::zip_archive},
      {zip_of({"delta.json"}).substr(0, 40), DocumentKind::zip_archive},
      {std::string("PK\x07\x08", 4) + zip_of({"a.csv"}), DocumentKind::spanned_zip},
      {"PK00" + zip_of({"a.csv"}), DocumentKind::spanned_zip},
      {"MZ" + std::string(200, '\x90') + zip_of({"a.csv"}), DocumentKind::self_extracting_zip},
      {"\x7F"
       "ELF" +
           std::string(200, '\0') + zip_of({"a.csv"}),
       DocumentKind::self_extracting_zip},
      // A program with no archive in its first bytes is some other binary.
      {"MZ" + std::string(200, '\x90'), DocumentKind::not_json},
      {std::string("SQLite format 3\0\x10\x00", 18), DocumentKind::sqlite_database},
      {std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), DocumentKind::png_image},
      {"", DocumentKind::empty},
      {" \r\n\t", DocumentKind::empty},
      {"type,indicator\nipv4,198.51.100.7\n", DocumentKind::not_json},
      {"%PDF-1.7", DocumentKind::not_json},
      {"\"a string\"", DocumentKind::not_json},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recognise_document(c.head), c.kind) << c.head.substr(0, 80);
  }
}

TEST(DocumentKindTest, RefusalSaysWhatTheFileIsAndWhatReadsIt) {
  const base::Error reader("unknown field `engine_version` at line 3 column 18");
  const std::string review = R"({"schema_version": 1, "engine_version": "x"})";
  const struct {
    std::string head;
    DocumentKind expected;
    std::optional<base::Error> cause;
    std::string shown;
  } cases[] = {
      {review, DocumentKind::workflow_run, reader,
       "Refused: the file is a review, which `decide`, `export` and the other review commands "
       "read, not a workflow run"},
      {R"({"identity": "i"})", DocumentKind::review, reader,
       "Refused: the file is an applied feed snapshot, which `deploy plan` and `feed pull "
       "--previous` read, not a review"},
      {std::string("PK\x03\x04", 4), DocumentKind::feed_snapshot, std::nullopt,
       "Refused: the file is a ZIP archive, which `scan` reads as evidence, not an applied feed "
       "snapshot"},
      {zip_of({"README.txt", "excluded-and-pending.csv"}), DocumentKind::release,
       base::Error("no member named release.json"),
       "Refused: the file is a case publication, written by `case publish`, not a workflow "
       "release"},
      {R"({"defanged": false})", DocumentKind::review, reader,
       "Refused: the file is a JSON export of a review, which no command reads back, not a "
       "review"},
      {std::string("SQLite format 3\0", 16), DocumentKind::warning_list,
       base::Error("invalid utf-8 sequence at byte 20"),
       "Refused: the file is a SQLite database, such as a team backup, not a warning list"},
      // Where the file is no JSON at all, the reader's position follows, when it is given.
      {"type,indicator\n", DocumentKind::review, base::Error("expected ident at line 1 column 2"),
       "Refused: the file is not JSON but evidence of the kind `scan` reads, not a review: "
       "expected ident at line 1 column 2"},
      {"type,indicator\n", DocumentKind::feed_snapshot, std::nullopt,
       "Refused: the file is not JSON but evidence of the kind `scan` reads, not an applied "
       "feed snapshot"},
      {"", DocumentKind::profile, base::Error("EOF while parsing a value at line 1 column 0"),
       "Refused: the file is empty, not a profile"},
      // A file of the kind read, or of no kind known, keeps the reader's words alone.
      {review, DocumentKind::review, reader,
       "Refused: unknown field `engine_version` at line 3 column 18"},
      {R"({"entries": []})", DocumentKind::review, reader,
       "Refused: unknown field `engine_version` at line 3 column 18"},
      {review, DocumentKind::review, std::nullopt, "Refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refuse_document("Refused", c.head, c.expected, c.cause).to_string(), c.shown)
        << c.head;
  }
}

// A JSON reader's refusal begins with what the file is; a file of the kind read, or of no kind
// known, gets none, and its reader's words stand.
TEST(DocumentKindTest, WrongKindErrorBeginsWithWhatTheFileIs) {
  const base::Error reader("expected ident at line 1 column 2");
  const struct {
    std::string head;
    DocumentKind expected;
    std::optional<std::string> shown;
  } cases[] = {
      {R"({"schema_version": 1, "engine_version": "x"})", DocumentKind::profile,
       "The file x.json is a review, which `decide`, `export` and the other review commands "
       "read, not a profile"},
      {zip_of({"delta.json", "indicators.csv"}), DocumentKind::review,
       "The file x.json is a workflow release, which `workflow prepare --baseline` reads, not a "
       "review"},
      {"type,indicator\n", DocumentKind::review,
       "The file x.json is not JSON but evidence of the kind `scan` reads, not a review: "
       "expected ident at line 1 column 2"},
      {"", DocumentKind::review, "The file x.json is empty, not a review"},
      {R"({"schema_version": 1, "engine_version": "x"})", DocumentKind::review, std::nullopt},
      {R"({"entries": []})", DocumentKind::review, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto refusal = wrong_kind_error("The file x.json", c.head, c.expected, reader);
    EXPECT_EQ(refusal ? std::optional<std::string>(refusal->to_string()) : std::nullopt, c.shown)
        << c.head.substr(0, 40);
  }
}

// A release of many indicators puts its second member beyond the head a refusal reads; told
// from the whole archive, or from its members' headers alone, it is still a release.
TEST(DocumentKindTest, AnArchiveIsToldByMembersBeyondTheHead) {
  std::string large;
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < 2 * kDocumentHeadBytes; ++i) {
    state = state * 1664525u + 1013904223u;
    large.push_back(static_cast<char>(state >> 24));
  }
  auto zip = base::write_zip({{"delta.json", large}, {"indicators.csv", "type,indicator\n"}});
  ASSERT_TRUE(zip.has_value());
  EXPECT_EQ(recognise_document(zip->substr(0, kDocumentHeadBytes)), DocumentKind::zip_archive);
  EXPECT_EQ(recognise_document(*zip), DocumentKind::release);
  const std::string headers = base::leading_zip_headers(
      [&](std::uint64_t offset, std::size_t length) {
        return offset < zip->size() ? zip->substr(offset, length) : std::string();
      },
      kDocumentHeadMembers);
  EXPECT_LT(headers.size(), 200u);
  EXPECT_EQ(recognise_document(headers), DocumentKind::release);
}

}  // namespace
}  // namespace tallyport::model
