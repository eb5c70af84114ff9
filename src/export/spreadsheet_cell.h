#pragma once

#include <string>
#include <string_view>

namespace tallyport::export_ {

// A CSV cell that a spreadsheet will not run as a formula: an apostrophe goes in front when
// the text, after its leading Unicode white space, starts with "=", "+", "-" or "@", or when
// its very first character is a tab, line feed or carriage return. The text is never
// shortened; it comes back unchanged otherwise.
std::string spreadsheet_safe_cell(std::string_view text);

}  // namespace tallyport::export_
