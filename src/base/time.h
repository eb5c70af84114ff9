#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tallyport::base {

// An instant as whole seconds and nanoseconds since 1970-01-01T00:00:00 UTC.
struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999,999,999
  auto operator<=>(const Timestamp&) const = default;
};

// The real-time clock, injectable so tests can fix the time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Timestamp now() const = 0;
};

class SystemClock final : public Clock {
 public:
  Timestamp now() const override;
};

// A clock that always reads the same instant.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Timestamp t) : t_(t) {}
  Timestamp now() const override { return t_; }
  void set(Timestamp t) { t_ = t; }

 private:
  Timestamp t_;
};

const Clock& system_clock();

// Time that only moves forward, for timeouts, intervals and leases: it never jumps with the
// wall clock. Its zero is arbitrary, so only differences of its readings mean anything.
class MonotonicClock {
 public:
  using Duration = std::chrono::nanoseconds;
  virtual ~MonotonicClock() = default;
  virtual Duration now() const = 0;
};

class SteadyClock final : public MonotonicClock {
 public:
  Duration now() const override;
};

// A monotonic clock that moves only when a test advances it; it may be read on any thread.
class ManualMonotonicClock final : public MonotonicClock {
 public:
  explicit ManualMonotonicClock(Duration start = Duration::zero()) : now_(start.count()) {}
  Duration now() const override { return Duration(now_.load(std::memory_order_acquire)); }
  // Moves the clock on by `step`; a negative step is a programming error.
  void advance(Duration step);

 private:
  std::atomic<Duration::rep> now_;
};

const MonotonicClock& steady_clock();

// RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits, the fewest that
// represent the instant exactly.
std::string format_rfc3339(Timestamp t);
std::string now_rfc3339(const Clock& clock);

// An RFC 3339 date-time as read: a full date, "T", "t" or a space, the time with an optional
// fraction of any length (digits beyond nanoseconds are dropped), then "Z", "z" or a signed
// hours:minutes offset, which is required. Second 60 is a leap second, held in `utc` as
// second 59 of its minute.
struct Rfc3339Time {
  Timestamp utc;
  bool leap_second = false;
};

// Fails with the reason alone: "premature end of input", "input contains invalid characters",
// "input is out of range", "input is not enough for unique date and time", "trailing input"
// or "no possible date and time matching input".
Result<Rfc3339Time> read_rfc3339(std::string_view text);

// The instant of `read_rfc3339`, a leap second read as the last second of its minute; any
// failure is "invalid RFC 3339 timestamp", without the reason.
Result<Timestamp> parse_rfc3339(std::string_view text);

// Civil date conversions (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d);

// The UTC date (proleptic Gregorian) and time of day `seconds` after the epoch.
struct CivilTime {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};
CivilTime civil_time(std::int64_t seconds);

}  // namespace tallyport::base
