#include "model/document_kind.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/json/reader.h"
#include "base/zip.h"

namespace tallyport::model {
namespace {

struct KindText {
  std::string_view noun;  // "a review"
  // The commands that read it, as `readers_of` gives them.
  std::span<const CommandName> readers = {};
  std::string_view others = {};   // read by these besides: "the other review commands"
  std::string_view reading = {};  // how the readers take it: "as evidence"
  std::optional<CommandName> writer = std::nullopt;
  // Said of a kind that nothing reads back, in place of its readers.
  std::string_view unread = {};
};

constexpr CommandName kReviewReaders[] = {{{"decide"}, {}}, {{"export"}, {}}};
constexpr CommandName kRunReaders[] = {{{"workflow", "inspect"}, {}}};
constexpr CommandName kConfigReaders[] = {{{"workflow", "prepare"}, "--workflow"}};
constexpr CommandName kReleaseReaders[] = {{{"workflow", "prepare"}, "--baseline"}};
constexpr CommandName kSnapshotReaders[] = {{{"deploy", "plan"}, {}},
                                            {{"feed", "pull"}, "--previous"}};
constexpr CommandName kPlanReaders[] = {{{"deploy", "apply"}, {}}};
constexpr CommandName kReceiptReaders[] = {{{"deploy", "rollback"}, {}}};
constexpr CommandName kProfileReaders[] = {{{"profile", "save"}, {}}};
constexpr CommandName kReputationReaders[] = {{{"brief"}, "--reputation"}};
constexpr CommandName kRulesReaders[] = {{{"priority"}, "--rules"}};
constexpr CommandName kCollectionReaders[] = {{{"collect"}, "--config"}};
constexpr CommandName kStateReaders[] = {{{"collect"}, "--state"}};
constexpr CommandName kTokenReaders[] = {{{"feed", "pull"}, "--token-file"}};
constexpr CommandName kWarningListReaders[] = {{{"scan"}, "--warning-list"}};
constexpr CommandName kEvidenceReaders[] = {{{"scan"}, {}}};

constexpr KindText text_of(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::review:
      return {"a review", kReviewReaders, "the other review commands"};
    case DocumentKind::json_export:
      return {.noun = "a JSON export of a review", .unread = "which no command reads back"};
    case DocumentKind::workflow_run:
      return {"a workflow run", kRunReaders, "the other workflow commands"};
    case DocumentKind::workflow_config:
      return {"a workflow configuration", kConfigReaders};
    case DocumentKind::release:
      return {"a workflow release", kReleaseReaders};
    case DocumentKind::case_publication:
      return {.noun = "a case publication", .writer = CommandName{{"case", "publish"}, {}}};
    case DocumentKind::feed_snapshot:
      return {"an applied feed snapshot", kSnapshotReaders};
    case DocumentKind::deployment_plan:
      return {"a deployment plan", kPlanReaders};
    case DocumentKind::deployment_receipt:
      return {"a deployment receipt", kReceiptReaders};
    case DocumentKind::profile:
      return {"a profile", kProfileReaders};
    case DocumentKind::reputation_report:
      return {"a reputation report", kReputationReaders};
    case DocumentKind::priority_rules:
      return {"priority rules", kRulesReaders};
    case DocumentKind::priority_report:
      return {"a priority report"};
    case DocumentKind::collection_config:
      return {"a collection configuration", kCollectionReaders};
    case DocumentKind::collection_state:
      return {"a collection state", kStateReaders};
    case DocumentKind::token_file:
      return {"a token file", kTokenReaders};
    case DocumentKind::warning_list:
      return {"a warning list", kWarningListReaders};
    case DocumentKind::zip_archive:
      return {"a ZIP archive", kEvidenceReaders, {}, "as evidence"};
    case DocumentKind::spanned_zip:
      return {"a spanned ZIP archive"};
    case DocumentKind::self_extracting_zip:
      return {"a self-extracting ZIP archive"};
    case DocumentKind::sqlite_database:
      return {"a SQLite database, such as a team backup"};
    case DocumentKind::png_image:
      return {"a PNG image"};
    case DocumentKind::empty:
      return {"empty"};
    case DocumentKind::not_json:
      return {"not JSON", kEvidenceReaders};
  }
  return {""};
}

// Top-level keys that one kind of document alone has, each among its first members as this
// program writes it (a run's review and a release's indicators can be long). A collection
// configuration and a collection state have none: their members are a review's or a workflow
// configuration's ("schema_version", "sources") and a priority report's ("entries"), so they
// are never told and their readers refuse another document with the JSON reader's words.
constexpr std::pair<std::string_view, DocumentKind> kTellingKeys[] = {
    {"engine_version", DocumentKind::review},
    {"profile_hash", DocumentKind::review},
    // An export's members are in byte order, its first before the review's engine_version.
    {"defanged", DocumentKind::json_export},
    {"workflow", DocumentKind::workflow_run},
    {"as_of", DocumentKind::workflow_run},
    {"prior_decisions", DocumentKind::workflow_run},
    {"policy", DocumentKind::workflow_config},
    {"client_id", DocumentKind::release},
    {"identity", DocumentKind::feed_snapshot},
    {"published_indicators", DocumentKind::feed_snapshot},
    {"snapshot_sha256", DocumentKind::deployment_plan},
    {"new_content", DocumentKind::deployment_plan},
    {"plan_digest", DocumentKind::deployment_receipt},
    {"deployed_sha256", DocumentKind::deployment_receipt},
    {"allowed_types", DocumentKind::profile},
    {"review_sha256", DocumentKind::reputation_report},
    {"repeated_observation_weight", DocumentKind::priority_rules},
    {"distinct_source_weight", DocumentKind::priority_rules},
    {"total_indicators", DocumentKind::priority_report},
    // Any object with a token reads as a token file, a saved sign-in or credential among them.
    {"token", DocumentKind::token_file},
    {"list", DocumentKind::warning_list},
};

// The first members of the archives this program writes, in the order their writers put them:
// a case publication's bundle and a workflow release.
constexpr std::string_view kPublicationMembers[] = {"README.txt", "excluded-and-pending.csv"};
constexpr std::string_view kReleaseMembers[] = {"delta.json", "indicators.csv"};
static_assert(std::size(kPublicationMembers) == kDocumentHeadMembers &&
              std::size(kReleaseMembers) == kDocumentHeadMembers);

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first telling key among the members of the object that `text` begins with; none where
// the object ends, or the text is cut off or malformed, before one.
std::optional<DocumentKind> kind_of_object(std::string_view text) {
  base::json::JsonReader reader(text);
  std::optional<DocumentKind> found;
  (void)reader.read_object([&](const std::string& key) -> base::json::JsonStatus {
    for (const auto& [telling, kind] : kTellingKeys) {
      if (key == telling) {
        found = kind;
        // Ends the walk: nothing after the key matters.
        return reader.error_here("found");
      }
    }
    return reader.skip_value();
  });
  return found;
}

// A ZIP archive that begins with the members a publication of this program begins with.
DocumentKind kind_of_archive(std::string_view head) {
  const std::vector<std::string_view> names =
      base::leading_zip_member_names(head, kDocumentHeadMembers);
  const auto begins_with = [&](std::span<const std::string_view> members) {
    return std::equal(names.begin(), names.end(), members.begin(), members.end());
  };
  if (begins_with(kPublicationMembers)) return DocumentKind::case_publication;
  if (begins_with(kReleaseMembers)) return DocumentKind::release;
  return DocumentKind::zip_archive;
}

// A program, whose bytes may be followed by a ZIP archive that it unpacks.
bool is_program(std::string_view head) {
  return head.starts_with("MZ") || head.starts_with(
                                       "\x7F"
                                       "ELF");
}

// "`decide`, `export` and the other review commands read", "`scan` reads as evidence".
std::string named_readers(const KindText& is) {
  std::string names;
  const std::size_t count = is.readers.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) names += i + 1 == count && is.others.empty() ? " and " : ", ";
    names += is.readers[i].text();
  }
  if (!is.others.empty()) names += fmt::format(" and {}", is.others);
  names += count == 1 && is.others.empty() ? " reads" : " read";
  if (!is.reading.empty()) names += fmt::format(" {}", is.reading);
  return names;
}

