#pragma once

#include <cstddef>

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
#endif
  while (i < n && !is_string_stop(static_cast<unsigned char>(data[i]))) {
    if (non_ascii != nullptr && static_cast<unsigned char>(data[i]) >= 0x80) *non_ascii = true;
    ++i;
  }
  return i;
}

}  // namespace tallyport::base::json::internal
