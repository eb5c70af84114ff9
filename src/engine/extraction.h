#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/extraction_state.h"
#include "model/enums.h"
#include "model/review.h"

namespace re2 {
class RE2;
}

namespace tallyport::engine {

// Four of the six free-text patterns, compiled once per process on first use and shared
// read-only by every thread. The IPv6, IPv4 and hash passes find what their patterns match with
// cheaper scanners of their own.
const re2::RE2& ipv6_pattern();
const re2::RE2& ipv4_pattern();
const re2::RE2& domain_pattern();
const re2::RE2& hash_pattern();

// Compiles the free-text patterns and runs each once, so that what every search needs first is
// built before the scans start: meant to run on a worker while the evidence is read.
void prepare_patterns();

// A byte position in a scan text and the number of characters before it, so that the
// locations of successive matches are counted without going back to the start.
struct LocationCursor {
  std::size_t byte = 0;
  std::size_t chars = 0;
};

// "{prefix}, character {n}" with the 1-based character index of the character at `offset`.
// Offsets before the cursor restart it from the beginning of the text.
std::string match_location(LocationCursor& cursor, std::string_view prefix, std::string_view text,
                           std::size_t offset);

// Boundary tests; a word character is a Unicode Alphabetic or Numeric character, "_" or "-".
bool is_left_boundary(std::string_view text, std::size_t start);
bool is_right_boundary(std::string_view text, std::size_t end);
bool is_token_boundary(std::string_view text, std::size_t start, std::size_t end);
bool is_domain_boundary(std::string_view text, std::size_t start, std::size_t end);

// The context of an observation at `start`: the whole evidence text, or with `windowing`
// and evidence longer than 640 bytes, the 160 characters before `start` and 478 from it on,
// with "…" where the window cuts the text.
std::string observation_context(std::string_view evidence, std::size_t start, bool windowing);

// A URL match without the prose punctuation that probably ended the sentence around it.
std::string_view trim_prose_punctuation(std::string_view match);

// md5, sha1, sha256 or sha512 for a hexadecimal run of 32, 40, 64 or 128 characters.
std::optional<model::IndicatorKind> hash_kind_for_length(std::size_t length);

// Whether an IPv6-pattern match, with "[:]" read as ":", holds "::" or at least seven ":".
bool looks_like_ipv6(std::string_view candidate);

// What one pass made of one match: an observation of a canonical value, or an import issue.
struct Candidate {
  enum class Outcome { observation, import_issue };
  Outcome outcome = Outcome::observation;
  model::IndicatorKind kind = model::IndicatorKind::url;  // observations only
  std::string value;                                      // canonical value (observations)
  std::string_view raw;                                   // the text as found, in the scan text
  std::size_t start = 0;                                  // byte offset of the match
  std::string location;
  Trimming trimmed;     // what was removed from the match (URLs and e-mail addresses)
  std::string message;  // import issues only
};

using Canonicaliser =
    std::function<base::Result<std::string>(std::string_view text, model::IndicatorKind kind)>;
using CandidateVisitor = std::function<base::Status(Candidate&& candidate)>;

// Runs the six passes over `scan_text` and hands every candidate to `visit` in the order
// the passes make them; a later pass ignores what an earlier one took. Stops at the first
// error `visit` returns and returns it. Linear in the text. A `cell_separator` (',' or ';')
// ends a value outside double quotes as a table's cell bar does: the text is a line of a table
// written as text (read_text_shape).
base::Status scan_candidates(std::string_view scan_text, std::string_view location_prefix,
                             const Canonicaliser& canonicalise, const CandidateVisitor& visit,
                             char cell_separator = 0);

// Finds the candidate indicators of one free text and records each as an observation or an
// import issue in `state`. `evidence` is the unit of evidence the scan text belongs to (the
// line itself, a JSON string, the text of a CSV row); its digest becomes the observations'
// evidence digest, and long contexts are windowed only when it is the scan text itself.
// Fails with the first recording that hits a limit. `cell_separator` is scan_candidates'.
base::Status extract_candidates(ExtractionState& state, const model::SourceInput& source,
                                std::string_view scan_text, std::string_view location_prefix,
                                const EvidenceText& evidence, char cell_separator = 0);

}  // namespace tallyport::engine
