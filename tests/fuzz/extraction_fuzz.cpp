// Free-text extraction over one line: every indicator it records is canonical, every text
// it records is UTF-8, and the review holding them reads back equal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/time.h"
#include "base/utf8.h"
#include "engine/canonical.h"
#include "engine/extraction.h"
#include "engine/extraction_state.h"
#include "fuzz_check.h"
#include "model/json_record.h"
#include "model/review.h"

namespace base = tallyport::base;
namespace engine = tallyport::engine;
namespace model = tallyport::model;

// Runs extraction on one line, checks each finding against that line, then builds a review from
// the findings and sends it through JSON and back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Scan texts are decoded text: invalid bytes have become U+FFFD before extraction.
  const std::string line = base::utf8_lossy(bytes);

  const model::Profile profile;
  // A fixed clock keeps the run repeatable, so an input that fails once fails again with the same
  // times.
  const base::FixedClock clock(base::Timestamp{1700000000, 0});
  engine::ExtractionState state(profile, true, clock);
  model::SourceInput source;
  source.id = "00000000-0000-4000-8000-000000000000";
  source.name = "notes.txt";
  source.content = line;
  // The same decoded text serves as source content, scanned line and evidence. That is what lets
  // the checks below look for each raw text in the line itself.
  const auto status =
      engine::extract_candidates(state, source, line, "line 1", engine::EvidenceText(line));
  TP_FUZZ_CHECK(status.has_value(), "one short line stays within every limit");

  model::Review review;
  review.id = "fuzz";
  review.sources.push_back(source);
  // The map key repeats the indicator's kind and value, so the two are compared first: a mismatch
  // would mean that an indicator was changed after it was filed.
  for (const auto& [key, indicator] : state.indicators) {
    TP_FUZZ_CHECK(key.first == indicator.kind && key.second == indicator.value,
                  "indicators are filed under their own kind and value");
    const auto canonical = engine::canonicalise_candidate(indicator.value, indicator.kind);
    TP_FUZZ_CHECK(canonical.has_value(), "a recorded indicator is valid");
    TP_FUZZ_CHECK(*canonical == indicator.value, "a recorded indicator is canonical");
    for (const model::Observation& seen : indicator.observations) {
      TP_FUZZ_CHECK(!seen.raw.empty() && base::is_valid_utf8(seen.raw), "raw text is UTF-8");
      // Raw text must be an exact slice of the line, spelt as it was found, even where the
      // indicator's value is a canonical form that differs from it.
      TP_FUZZ_CHECK(line.find(seen.raw) != std::string::npos, "raw text is taken from the line");
      TP_FUZZ_CHECK(base::is_valid_utf8(seen.context), "context is UTF-8");
      TP_FUZZ_CHECK(base::is_valid_utf8(seen.location), "location is UTF-8");
    }
    review.indicators.push_back(indicator);
  }
  for (const model::ImportIssue& issue : state.issues) {
    TP_FUZZ_CHECK(base::is_valid_utf8(issue.raw), "issue raw text is UTF-8");
    TP_FUZZ_CHECK(base::is_valid_utf8(issue.message), "issue message is UTF-8");
  }
  review.issues = state.issues;

  // The compact JSON is parsed into a new review and compared as a whole, so a field lost or
  // altered on the way fails the check even if no single text above was wrong.
  const auto again = model::from_json_bytes<model::Review>(model::to_compact(review));
  TP_FUZZ_CHECK(again.has_value(), "the review of the findings reads back");
  TP_FUZZ_CHECK(*again == review, "the review of the findings reads back equal");
  return 0;
}
