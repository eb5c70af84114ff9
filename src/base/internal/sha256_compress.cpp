/*
 * Computes SHA-256 with the x86-64 SHA instructions: compresses whole 64-byte blocks, pads and
 * finishes a message, and writes the digest as hex. The three steps share a caller-owned state of
 * eight 32-bit words, a to h, and run in that order: compress the whole blocks, finish with the
 * remaining bytes, then convert to hex. Callers must ask sha256_uses_extensions first, because the
 * other functions do not test the processor themselves.
 */
#include "base/internal/sha256_compress.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define TALLYPORT_SHA256_EXTENSIONS 1
#endif

namespace tallyport::base::internal {
namespace {

// Relaxed access is enough for this flag, as no other data is published through it.
std::atomic<bool> sha256_fallback_forced{false};

#if defined(TALLYPORT_SHA256_EXTENSIONS)

// CPUID leaf 1 reports SSSE3 and SSE4.1 in ECX, and leaf 7 reports SHA in EBX. All three are
// required because the functions below are compiled for that set. A leaf the processor does not
// offer counts as a no.
bool processor_has_sha_extensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

// The alignment is required: four_rounds reads these with _mm_load_si128, which faults on an
// address that is not a multiple of 16.
alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#endif

}  // namespace

// The processor is asked once, but the flag is read on each call, so forcing the fallback takes
// effect from the next question on.
bool sha256_uses_extensions() {
#if defined(TALLYPORT_SHA256_EXTENSIONS)
  static const bool available = processor_has_sha_extensions();
  return available && !sha256_fallback_forced.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// Can only switch the extensions off. Passing false brings back the detected answer and does not
// enable them on a processor that lacks them.
void sha256_force_fallback_for_testing(bool force) {
  sha256_fallback_forced.store(force, std::memory_order_relaxed);
}

#if defined(TALLYPORT_SHA256_EXTENSIONS)

#define TALLYPORT_SHA256_TARGET __attribute__((target("sha,sse4.1,ssse3")))
// Has to name the same features as the macro above: an always_inline function cannot be inlined
// into a caller whose target lacks one of them.
#define TALLYPORT_SHA256_INLINE __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

namespace {

// One message's state between its blocks' rounds. The instructions keep the working variables
// in two registers, ABEF and CDGH (a in the high lane), and take the message schedule four
// words at a time: W[4i..4i+3] is in w[i % 4] while rounds 4i..4i+3 run; msg1 then starts
// W[4i+16..4i+19] in the same register during rounds 4i+4.., and msg2 finishes it during
// rounds 4i+12.., just before it is used.
struct Lane {
  __m128i abef;
  __m128i cdgh;
  // The state as it was before the current block, saved by begin_block and added back by end_block
  // as SHA-256 requires.
  __m128i abef_before;
  __m128i cdgh_before;
  __m128i w[4];
};

// Reverses the bytes within each 32-bit word, since SHA-256 words are big-endian and x86 is
// little-endian: the bytes 01 02 03 04 become 0x01020304.
TALLYPORT_SHA256_INLINE __m128i byte_swap_mask() {
  return _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
}

// Variable names list lanes from high to low, so `dcba` is state[0..3] as loaded. The shuffles
// reorder both halves; alignr then joins the low half of cdab to the high half of efgh as abef,
// and the blend takes the other two halves as cdgh.
TALLYPORT_SHA256_INLINE void load_state(Lane& lane, const std::uint32_t* state) {
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  lane.abef = _mm_alignr_epi8(cdab, efgh, 8);
  lane.cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
}

// Reverses load_state: the blend joins the halves dc and ba, and alignr joins hg and fe, which
// puts the words back in the order a to h. Unaligned stores are used, so `state` needs no 16-byte
// alignment.
TALLYPORT_SHA256_INLINE void store_state(const Lane& lane, std::uint32_t* state) {
  const __m128i feba = _mm_shuffle_epi32(lane.abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(lane.cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

TALLYPORT_SHA256_INLINE void begin_block(Lane& lane, const unsigned char* block) {
  lane.abef_before = lane.abef;
  lane.cdgh_before = lane.cdgh;
  for (int i = 0; i < 4; ++i) {
    lane.w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)),
                                 byte_swap_mask());
  }
}

// Rounds 4i..4i+3; `i` is a constant once the caller's loop is unrolled.
TALLYPORT_SHA256_INLINE void four_rounds(Lane& lane, int i) {
  __m128i& current = lane.w[i & 3];
  __m128i& previous = lane.w[(i + 3) & 3];
  __m128i& next = lane.w[(i + 1) & 3];
  __m128i words = _mm_add_epi32(
      current, _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * i)));
  // Each instruction runs two rounds, using the low two lanes of `words`, and returns the new
  // ABEF. After two rounds the old ABEF is the new CDGH, so the result goes into `cdgh` and the
  // registers swap roles; the second call swaps them back.
  lane.cdgh = _mm_sha256rnds2_epu32(lane.cdgh, lane.abef, words);
  if (i >= 3 && i <= 14) {
    // Adds the words seven places back. At i = 3, `previous` is W[8..11] and `current` W[12..15],
    // so alignr yields W[9..12] for W[16..19]. At i = 14 the last words, W[60..63], are finished.
    next = _mm_add_epi32(next, _mm_alignr_epi8(current, previous, 4));
    next = _mm_sha256msg2_epu32(next, current);
  }
  // Moves the upper two words down to the lanes the next instruction reads.
  words = _mm_shuffle_epi32(words, 0x0E);
  lane.abef = _mm_sha256rnds2_epu32(lane.abef, lane.cdgh, words);
  // Must come after the alignr above, which still needs the plain words that this overwrites. At i
  // = 1 it starts W[16..19] from W[0..3], and at i = 12 it starts W[60..63].
  if (i >= 1 && i <= 12) previous = _mm_sha256msg1_epu32(previous, current);
}

TALLYPORT_SHA256_INLINE void end_block(Lane& lane) {
  lane.abef = _mm_add_epi32(lane.abef, lane.abef_before);
  lane.cdgh = _mm_add_epi32(lane.cdgh, lane.cdgh_before);
}

// The last block or two of a message of `length` bytes, `length % 64` of them at `rest`, padded
// into `last`; returns how many blocks.
TALLYPORT_SHA256_INLINE std::size_t pad_last(unsigned char* last, const unsigned char* rest,
                                             std::uint64_t length) {
  // Cleared with wide stores first, written out: the memset a compiler makes of a loop or of
  // a call is a string instruction here, which costs about as much as the block's rounds.
  const __m128i zero = _mm_setzero_si128();
  // The aligned stores below need `last` to be 128 bytes at a multiple of 16. Both blocks are
  // cleared even when only one is used.
  auto* lanes = reinterpret_cast<__m128i*>(last);
  _mm_store_si128(lanes, zero);
  _mm_store_si128(lanes + 1, zero);
  _mm_store_si128(lanes + 2, zero);
  _mm_store_si128(lanes + 3, zero);
  _mm_store_si128(lanes + 4, zero);
  _mm_store_si128(lanes + 5, zero);
  _mm_store_si128(lanes + 6, zero);
  _mm_store_si128(lanes + 7, zero);
  const std::size_t n = static_cast<std::size_t>(length % 64);
  // With nothing left over, `rest` is not read.
  if (n != 0) std::memcpy(last, rest, n);
  last[n] = 0x80;
  // The 0x80 byte and the 8-byte length must fit behind the data: 55 + 1 + 8 is exactly 64, so 55
  // leftover bytes need one block and 56 need two.
  const std::size_t end = n < 56 ? 64 : 128;
  // The length of the whole message in bits, big-endian: a 3-byte message gives 24, so its block
  // ends in 0x18.
  const std::uint64_t bits = __builtin_bswap64(length * 8);
  std::memcpy(last + end - 8, &bits, 8);
  return end / 64;
}

}  // namespace

