#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "base/time.h"
#include "model/field_mapping.h"
#include "model/review.h"
#include "model/validation.h"

namespace tallyport::engine {

// Field mappings of structured workflow sources, keyed by source id.
using FieldMappings = std::map<std::string, model::FieldMapping, std::less<>>;

// Analyses sources into a review whose indicators all need review, stamped with the clock's
// time. Deterministic: the same inputs give the same review apart from its id and times.
// `mappings` is given only by the workflow engine; otherwise it is null. Large texts are
// scanned on `executor`'s workers.
base::Result<model::Review> analyse_sources(std::vector<model::SourceInput> sources,
                                            const model::Profile& profile, const std::string& title,
                                            const FieldMappings* mappings, const base::Clock& clock,
                                            base::Executor& executor);

// As analyse_sources, requiring a valid mapping for every structured source.
base::Result<model::Review> analyse_workflow_sources(std::vector<model::SourceInput> sources,
                                                     const model::Profile& profile,
                                                     const std::string& title,
                                                     const FieldMappings& mappings,
                                                     const base::Clock& clock,
                                                     base::Executor& executor);

// Takes the indicators of an analysis one at a time, classified and in the review's order.
using IndicatorSink = std::function<void(model::Indicator&&)>;

// As analyse_workflow_sources, handing each indicator to `take` as the review is made instead
// of keeping it: the review comes back without indicators, and their context fingerprints are
// not worked out. Whoever only compares an analysis with another never holds the whole list.
base::Result<model::Review> analyse_workflow_sources(
    std::vector<model::SourceInput> sources, const model::Profile& profile,
    const std::string& title, const FieldMappings& mappings, const base::Clock& clock,
    base::Executor& executor, const IndicatorSink& take);

// The profile check with the warning-list check of this engine.
base::Status check_profile(const model::Profile& profile);

// The engine's side of review validation. Its analyses, the deep check's among them, are
// stamped with the clock it is given and run on the executor it is given, both borrowed for its
// life.
class EngineServices final : public model::ReviewValidationServices {
 public:
  EngineServices(const base::Clock& clock, base::Executor& executor)
      : clock_(clock), executor_(executor) {}

  base::Executor& executor() const override { return executor_; }
  base::Status validate_profile(const model::Profile& profile) const override;
  base::Status validate_export_columns(
      const std::vector<model::ExportColumn>& columns) const override;
  base::Result<model::Review> analyse_sources(std::vector<model::SourceInput> sources,
                                              const model::Profile& profile,
                                              const std::string& title) const override;
  // Without the fingerprints and the observations' evidence digests, which the comparison
  // does not read.
  base::Result<model::Review> analyse_sources_to_compare(std::vector<model::SourceInput> sources,
                                                         const model::Profile& profile,
                                                         const std::string& title) const override;
  base::Result<model::Review> analyse_imported_sources(std::vector<model::SourceInput> sources,
                                                       const model::Profile& profile,
                                                       const std::string& title) const override;

 private:
  const base::Clock& clock_;
  base::Executor& executor_;
};

}  // namespace tallyport::engine
