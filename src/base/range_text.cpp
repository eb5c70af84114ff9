/*
 * Builds the sentences that state a closed range, each function extending the text of the one
 * before.
 */
#include "base/range_text.h"

namespace tallyport::base {

std::string grouped_number(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // The digits still to come decide where a comma goes: in "4096" three remain at i = 1, giving
    // "4,096". Without i > 0, "100000" would start with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string range_text(std::uint64_t low, std::uint64_t high, std::string_view unit) {
  std::string out = "from " + grouped_number(low) + " to " + grouped_number(high);
  if (!unit.empty()) {
    out += ' ';
    out += unit;
  }
  return out;
}

std::string out_of_range_text(std::string_view subject, std::uint64_t low, std::uint64_t high,
                              std::string_view unit) {
  return std::string(subject) + " must be " + range_text(low, high, unit) + ".";
}

}  // namespace tallyport::base