// Reads `count` * 64 bytes from `blocks`, at any alignment. The state stays in registers between
// blocks and is written back once at the end; a count of 0 leaves it as it was.
TALLYPORT_SHA256_TARGET void sha256_compress_extensions(std::uint32_t* state,
                                                        const unsigned char* blocks,
                                                        std::size_t count) {
  Lane lane;
  load_state(lane, state);
  for (; count > 0; --count, blocks += 64) {
    begin_block(lane, blocks);
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) four_rounds(lane, i);
    end_block(lane);
  }
  store_state(lane, state);
}

// `state` must already include the whole blocks before `rest`. For a message of 130 bytes, two
// blocks are compressed first, and the last 2 bytes come here with length 130, not 2.
TALLYPORT_SHA256_TARGET void sha256_finish_extensions(std::uint32_t* state,
                                                      const unsigned char* rest,
                                                      std::uint64_t length) {
  alignas(16) unsigned char last[128];
  sha256_compress_extensions(state, last, pad_last(last, rest, length));
}

// Writes exactly 64 characters and no terminating zero. Each half of the state, 16 bytes, becomes
// 32 characters.
TALLYPORT_SHA256_TARGET void sha256_hex_extensions(const std::uint32_t* state, char* out) {
  const __m128i byte_swap = byte_swap_mask();
  const __m128i digits =
      _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  for (int half = 0; half < 2; ++half) {
    // The digest's bytes are the words big-endian.
    const __m128i bytes = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4 * half)), byte_swap);
    // There is no shift for single bytes, so 16-bit lanes are shifted and the mask removes the
    // bits that came from the neighbouring byte. Each nibble then serves as an index into
    // `digits`.
    const __m128i high =
        _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(bytes, low_nibble));
    // Interleaving puts each byte's high digit before its low one, so 0xAF becomes "af". This
    // store covers the first eight bytes, the next one the other eight.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * half), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * half + 16),
                     _mm_unpackhi_epi8(high, low));
  }
}

#undef TALLYPORT_SHA256_TARGET
#undef TALLYPORT_SHA256_INLINE

#else

// These definitions let callers link on other architectures. There sha256_uses_extensions returns
// false, so a call that gets here skipped that question.
void sha256_compress_extensions(std::uint32_t*, const unsigned char*, std::size_t) { std::abort(); }
void sha256_finish_extensions(std::uint32_t*, const unsigned char*, std::uint64_t) { std::abort(); }
void sha256_hex_extensions(const std::uint32_t*, char*) { std::abort(); }

#endif

}  // namespace tallyport::base::internal
