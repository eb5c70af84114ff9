/*
 * Validates, repairs, decodes and encodes UTF-8 held in byte strings. One routine decides what a
 * valid sequence is, and the prefix check, the lossy copy and the decoder's replacement path rely
 * on it, so they agree on how many bytes an invalid stretch covers. Nothing is kept between calls;
 * a caller walking through text holds the position itself.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace tallyport::base {
namespace {

// Length of the valid sequence starting at `p` (at most `n` bytes available), or 0 when
// the bytes there are not a valid sequence. `*bad` receives the length of the maximal
// subpart to replace when invalid.
std::size_t sequence_length(const unsigned char* p, std::size_t n, std::size_t* bad) {
  const unsigned char b0 = p[0];
  std::size_t need;
  // These bounds apply to the second byte alone. After E0 it starts at A0 and after F0 at 90,
  // which shuts out overlong forms; after ED it stops at 9F, which shuts out surrogates; after F4
  // it stops at 8F, the end of Unicode.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    // Text cut inside a sequence: E2 82 at the end gives a bad length of 2, so both bytes become
    // one U+FFFD.
    if (i >= n) {
      *bad = i;
      return 0;
    }
    const unsigned char b = p[i];
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      *bad = i;
      return 0;
    }
  }
  return need;
}

std::size_t ascii_run(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i + 8 <= n) {
    // The copy avoids an unaligned read. The mask tests the top bit of all eight bytes at once, so
    // byte order does not matter, and the byte loop below finds the exact end.
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::size_t utf8_valid_up_to(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    i += ascii_run(p + i, n - i);
    if (i >= n) break;
    std::size_t bad = 0;
    const std::size_t len = sequence_length(p + i, n - i, &bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

bool is_valid_utf8(std::string_view bytes) { return utf8_valid_up_to(bytes) == bytes.size(); }

std::string utf8_lossy(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    std::size_t bad = 0;
    const std::size_t len = sequence_length(p + i, n - i, &bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.data() + i, len);
      i += len;
    }
  }
  return out;
}

char32_t utf8_next(std::string_view text, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t n = text.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    pos += 1;
    return b0;
  }
  // Every byte is checked against what remains, so text that was never validated (or is cut
  // inside a sequence) cannot make the decoder read past its end.
  const auto continues = [p](std::size_t i) { return (p[i] & 0xC0) == 0x80; };
  if (b0 < 0xE0) {
    if (b0 >= 0xC2 && n >= 2 && continues(1)) {
      pos += 2;
      return (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    }
  } else if (b0 < 0xF0) {
    if (n >= 3 && continues(1) && continues(2)) {
      const char32_t cp =
          (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      // Neither overlong nor a surrogate.
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        pos += 3;
        return cp;
      }
    }
  } else if (n >= 4 && continues(1) && continues(2) && continues(3)) {
    const char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                        (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    if (b0 <= 0xF4 && cp >= 0x10000 && cp <= 0x10FFFF) {
      pos += 4;
      return cp;
    }
  }
  // Reached when the checks above refused the bytes. The bad length is at least 1 here, so a loop
  // over the text moves forward.
  std::size_t bad = 0;
  (void)sequence_length(p, n, &bad);
  pos += bad;
  return 0xFFFD;
}

// The caller must pass a scalar value, as surrogates are not checked for. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Counts the bytes that are not continuation bytes, one per sequence, which holds only for valid
// text.
std::size_t utf8_count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace tallyport::base
