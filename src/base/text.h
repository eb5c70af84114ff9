#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tallyport::base {

// The 25 code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Removes leading and trailing White_Space characters; bytes that are not UTF-8 stay.
std::string_view trim(std::string_view text);

// ASCII letters lower-cased, every other byte unchanged.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);
// Equal when lower-casing ASCII letters makes them equal (header names, schemes).
bool ascii_iequal(std::string_view a, std::string_view b);
// Full Unicode lower-casing of valid UTF-8 text by the root locale's rules (final sigma
// included), so keys of names compare the way people read them.
std::string unicode_lower(std::string_view text);

// Outside text made safe to print on a terminal: control characters (C0, DEL and C1) and the
// bidirectional embeddings, overrides and isolates are shown as escapes ("\x1b",
// "\u{9b}", "\u{202e}"), and so is every byte that is not UTF-8 ("\xff"), so that no
// such text can move the cursor, recolour or retitle the terminal, or begin a line of its own.
std::string terminal_text(std::string_view text);

// Outside text echoed in a message: as it is up to `max_scalars` Unicode scalar values (every
// valid host name fits), otherwise its first `max_scalars` and "…", so that a hostile value
// cannot make an error line of megabytes. Bytes that are not UTF-8 count one each.
inline constexpr std::size_t kEchoedTextScalars = 256;
std::string echoed_text(std::string_view text, std::size_t max_scalars = kEchoedTextScalars);
// The echoed text between double quotation marks, a quotation mark or backslash inside it
// escaped with a backslash, so that the quoted text ends where the message says it does.
std::string quoted_text(std::string_view text);

// The first eight bytes of a text as a number that orders as the bytes do, zeros after a
// shorter text: texts whose numbers differ are ordered by them, and only texts with equal
// numbers need their bytes compared.
inline std::uint64_t order_prefix(std::string_view text) {
  unsigned char bytes[8] = {};
  if (!text.empty()) std::memcpy(bytes, text.data(), text.size() < 8 ? text.size() : 8);
  std::uint64_t prefix = 0;
  for (unsigned char b : bytes) prefix = (prefix << 8) | b;
  return prefix;
}

// Whether two texts are the same, compared eight bytes at a time in line: for the short texts
// of keys and identifiers, which a call to memcmp takes longer to settle.
inline bool same_short_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const auto word = [](const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
  };
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    if (word(a.data() + i) != word(b.data() + i)) return false;
  }
  // The last eight bytes, overlapping those compared already.
  return word(a.data() + n - 8) == word(b.data() + n - 8);
}

bool is_ascii_digit(char c);
bool is_ascii_hex_digit(char c);
bool is_ascii_alpha(char c);
bool is_ascii_alnum(char c);

}  // namespace tallyport::base
