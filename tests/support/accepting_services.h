#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "model/profile.h"
#include "model/review.h"
#include "model/validation.h"
#include "support/test_executor.h"

namespace tallyport::testing {

// Stand-in for the engine where a test needs no deep analysis: the profile and column
// checks pass, and an analysis fails with "no analysis here".
class AcceptingServices final : public model::ReviewValidationServices {
 public:
  base::Executor& executor() const override { return test_executor(); }
  base::Status validate_profile(const model::Profile&) const override { return {}; }
  base::Status validate_export_columns(const std::vector<model::ExportColumn>&) const override {
    return {};
  }
  base::Result<model::Review> analyse_sources(std::vector<model::SourceInput>,
                                              const model::Profile&,
                                              const std::string&) const override {
    return base::Error("no analysis here");
  }
};

}  // namespace tallyport::testing
