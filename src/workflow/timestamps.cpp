#include "workflow/timestamps.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "base/time.h"

namespace tallyport::workflow {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

}  // namespace

base::Result<Instant> parse_rfc3339(std::string_view text) {
  auto read = base::read_rfc3339(text);
  if (!read) {
    return std::move(read).error().context(
        fmt::format("Invalid RFC3339 timestamp '{}'", base::echoed_text(text)));
  }
  // A leap second stays after second 59 of its minute, so that it still orders between it
  // and the next minute and is written back as second 60.
  return Instant{read->utc.seconds, read->utc.nanos + (read->leap_second ? kNanosPerSecond : 0)};
}

std::string normalised_rfc3339(Instant instant) {
  const base::CivilTime c = base::civil_time(instant.seconds);
  unsigned second = c.second;
  std::uint32_t nanos = instant.nanos;
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    second += 1;
  }
  // Years beyond four digits get a sign, so such a time never reads back as a date.
  const std::string year_text =
      c.year > 9999 ? fmt::format("+{}", c.year) : fmt::format("{:04}", c.year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year_text, c.month, c.day, c.hour,
                     c.minute, second, nanos / 1'000'000);
}

base::Result<std::string> normalise_rfc3339(std::string_view text) {
  auto instant = parse_rfc3339(text);
  if (!instant) return std::move(instant).error();
  return normalised_rfc3339(*instant);
}

Instant add_seconds(Instant instant, std::int64_t seconds) {
  // Away from its minute a leap second is the start of the next second.
  if (seconds != 0 && instant.nanos >= kNanosPerSecond) {
    instant.nanos -= kNanosPerSecond;
    instant.seconds += 1;
  }
  instant.seconds += seconds;
  return instant;
}

base::Timestamp timestamp_of(Instant instant) {
  return base::Timestamp{instant.seconds, std::min(instant.nanos, kNanosPerSecond - 1)};
}

base::Result<Instant> validity_end(Instant start, std::string_view start_text,
                                   std::uint32_t ttl_days) {
  // 10000-01-01T00:00:00Z.
  constexpr std::int64_t kYear10000 = 253'402'300'800;
  const Instant end = add_seconds(start, static_cast<std::int64_t>(ttl_days) * 86'400);
  if (end.seconds >= kYear10000) {
    return base::Error(
        fmt::format("Invalid RFC3339 timestamp '{}': its validity of {} days would end after the "
                    "year 9999",
                    base::echoed_text(start_text), ttl_days));
  }
  return end;
}

std::string now_rfc3339_millis(const base::Clock& clock) {
  const base::Timestamp now = clock.now();
  return normalised_rfc3339(Instant{now.seconds, now.nanos});
}

}  // namespace tallyport::workflow
