#include "model/document_kind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallyport::model {
namespace {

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
      {std::string("PK\x03\x04\x14\x00", 6), DocumentKind::zip_archive},
      {std::string("PK\x05\x06", 4) + std::string(18, '\0'), DocumentKind::zip_archive},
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
       "Refused: the file is a ZIP archive, which `scan` reads as evidence and `workflow "
       "prepare --baseline` as a publication, not an applied feed snapshot"},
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

}  // namespace
}  // namespace tallyport::model