// "a review, which `decide`, … read", "a case publication, written by `case publish`".
std::string described(const KindText& is) {
  std::string text(is.noun);
  if (is.writer) text += fmt::format(", written by {}", is.writer->text());
  if (!is.unread.empty()) {
    text += fmt::format(", {}", is.unread);
  } else if (!is.readers.empty()) {
    text += fmt::format(", which {}", named_readers(is));
  }
  return text;
}

}  // namespace

std::string CommandName::text() const {
  std::string shown(words[0]);
  if (!words[1].empty()) shown += fmt::format(" {}", words[1]);
  if (!option.empty()) shown += fmt::format(" {}", option);
  return fmt::format("`{}`", shown);
}

std::span<const CommandName> readers_of(DocumentKind kind) { return text_of(kind).readers; }

std::optional<CommandName> writer_of(DocumentKind kind) { return text_of(kind).writer; }

std::optional<DocumentKind> recognise_document(std::string_view head) {
  // An archive's members are walked through all the bytes there are.
  if (head.starts_with(std::string_view("PK\x03\x04", 4))) return kind_of_archive(head);
  head = head.substr(0, kDocumentHeadBytes);
  if (head.starts_with(std::string_view("PK\x05\x06", 4))) return DocumentKind::zip_archive;
  // The mark of a split archive's first part, or of one written to be split.
  if (head.starts_with(std::string_view("PK\x07\x08", 4)) || head.starts_with("PK00")) {
    return DocumentKind::spanned_zip;
  }
  if (head.starts_with(std::string_view("SQLite format 3\0", 16))) {
    return DocumentKind::sqlite_database;
  }
  if (head.starts_with("\x89PNG\r\n\x1A\n")) return DocumentKind::png_image;
  if (is_program(head) && head.find(std::string_view("PK\x03\x04", 4)) != std::string_view::npos) {
    return DocumentKind::self_extracting_zip;
  }
  // A byte-order mark before the JSON is the reader's complaint to make, not a sign of text.
  std::string_view json = head;
  if (json.starts_with("\xEF\xBB\xBF")) json.remove_prefix(3);
  std::size_t first = 0;
  while (first < json.size() && is_json_space(json[first])) ++first;
  if (first == json.size()) {
    // Only white space: the whole file, unless there is more of it than was looked at.
    if (head.size() < kDocumentHeadBytes) return DocumentKind::empty;
    return std::nullopt;
  }
  if (json[first] == '[') return std::nullopt;
  if (json[first] != '{') return DocumentKind::not_json;
  return kind_of_object(json.substr(first));
}

