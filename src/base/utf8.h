#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyport::base {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Length of the longest valid UTF-8 prefix of `bytes`.
std::size_t utf8_valid_up_to(std::string_view bytes);

// Decodes `bytes`, replacing each maximal invalid subpart with U+FFFD (the
// "substitution of maximal subparts" practice of the Unicode Standard).
std::string utf8_lossy(std::string_view bytes);

// Decodes the scalar value starting at `pos` (< text.size()) and advances `pos` past it. Where
// the bytes there are not valid UTF-8 it returns U+FFFD and advances past one maximal invalid
// subpart, as `utf8_lossy` replaces it, so it never reads beyond `text`.
char32_t utf8_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of a scalar value.
void utf8_append(std::string& out, char32_t cp);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t utf8_count_scalars(std::string_view text);

}  // namespace tallyport::base
