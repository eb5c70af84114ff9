#pragma once

#include <string>
#include <string_view>

#include "model/enums.h"

namespace tallyport::engine {

// Defanged forms ("[.]" for ".", "hxxp" for "http", "[@]" for "@") keep an indicator from
// being clicked or resolved by accident. All functions here are pure and never fail.

enum class DefangDirection { defang, refang };

// The plain form of a possibly defanged text of `kind`, ready for canonicalisation. In URLs only
// the scheme prefix and the host are touched; in e-mail addresses only the separator and the
// domain.
std::string refang_value(std::string_view text, model::IndicatorKind kind);

// The defanged display form of a (canonical) value of `kind`; refang_value undoes it.
std::string defang_value(std::string_view text, model::IndicatorKind kind);

// "[.]", then "(.)", then "{.}" turned into ".", one pass each.
std::string refang_dots(std::string_view text);

// A URL authority (the text after "://" up to its first "/", "?" or "#") with the user
// information before its last "@" kept as written and the rest's dots turned into "[.]"
// (defang) or passed through refang_dots (refang).
std::string defang_host_dots(std::string_view authority, DefangDirection direction);

// Every non-overlapping occurrence of `pattern`, found left to right, replaced by `replacement`.
std::string replace_text_with_char(std::string_view text, std::string_view pattern,
                                   char replacement);

// Every occurrence of `ch` replaced by `replacement`.
std::string replace_char_with_text(std::string_view text, char ch, std::string_view replacement);

}  // namespace tallyport::engine
