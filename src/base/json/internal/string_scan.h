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

// The offset of the first stop byte at or after `i`, or `n`. With `high`, the top bits
// of the bytes passed over are or-ed into it (0x80 once any of them is not ASCII).
inline std::size_t find_string_stop(const char* data, std::size_t i, std::size_t n,
                                    std::uint64_t* high = nullptr) {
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
      if (high != nullptr) {
        const auto tops = static_cast<unsigned>(_mm_movemask_epi8(v));
        if ((tops & ((1u << k) - 1u)) != 0) *high |= 0x80;
      }
      return i + k;
    }
    if (high != nullptr && _mm_movemask_epi8(v) != 0) *high |= 0x80;
    i += 16;
  }
#endif
  while (i < n && !is_string_stop(static_cast<unsigned char>(data[i]))) {
    if (high != nullptr) *high |= static_cast<unsigned char>(data[i]);
    ++i;
  }
  return i;
}

}  // namespace tallyport::base::json::internal
