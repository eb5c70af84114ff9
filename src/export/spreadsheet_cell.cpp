#include "export/spreadsheet_cell.h"

#include "base/text.h"
#include "base/utf8.h"

namespace tallyport::export_ {

std::string spreadsheet_safe_cell(std::string_view text) {
  // Only the valid UTF-8 prefix is decoded, so a stray byte simply ends the white space.
  const std::string_view valid = text.substr(0, base::utf8_valid_up_to(text));
  std::size_t pos = 0;
  while (pos < valid.size()) {
    std::size_t next = pos;
    if (!base::is_unicode_white_space(base::utf8_next(valid, next))) break;
    pos = next;
  }
  bool guard = false;
  if (pos < text.size()) {
    const char first = text[pos];
    guard = first == '=' || first == '+' || first == '-' || first == '@';
  }
  if (!guard && !text.empty()) {
    guard = text[0] == '\t' || text[0] == '\n' || text[0] == '\r';
  }
  if (!guard) return std::string(text);
  std::string out;
  out.reserve(text.size() + 1);
  out += '\'';
  out += text;
  return out;
}

}  // namespace tallyport::export_
