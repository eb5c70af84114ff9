/*
 * Reads the clocks and converts between instants, civil dates and RFC 3339 text. Writing goes from
 * a Timestamp through civil_time and civil_from_days to digits; reading goes the other way, with a
 * TimeScanner that walks the text once from left to right and days_from_civil that turns the date
 * into days. Both directions count in UTC, an offset being taken out while reading. Except for the
 * manual clock's counter, nothing here changes after it is set up.
 */
#include "base/time.h"

#include <fmt/format.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tallyport::base {

Timestamp SystemClock::now() const {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) {
    // A clock before 1970 or a failing clock leaves no time worth recording.
    std::abort();
  }
  return Timestamp{ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec)};
}

const Clock& system_clock() {
  // Built at the first call, which C++ makes safe between threads, and alive until the program
  // exits, so callers may keep the reference.
  static const SystemClock clock;
  return clock;
}

MonotonicClock::Duration SteadyClock::now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void ManualMonotonicClock::advance(Duration step) {
  if (step < Duration::zero()) throw std::invalid_argument("a monotonic clock cannot go back");
  // One atomic step, so that advances made on several threads at once add up; it pairs with the
  // acquiring load in now().
  now_.fetch_add(step.count(), std::memory_order_acq_rel);
}

const MonotonicClock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

// Howard Hinnant's civil-date algorithms.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts a leap day at the end of its year; January and
  // February therefore belong to the year before.
  y -= m <= 2;
  // An era is 400 years, after which the calendar repeats. Division truncates toward zero, so 399
  // is taken off first to round negative years down: year -1 gives era -1 and `yoe` 399, never a
  // negative `yoe`.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * month + 2) / 5 is the number of days before a month counted from March: 0, 31, 61, 92
  // and so on.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 days make an era, and 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01
  // the year is 1969, era 4, `yoe` 369, `doy` 306 and `doe` 135080, so 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365, or the last days of a leap year would count
  // into the next. The last day of an era, 146096, gives (146096 - 100 + 4 - 1) / 365 = 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the civil year that days_from_civil moved them out of.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

CivilTime civil_time(std::int64_t seconds) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  // The remainder of a negative number is negative, so a day is borrowed: -1 becomes day -1 and
  // 86399 seconds, which is 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  CivilTime civil;
  civil_from_days(days, civil.year, civil.month, civil.day);
  civil.hour = static_cast<unsigned>(rest / 3600);
  civil.minute = static_cast<unsigned>(rest / 60 % 60);
  civil.second = static_cast<unsigned>(rest % 60);
  return civil;
}

std::string format_rfc3339(Timestamp t) {
  const CivilTime c = civil_time(t.seconds);
  // The fixed-width writer below has room for four year digits and nine fraction digits; other
  // values go through fmt, which widens a field as needed.
  if (c.year < 0 || c.year > 9999 || t.nanos >= 1'000'000'000) {
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                  c.hour, c.minute, c.second);
    if (t.nanos != 0) {
      if (t.nanos % 1000000 == 0) {
        out += fmt::format(".{:03}", t.nanos / 1000000);
      } else if (t.nanos % 1000 == 0) {
        out += fmt::format(".{:06}", t.nanos / 1000);
      } else {
        out += fmt::format(".{:09}", t.nanos);
      }
    }
    out += "+00:00";
    return out;
  }
  // Every record stamps its changes, so the common years are written digit by digit.
  char text[sizeof "0000-00-00T00:00:00.000000000+00:00"];
  char* at = text;
  // Fills the field from its last digit back, with zeros in front, then moves `at` past it. A
  // value wider than `width` would lose its leading digits.
  auto digits = [&at](std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
    at += width;
  };
  digits(static_cast<std::uint64_t>(c.year), 4);
  *at++ = '-';
  digits(c.month, 2);
  *at++ = '-';
  digits(c.day, 2);
  *at++ = 'T';
  digits(c.hour, 2);
  *at++ = ':';
  digits(c.minute, 2);
  *at++ = ':';
  digits(c.second, 2);
  if (t.nanos != 0) {
    *at++ = '.';
    // Tries the shortest form first: 120000000 gives ".120", 1500000 gives ".001500" and 1500
    // gives ".000001500".
    if (t.nanos % 1000000 == 0) {
      digits(t.nanos / 1000000, 3);
    } else if (t.nanos % 1000 == 0) {
      digits(t.nanos / 1000, 6);
    } else {
      digits(t.nanos, 9);
    }
  }
  std::memcpy(at, "+00:00", 6);
  at += 6;
  return std::string(text, static_cast<std::size_t>(at - text));
}

