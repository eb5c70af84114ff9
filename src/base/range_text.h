#pragma once

// The one way this program states a closed range of values: a help line says "from 1 to 100",
// and a refusal of a value outside it "Maximum lookups must be from 1 to 100.". Numbers of four
// digits and more are grouped by thousands with commas (4,096, 100,000).

#include <cstdint>
#include <string>
#include <string_view>

namespace tallyport::base {

// "1", "4,096", "100,000".
std::string grouped_number(std::uint64_t number);

// "from {low} to {high}", followed by " {unit}" when one is given ("from 1 to 256 bytes").
std::string range_text(std::uint64_t low, std::uint64_t high, std::string_view unit = {});

// "{subject} must be from {low} to {high}[ {unit}].": the refusal of a value, count or length
// outside its range.
std::string out_of_range_text(std::string_view subject, std::uint64_t low, std::uint64_t high,
                              std::string_view unit = {});

}  // namespace tallyport::base