namespace {

// "is a review, which … read, not a profile", said of a file of the kind `found`.
std::string what_it_is(DocumentKind found, DocumentKind expected) {
  const KindText is = text_of(found);
  const std::string_view instead = text_of(expected).noun;
  if (found == DocumentKind::empty) return fmt::format("is empty, not {}", instead);
  if (found == DocumentKind::not_json) {
    return fmt::format("is not JSON but evidence of the kind {}, not {}", named_readers(is),
                       instead);
  }
  return fmt::format("is {}, not {}", described(is), instead);
}

}  // namespace

base::Error refuse_document(std::string message, std::string_view head, DocumentKind expected,
                            const std::optional<base::Error>& cause) {
  base::Error refusal(std::move(message));
  const std::optional<DocumentKind> found = recognise_document(head);
  if (!found || *found == expected) {
    if (cause) refusal.caused_by(*cause);
    return refusal;
  }
  refusal.caused_by("the file " + what_it_is(*found, expected));
  if (*found == DocumentKind::not_json && cause) refusal.caused_by(*cause);
  return refusal;
}

std::optional<base::Error> wrong_kind_error(std::string_view subject, std::string_view head,
                                            DocumentKind expected,
                                            const std::optional<base::Error>& cause) {
  const std::optional<DocumentKind> found = recognise_document(head);
  if (!found || *found == expected) return std::nullopt;
  base::Error refusal(fmt::format("{} {}", subject, what_it_is(*found, expected)));
  if (*found == DocumentKind::not_json && cause) refusal.caused_by(*cause);
  return refusal;
}

}  // namespace tallyport::model
