#pragma once

#include <cstddef>
#include <string_view>

namespace tallyport::engine {

// How many of a text's first lines say whether it is a table written as text.
inline constexpr std::size_t kTableSampleLines = 100;

// What one read of a text source tells before it is scanned.
struct TextShape {
  // The separator of the cells of a table written as text, or 0: ',' where the non-empty
  // lines among the text's first 100, at least two of them, all hold the same number (one or
  // more) of commas outside double quotes; else ';' by the same rule. A line ends at a line
  // feed, without a carriage return just before it, as the text's scan reads it.
  char cell_separator = 0;
  // Whether the text holds a NUL byte anywhere.
  bool has_nul = false;
};

// Looks for a NUL byte in the whole of `content`, and reads its first lines until the table rule
// is decided; a text of a single line, however long, is no table and is not read for it.
TextShape read_text_shape(std::string_view content);

}  // namespace tallyport::engine
