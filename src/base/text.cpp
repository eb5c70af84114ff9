/*
 * Classifies characters, trims and lower-cases text, and turns outside text into a form fit for
 * messages. Where single ASCII characters matter the work is done on bytes, which UTF-8 allows
 * because no byte of a multi-byte character is below 0x80; where whole characters matter,
 * utf8_next decodes one and moves the position past it. quoted_text takes its input through
 * echoed_text, so a text is cut before it is quoted. The functions share no state.
 */
#include "base/text.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/utf8.h"

namespace tallyport::base {

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

namespace {

// Length of the White_Space character that ends at `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  // Steps back over continuation bytes (10xxxxxx) to a possible first byte, at most four since no
  // UTF-8 character is longer. The decoded character must end exactly at `end`: for U+3000, bytes
  // E3 80 80, the result is 3, but with a stray 0x80 after it decoding stops one byte short and
  // the result is 0.
  std::size_t start = end;
  for (int i = 0; i < 4 && start > 0; ++i) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  std::size_t pos = start;
  const char32_t cp = utf8_next(text, pos);
  return pos == end && is_unicode_white_space(cp) ? end - start : 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    const char32_t cp = utf8_next(text, pos);
    if (!is_unicode_white_space(cp)) break;
    begin = pos;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t len = white_space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  // A view into the caller's bytes, so it must not outlive them.
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "I" into a dotless i.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

namespace {

bool is_bidi_control(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::string_view valid = text.substr(0, utf8_valid_up_to(text));
    for (std::size_t pos = 0; pos < valid.size();) {
      std::size_t start = pos;
      char32_t cp = utf8_next(valid, pos);
      if (cp < 0x20 || cp == 0x7F) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
      } else if ((cp >= 0x80 && cp <= 0x9F) || is_bidi_control(cp)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
      } else {
        out.append(valid.substr(start, pos - start));
      }
    }
    text.remove_prefix(valid.size());
    // The byte that ended the valid stretch is escaped alone and decoding starts again after it,
    // so the loop advances even when that stretch is empty.
    if (!text.empty()) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
    }
  }
  return out;
}

std::string echoed_text(std::string_view text, std::size_t max_scalars) {
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A scalar starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && scalars++ == max_scalars) {
      // Byte `i` starts the first character over the limit, so the cut splits none: with a limit
      // of 2, "abc" reaches "c" with the count at 2 and gives "ab…".
      return std::string(text.substr(0, i)) + "\u2026";
    }
  }
  return std::string(text);
}

std::string quoted_text(std::string_view text) {
  const std::string echoed = echoed_text(text);
  std::string out;
  out.reserve(echoed.size() + 2);
  out += '"';
  for (const char c : echoed) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace tallyport::base
