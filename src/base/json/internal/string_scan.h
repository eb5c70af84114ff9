#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyport::base::json::internal {

// Bytes that end a plain run of a JSON string: the quote, the backslash and the controls
// below 0x20. Readers stop at them; writers escape them.
inline bool is_string_stop(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The offset of the first stop byte at or after `i`, or `n`. With `non_ascii`, it is set
// when a byte passed over is 0x80 or above (and left alone otherwise).
inline std::size_t find_string_stop(const char* data, std::size_t i, std::size_t n,
                                    bool* non_ascii = nullptr) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // A byte is a control when max(byte, 0x1F) is 0x1F (unsigned).
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, below), below));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) {
      const auto k = static_cast<unsigned>(__builtin_ctz(mask));
      if (non_ascii != nullptr) {
        const auto tops = static_cast<unsigned>(_mm_movemask_epi8(v));
        if ((tops & ((1u << k) - 1u)) != 0) *non_ascii = true;
      }
      return i + k;
    }
    if (non_ascii != nullptr && _mm_movemask_epi8(v) != 0) *non_ascii = true;
    i += 16;
  }
  if (i < n && n >= 16) {
    // The last bytes in one load, overlapping those already passed over.
    const std::size_t base = n - 16;
    const auto skip = static_cast<unsigned>(i - base);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, below), below));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop)) >> skip;
    const unsigned tops = static_cast<unsigned>(_mm_movemask_epi8(v)) >> skip;
    if (mask == 0) {
      if (non_ascii != nullptr && tops != 0) *non_ascii = true;
      return n;
    }
    const auto k = static_cast<unsigned>(__builtin_ctz(mask));
    if (non_ascii != nullptr && (tops & ((1u << k) - 1u)) != 0) *non_ascii = true;
    return i + k;
  }
#endif
  // Fewer than 16 bytes left: eight at a time, the last eight overlapping bytes already taken.
  // Those are made plain first (0x7F), so that what they hold cannot mark the bytes after them;
  // a bit then marks a stop byte exactly from the lowest one up.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  const auto stops = [](std::uint64_t x) {
    const std::uint64_t q = x ^ (kOnes * '"');
    const std::uint64_t b = x ^ (kOnes * '\\');
    return ((x - kOnes * 0x20) & ~x & kTops) | ((q - kOnes) & ~q & kTops) |
           ((b - kOnes) & ~b & kTops);
  };
  if (i < n && n >= 8) {
    for (;;) {
      const std::size_t at = i + 8 <= n ? i : n - 8;
      std::uint64_t x;
      std::memcpy(&x, data + at, 8);
      if (at < i) {
        const std::uint64_t taken = (std::uint64_t{1} << (8 * (i - at))) - 1;
        x = (x & ~taken) | (kOnes * 0x7F & taken);
      }
      const std::uint64_t found = stops(x);
      const std::uint64_t tops = x & kTops;
      if (found != 0) {
        const auto k = static_cast<unsigned>(__builtin_ctzll(found));
        if (non_ascii != nullptr && (tops & ((std::uint64_t{1} << k) - 1)) != 0) *non_ascii = true;
        return at + k / 8;
      }
      if (non_ascii != nullptr && tops != 0) *non_ascii = true;
      i = at + 8;
      if (i >= n) return n;
    }
  }
  while (i < n && !is_string_stop(static_cast<unsigned char>(data[i]))) {
    if (non_ascii != nullptr && static_cast<unsigned char>(data[i]) >= 0x80) *non_ascii = true;
    ++i;
  }
  return i;
}

}  // namespace tallyport::base::json::internal
