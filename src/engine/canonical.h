#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "model/enums.h"

namespace tallyport::engine {

// The one canonical text of an indicator of `kind` (its identity, as stored and compared), or
// an error whose message says why `text` is not such an indicator. Defanged input is refanged
// first, so defanged and plain forms of one indicator come out the same. Pure.
base::Result<std::string> canonicalise_candidate(std::string_view text, model::IndicatorKind kind);

// The canonical (lower-case ASCII, punycode) form of a domain name; `require_two_labels` refuses
// single-label names. Defanged dots and trailing dots are accepted. Shared by indicators, the
// domain part of e-mail addresses (both with two labels) and host-name warning lists.
base::Result<std::string> validate_domain(std::string_view text, bool require_two_labels);

}  // namespace tallyport::engine
