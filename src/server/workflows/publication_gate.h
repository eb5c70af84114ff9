#pragma once

// Whether the current candidate of a shared workflow may be published: the engine's policy
// evaluation, then what only the server knows (a changed configuration, decisions without an
// authenticated reviewer, kept indicators that expired since the run was prepared).

#include <optional>

#include "base/time.h"
#include "server/api/api_error.h"
#include "server/workflows/shared_workflow.h"
#include "workflow/records/release.h"

namespace tallyport::server {

// None without a run. A failed policy evaluation is 422 with its text; a time that does not
// parse is 500. Kept indicators are examined as of one reading of the clock.
api::ApiResult<std::optional<workflow::PublicationGate>> publication_gate(
    const SharedWorkflow& workflow, const base::Clock& clock);

// The gate's value text ("null" without a run), as `publication_gate` at the clock's time. A
// text worked out before is given again while the run, the configuration and the decision
// actors are those it was worked out from and no kept indicator has expired since.
api::ApiResult<SharedString> publication_gate_text(const SharedWorkflow& workflow,
                                                   const base::Clock& clock);

// Whether a gate's value text is that of a gate that passes: its blockers come first among its
// members in byte order, and a gate passes exactly when it has none.
bool gate_text_passes(std::string_view gate_text);

// 409 `publication_blocked`: the messages of the gate's first five blockers joined by a space.
api::ApiError publication_blocked(const workflow::PublicationGate& gate);

}  // namespace tallyport::server
