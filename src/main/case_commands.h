#pragma once

// The `case` family: list, create, import, show, save-review, export, diff, reuse, publish.

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"
#include "model/review.h"

namespace tallyport::main {

// With an identifier, the first review holding it ("Review ID not found in this case");
// without, the most recently added one ("The case has no reviews yet").
base::Result<const model::Review*> find_case_review(const std::vector<model::Review>& reviews,
                                                    const std::optional<std::string>& review_id);

base::Status run_case_command(const cli::CaseCommand& command, CommandContext& context);

}  // namespace tallyport::main
