#pragma once

// The two digests that decide whether a decision still holds: the policy context digest
// over what in a configuration shapes a decision, and each indicator's decision
// fingerprint over its evidence, its findings and that digest.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "model/review.h"
#include "workflow/records/workflow_config.h"

namespace tallyport::workflow {

std::string policy_context_digest(const WorkflowConfig& config);

// Fingerprints of many indicators under one configuration.
class DecisionFingerprints {
 public:
  DecisionFingerprints(const std::vector<WorkflowSource>& sources, std::string policy_digest);
  base::Result<std::string> of(const model::Indicator& indicator) const;
  // `of` each of `indicators` that `wanted` picks, worked out on the executor's threads.
  class Each {
   public:
    // The fingerprint of the indicator at `index`, which `wanted` picked, taken out.
    base::Result<std::string> take(std::size_t index);

   private:
    friend class DecisionFingerprints;
    std::vector<std::string> values_;
    // The first indicator whose fingerprint failed, and why: what a walk in order meets first.
    std::size_t failed_at_ = 0;
    std::optional<base::Error> failure_;
  };
  Each of_each(const std::vector<model::Indicator>& indicators, base::Executor& executor,
               const std::function<bool(const model::Indicator&)>& wanted) const;

 private:
  std::map<std::string, model::InputFormat, std::less<>> formats_;
  std::string policy_digest_;
};

base::Result<std::string> check_observation_sources(const model::Indicator& indicator,
                                                    const std::vector<WorkflowSource>& sources,
                                                    std::string_view policy_digest);

}  // namespace tallyport::workflow
