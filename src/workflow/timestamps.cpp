#include "workflow/timestamps.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "base/time.h"

namespace tallyport::workflow {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

class TimeScanner {
 public:
  explicit TimeScanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

  // Reads exactly `n` digits.
  base::Result<unsigned> number(std::size_t n) {
    unsigned value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (at_end()) return base::Error("premature end of input");
      const char c = peek();
      if (c < '0' || c > '9') return base::Error("input contains invalid characters");
      value = value * 10 + static_cast<unsigned>(c - '0');
      skip();
    }
    return value;
  }
  base::Result<unsigned> field(std::size_t n, unsigned low, unsigned high) {
    auto value = number(n);
    if (value && (*value < low || *value > high)) return base::Error("input is out of range");
    return value;
  }
  base::Status expect(char c) {
    if (at_end()) return base::Error("premature end of input");
    if (peek() != c) return base::Error("input contains invalid characters");
    skip();
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The date parser proper; its errors are the reasons given as causes.
base::Result<Instant> scan_rfc3339(std::string_view text) {
  TimeScanner s(text);
  auto year = s.number(4);
  if (!year) return std::move(year).error();
  if (auto e = s.expect('-'); !e) return std::move(e).error();
  auto month = s.field(2, 1, 12);
  if (!month) return std::move(month).error();
  if (auto e = s.expect('-'); !e) return std::move(e).error();
  auto day = s.field(2, 1, 31);
  if (!day) return std::move(day).error();
  if (s.at_end()) return base::Error("input is not enough for unique date and time");
  if (s.peek() != 'T' && s.peek() != 't' && s.peek() != ' ') {
    return base::Error("input contains invalid characters");
  }
  s.skip();
  auto hour = s.field(2, 0, 23);
  if (!hour) return std::move(hour).error();
  if (auto e = s.expect(':'); !e) return std::move(e).error();
  auto minute = s.field(2, 0, 59);
  if (!minute) return std::move(minute).error();
  if (auto e = s.expect(':'); !e) return std::move(e).error();
  auto second = s.field(2, 0, 60);
  if (!second) return std::move(second).error();
  std::uint32_t nanos = 0;
  if (!s.at_end() && s.peek() == '.') {
    s.skip();
    std::uint32_t scale = kNanosPerSecond / 10;
    bool any = false;
    while (!s.at_end() && s.peek() >= '0' && s.peek() <= '9') {
      nanos += static_cast<std::uint32_t>(s.peek() - '0') * scale;
      scale /= 10;
      any = true;
      s.skip();
    }
    if (!any) {
      return base::Error(s.at_end() ? "premature end of input"
                                    : "input contains invalid characters");
    }
  }
  if (s.at_end()) return base::Error("premature end of input");
  std::int64_t offset = 0;
  if (s.peek() == 'Z' || s.peek() == 'z') {
    s.skip();
  } else if (s.peek() == '+' || s.peek() == '-') {
    const bool negative = s.peek() == '-';
    s.skip();
    auto oh = s.field(2, 0, 23);
    if (!oh) return std::move(oh).error();
    if (auto e = s.expect(':'); !e) return std::move(e).error();
    auto om = s.field(2, 0, 59);
    if (!om) return std::move(om).error();
    offset = (static_cast<std::int64_t>(*oh) * 60 + *om) * 60;
    if (negative) offset = -offset;
  } else {
    return base::Error("input contains invalid characters");
  }
  if (!s.at_end()) return base::Error("trailing input");
  if (*day > days_in_month(*year, *month)) {
    return base::Error("no possible date and time matching input");
  }
  unsigned sec = *second;
  if (sec == 60) {
    sec = 59;
    nanos += kNanosPerSecond;
  }
  const std::int64_t days = base::days_from_civil(*year, *month, *day);
  const std::int64_t seconds = days * 86400 + static_cast<std::int64_t>(*hour) * 3600 +
                               static_cast<std::int64_t>(*minute) * 60 + sec - offset;
  return Instant{seconds, nanos};
}

}  // namespace

base::Result<Instant> parse_rfc3339(std::string_view text) {
  auto instant = scan_rfc3339(text);
  if (!instant) {
    return std::move(instant).error().context(
        fmt::format("Invalid RFC3339 timestamp '{}'", base::echoed_text(text)));
  }
  return instant;
}

std::string normalised_rfc3339(Instant instant) {
  std::int64_t days = instant.seconds / 86400;
  std::int64_t rest = instant.seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  base::civil_from_days(days, year, month, day);
  std::int64_t second = rest % 60;
  std::uint32_t nanos = instant.nanos;
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    second += 1;
  }
  // Years beyond four digits get a sign, so such a time never reads back as a date.
  const std::string year_text = year > 9999 ? fmt::format("+{}", year) : fmt::format("{:04}", year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year_text, month, day, rest / 3600,
                     (rest / 60) % 60, second, nanos / 1'000'000);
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
