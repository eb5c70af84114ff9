// The analysis of a workflow snapshot read through its field mapping, as the team server's
// prepare runs it: a CSV or JSON source and a mapping chosen by the first byte. Every recorded
// indicator is canonical, of the mapping's fixed kind when it has one, and seen in the source;
// the same snapshot gives the same indicators again; the review reads back equal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/time.h"
#include "base/utf8.h"
#include "engine/analysis.h"
#include "engine/canonical.h"
#include "fuzz_check.h"
#include "model/json_record.h"
#include "model/review.h"

namespace base = tallyport::base;
namespace engine = tallyport::engine;
namespace model = tallyport::model;

namespace {

constexpr std::string_view kSourceId = "00000000-0000-4000-8000-000000000001";

base::Result<model::Review> analyse(const model::SourceInput& source,
                                    const engine::FieldMappings& mappings) {
  static base::Executor executor(0);
  const base::FixedClock clock(base::Timestamp{1772366400, 0});
  return engine::analyse_workflow_sources({source}, model::Profile(), "fuzz", mappings, clock,
                                          executor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A snapshot reaches the analysis as text from a JSON string: invalid bytes cannot occur.
  const std::string content =
      base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  const bool json = (data[0] & 1) != 0;
  model::FieldMapping mapping;
  mapping.value_field = "value";
  std::optional<model::IndicatorKind> fixed;
  if ((data[0] & 2) != 0) {
    mapping.type_field = "type";
  } else {
    fixed = static_cast<model::IndicatorKind>((data[0] >> 2) %
                                              model::EnumTexts<model::IndicatorKind>::texts.size());
    mapping.fixed_kind = fixed;
  }
  model::SourceInput source =
      model::SourceInput::make(json ? "snapshot.json" : "snapshot.csv", content,
                               json ? model::InputFormat::json : model::InputFormat::csv);
  source.id = std::string(kSourceId);
  const engine::FieldMappings mappings{{source.id, mapping}};

  auto review = analyse(source, mappings);
  if (!review) {
    TP_FUZZ_CHECK(!review.error().message().empty(), "a refused snapshot says why");
    return 0;
  }
  for (const model::Indicator& indicator : review->indicators) {
    const auto canonical = engine::canonicalise_candidate(indicator.value, indicator.kind);
    TP_FUZZ_CHECK(canonical.has_value() && *canonical == indicator.value,
                  "a recorded indicator is canonical");
    TP_FUZZ_CHECK(!fixed || indicator.kind == *fixed, "a fixed mapping gives its own kind");
    for (const model::Observation& seen : indicator.observations) {
      TP_FUZZ_CHECK(std::string_view(seen.source_id) == kSourceId, "seen in the snapshot");
      TP_FUZZ_CHECK(!seen.raw.empty() && base::is_valid_utf8(seen.raw), "the raw text is UTF-8");
    }
  }
  auto again = analyse(source, mappings);
  TP_FUZZ_CHECK(again.has_value(), "the same snapshot is analysed again");
  TP_FUZZ_CHECK(again->indicators == review->indicators && again->issues == review->issues,
                "the same snapshot gives the same findings");
  const auto read = model::from_json_bytes<model::Review>(model::to_compact(*review));
  TP_FUZZ_CHECK(read.has_value() && *read == *review, "the review reads back equal");
  return 0;
}
