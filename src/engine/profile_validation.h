#pragma once

#include "base/result.h"
#include "model/field_mapping.h"
#include "model/profile.h"

namespace tallyport::engine {

// The content rules of a profile and of a field mapping, which their readers leave open.
// Each returns the first broken rule and never changes its argument.

// The check of one warning list, run on each list of a profile in order.
using WarningListCheck = base::Status (*)(const model::WarningList& list);

// Schema version, name and id, allowed types, the warning lists (their count and combined
// size first, then each list through `check_list`, whose error is returned unchanged),
// then the export columns.
base::Status validate_profile(const model::Profile& profile, WarningListCheck check_list);

// A value field of 1-256 bytes, exactly one of a type field and a fixed kind, and a type
// field that is not blank, at most 256 bytes and differs from the value field.
base::Status validate_field_mapping(const model::FieldMapping& mapping);

}  // namespace tallyport::engine
