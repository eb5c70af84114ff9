#pragma once

// The RFC 3339 times of workflow documents. Runs store their evaluation time normalised
// (UTC, three fraction digits, "Z") and every time the engine writes derives from it.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"

namespace tallyport::workflow {

// An instant in UTC. During a leap second `nanos` runs from 1,000,000,000 up, on top of
// second 59 of its minute, so that ordering by (seconds, nanos) stays right.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const Instant&) const = default;
};

// The text as `base::read_rfc3339` reads it, a leap second kept as such. Fails with
// "Invalid RFC3339 timestamp '{text}'", the reader's reason as the cause.
base::Result<Instant> parse_rfc3339(std::string_view text);

// UTC with exactly three fraction digits, truncated, and "Z".
std::string normalised_rfc3339(Instant instant);

// `text` parsed and written back normalised.
base::Result<std::string> normalise_rfc3339(std::string_view text);

Instant add_seconds(Instant instant, std::int64_t seconds);

// The end of a validity of `ttl_days` from `start`. An end past the year 9999, which no
// document time can hold, fails quoting `start_text`, the time as it was given.
base::Result<Instant> validity_end(Instant start, std::string_view start_text,
                                   std::uint32_t ttl_days);

// The clock's time in UTC with exactly three fraction digits and "Z": the evaluation time of a
// run made or renewed without one given.
std::string now_rfc3339_millis(const base::Clock& clock);

// The instant on the system's clock scale, a leap second held at its last nanosecond.
base::Timestamp timestamp_of(Instant instant);

}  // namespace tallyport::workflow
