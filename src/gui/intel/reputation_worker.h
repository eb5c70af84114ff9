#pragma once

// The reputation lookup run of the desktop: one background thread per run, which owns a copy of
// the review and answers once over its channel.

#include <cstdint>

#include "base/time.h"
#include "enrichment/lookup_run.h"
#include "gui/intel/reputation_state.h"
#include "model/review.h"

namespace tallyport::gui {

inline constexpr std::string_view kReputationWorkerStopped =
    "Reputation worker terminated unexpectedly";

// The lookup settings of the program's own environment and the providers' real hosts.
enrichment::LookupSettings environment_lookups(const base::Clock& clock);

// Looks up the review's first `max_lookups` indicators with consent given and sends the report
// or the failure's own message.
void reputation_worker(model::Review review, std::uint64_t max_lookups,
                       enrichment::LookupSettings settings, ReputationChannel::Sender sender);

}  // namespace tallyport::gui