std::string now_rfc3339(const Clock& clock) { return format_rfc3339(clock.now()); }

namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// A cursor over the text. peek() and skip() do not check the bounds, so at_end() has to be asked
// first.
class TimeScanner {
 public:
  explicit TimeScanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

  // Reads exactly `n` digits.
  Result<unsigned> number(std::size_t n) {
    unsigned value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (at_end()) return Error("premature end of input");
      const char c = peek();
      if (c < '0' || c > '9') return Error("input contains invalid characters");
      value = value * 10 + static_cast<unsigned>(c - '0');
      skip();
    }
    return value;
  }
  Result<unsigned> field(std::size_t n, unsigned low, unsigned high) {
    auto value = number(n);
    // The range is looked at only once the digits were read, so an error from number() is passed
    // on as it is.
    if (value && (*value < low || *value > high)) return Error("input is out of range");
    return value;
  }
  Status expect(char c) {
    if (at_end()) return Error("premature end of input");
    if (peek() != c) return Error("input contains invalid characters");
    skip();
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// `month` must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Result<Rfc3339Time> read_rfc3339(std::string_view text) {
  TimeScanner s(text);
  TP_TRY_ASSIGN(const unsigned year, s.number(4));
  TP_TRY_STATUS(s.expect('-'));
  TP_TRY_ASSIGN(const unsigned month, s.field(2, 1, 12));
  TP_TRY_STATUS(s.expect('-'));
  TP_TRY_ASSIGN(const unsigned day, s.field(2, 1, 31));
  if (s.at_end()) return Error("input is not enough for unique date and time");
  if (s.peek() != 'T' && s.peek() != 't' && s.peek() != ' ') {
    return Error("input contains invalid characters");
  }
  s.skip();
  TP_TRY_ASSIGN(const unsigned hour, s.field(2, 0, 23));
  TP_TRY_STATUS(s.expect(':'));
  TP_TRY_ASSIGN(const unsigned minute, s.field(2, 0, 59));
  TP_TRY_STATUS(s.expect(':'));
  TP_TRY_ASSIGN(const unsigned second, s.field(2, 0, 60));
  std::uint32_t nanos = 0;
  if (!s.at_end() && s.peek() == '.') {
    s.skip();
    // The first digit counts 100,000,000 nanoseconds and each later one a tenth of the one before:
    // ".5" gives 500000000. After nine digits the scale is 0, so further digits are read but add
    // nothing.
    std::uint32_t scale = kNanosPerSecond / 10;
    bool any = false;
    while (!s.at_end() && s.peek() >= '0' && s.peek() <= '9') {
      nanos += static_cast<std::uint32_t>(s.peek() - '0') * scale;
      scale /= 10;
      any = true;
      s.skip();
    }
    if (!any)
      return Error(s.at_end() ? "premature end of input" : "input contains invalid characters");
  }
  if (s.at_end()) return Error("premature end of input");
  std::int64_t offset = 0;
  if (s.peek() == 'Z' || s.peek() == 'z') {
    s.skip();
  } else if (s.peek() == '+' || s.peek() == '-') {
    const bool negative = s.peek() == '-';
    s.skip();
    TP_TRY_ASSIGN(const unsigned offset_hours, s.field(2, 0, 23));
    TP_TRY_STATUS(s.expect(':'));
    TP_TRY_ASSIGN(const unsigned offset_minutes, s.field(2, 0, 59));
    offset = (static_cast<std::int64_t>(offset_hours) * 60 + offset_minutes) * 60;
    if (negative) offset = -offset;
  } else {
    return Error("input contains invalid characters");
  }
  if (!s.at_end()) return Error("trailing input");
  // The day is held against its month only after the whole text has been read, so a malformed text
  // reports its syntax first. 2023-02-29 with a complete time and offset fails here.
  if (day > days_in_month(year, month)) return Error("no possible date and time matching input");
  const bool leap_second = second == 60;
  const std::int64_t days = days_from_civil(year, month, day);
  // The offset is subtracted to reach UTC: 12:00:00+02:00 is 10:00:00. Second 60 counts as 59,
  // while its fraction is kept.
  const std::int64_t seconds = days * 86400 + static_cast<std::int64_t>(hour) * 3600 +
                               static_cast<std::int64_t>(minute) * 60 +
                               (leap_second ? 59 : second) - offset;
  return Rfc3339Time{Timestamp{seconds, nanos}, leap_second};
}

Result<Timestamp> parse_rfc3339(std::string_view text) {
  auto read = read_rfc3339(text);
  if (!read) return Error("invalid RFC 3339 timestamp");
  return read->utc;
}

}  // namespace tallyport::base
