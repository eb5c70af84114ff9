#pragma once

#include "model/review.h"

namespace tallyport::enrichment {

// Whether an indicator may be sent to outside reputation providers: false for anything that
// names private, reserved, local, documentation or otherwise non-public infrastructure. Reads
// only `kind` and `value`; hashes are always shareable.
bool is_shareable_indicator(const model::Indicator& indicator);

}  // namespace tallyport::enrichment
