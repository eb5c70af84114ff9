#include "model/document_kind.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

#include "base/json/reader.h"

namespace tallyport::model {
namespace {

struct KindText {
  std::string_view noun;     // "a review"
  std::string_view readers;  // who reads it, with the verb: "`deploy apply` reads"
};

constexpr KindText text_of(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::review:
      return {"a review", "`decide`, `export` and the other review commands read"};
    case DocumentKind::workflow_run:
      return {"a workflow run", "`workflow inspect` and the other workflow commands read"};
    case DocumentKind::workflow_config:
      return {"a workflow configuration", "`workflow prepare --workflow` reads"};
    case DocumentKind::release:
      return {"a release", "`workflow prepare --baseline` reads"};
    case DocumentKind::feed_snapshot:
      return {"an applied feed snapshot", "`deploy plan` and `feed pull --previous` read"};
    case DocumentKind::deployment_plan:
      return {"a deployment plan", "`deploy apply` reads"};
    case DocumentKind::deployment_receipt:
      return {"a deployment receipt", "`deploy rollback` reads"};
    case DocumentKind::profile:
      return {"a profile", "`profile save` reads"};
    case DocumentKind::reputation_report:
      return {"a reputation report", "`brief --reputation` reads"};
    case DocumentKind::priority_rules:
      return {"priority rules", "`priority --rules` reads"};
    case DocumentKind::collection_config:
      return {"a collection configuration", "`collect --config` reads"};
    case DocumentKind::collection_state:
      return {"a collection state", "`collect --state` reads"};
    case DocumentKind::token_file:
      return {"a token file", "`feed pull --token-file` reads"};
    case DocumentKind::warning_list:
      return {"a warning list", "`scan --warning-list` reads"};
    case DocumentKind::zip_archive:
      return {"a ZIP archive",
              "`scan` reads as evidence and `workflow prepare --baseline` as a publication"};
    case DocumentKind::empty:
      return {"empty", ""};
    case DocumentKind::not_json:
      return {"not JSON", "`scan` reads"};
  }
  return {"", ""};
}

// Top-level keys that one kind of document alone has, each among its first members as this
// program writes it (a run's review and a release's indicators can be long).
constexpr std::array<std::pair<std::string_view, DocumentKind>, 18> kTellingKeys{{
    {"engine_version", DocumentKind::review},
    {"profile_hash", DocumentKind::review},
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
    {"list", DocumentKind::warning_list},
}};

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

}  // namespace

std::optional<DocumentKind> recognise_document(std::string_view head) {
  head = head.substr(0, kDocumentHeadBytes);
  if (head.starts_with(std::string_view("PK\x03\x04", 4)) ||
      head.starts_with(std::string_view("PK\x05\x06", 4))) {
    return DocumentKind::zip_archive;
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

base::Error refuse_document(std::string message, std::string_view head, DocumentKind expected,
                            const std::optional<base::Error>& cause) {
  base::Error refusal(std::move(message));
  const std::optional<DocumentKind> found = recognise_document(head);
  if (!found || *found == expected) {
    if (cause) refusal.caused_by(*cause);
    return refusal;
  }
  const KindText is = text_of(*found);
  const std::string_view instead = text_of(expected).noun;
  if (*found == DocumentKind::empty) {
    refusal.caused_by(fmt::format("the file is empty, not {}", instead));
  } else if (*found == DocumentKind::not_json) {
    refusal.caused_by(fmt::format("the file is not JSON but evidence of the kind {}, not {}",
                                  is.readers, instead));
    if (cause) refusal.caused_by(*cause);
  } else {
    refusal.caused_by(
        fmt::format("the file is {}, which {}, not {}", is.noun, is.readers, instead));
  }
  return refusal;
}

}  // namespace tallyport::model
