#pragma once

namespace tallyport::testing {

// How many times a bound on the time of some work is stretched in this build. ThreadSanitizer
// makes compute-bound code five to fifteen times slower, AddressSanitizer with the fuzzers'
// coverage hooks about three to five times, so a bound chosen for a plain build would fail
// there with no fault in the code; the stretched bound still catches work that grows faster
// than linearly, which is what such bounds are for.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TALLYPORT_TEST_TSAN 1
#endif
#if __has_feature(address_sanitizer)
#define TALLYPORT_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(TALLYPORT_TEST_TSAN)
inline constexpr int kTimeBoundScale = 10;
#elif defined(__SANITIZE_ADDRESS__) || defined(TALLYPORT_TEST_ASAN)
inline constexpr int kTimeBoundScale = 5;
#else
inline constexpr int kTimeBoundScale = 1;
#endif

}  // namespace tallyport::testing
