// Candidate canonicalisation for every kind: a canonical value canonicalises to itself, and
// so does its defanged display form; refanging undoes defanging.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "engine/canonical.h"
#include "engine/defang.h"
#include "fuzz_check.h"
#include "model/enums.h"

namespace engine = tallyport::engine;
namespace model = tallyport::model;

// Tries the same input as every indicator kind in turn, then as a domain under both label rules.
// Any broken property stops the run through TP_FUZZ_CHECK.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Candidates are decoded text: every caller hands over UTF-8.
  const std::string input =
      tallyport::base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  // The cast relies on the kinds being numbered from 0 without gaps.
  for (std::size_t k = 0; k < model::enum_size<model::IndicatorKind>(); ++k) {
    const auto kind = static_cast<model::IndicatorKind>(k);
    const auto canonical = engine::canonicalise_candidate(input, kind);
    // Refusal is a normal answer for arbitrary input; the properties below are promised only for
    // values that were accepted.
    if (!canonical) continue;
    const std::string& value = *canonical;
    TP_FUZZ_CHECK(tallyport::base::is_valid_utf8(value), "canonical value is UTF-8");
    const auto again = engine::canonicalise_candidate(value, kind);
    TP_FUZZ_CHECK(again.has_value(), "a canonical value is valid");
    TP_FUZZ_CHECK(*again == value, "a canonical value canonicalises to itself");
    const std::string defanged = engine::defang_value(value, kind);
    // Compares with the canonical value and not with the input, whose spelling may differ from it.
    TP_FUZZ_CHECK(engine::refang_value(defanged, kind) == value, "refanging undoes defanging");
    const auto from_defanged = engine::canonicalise_candidate(defanged, kind);
    TP_FUZZ_CHECK(from_defanged.has_value(), "a defanged canonical value is valid");
    TP_FUZZ_CHECK(*from_defanged == value, "a defanged value canonicalises to its plain form");
  }
  // The second validation uses the same flag as the first, since a domain accepted under one rule
  // need not pass the other.
  for (bool two_labels : {false, true}) {
    const auto domain = engine::validate_domain(input, two_labels);
    if (!domain) continue;
    const auto again = engine::validate_domain(*domain, two_labels);
    TP_FUZZ_CHECK(again.has_value(), "a canonical domain is valid");
    TP_FUZZ_CHECK(*again == *domain, "a canonical domain validates to itself");
  }
  return 0;
}
