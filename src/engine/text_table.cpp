#include "engine/text_table.h"

#include <algorithm>

namespace tallyport::engine {

namespace {

// Whether every non-empty line so far holds the same number (one or more) of one separator.
class SameCount {
 public:
  void add(std::size_t count) {
    if (lines_ == 0) {
      count_ = count;
    } else if (count != count_) {
      same_ = false;
    }
    ++lines_;
  }
  bool possible() const { return same_ && (lines_ == 0 || count_ > 0); }
  bool holds() const { return possible() && lines_ >= 2; }

 private:
  std::size_t lines_ = 0;
  std::size_t count_ = 0;
  bool same_ = true;
};

// The commas and the semicolons of one line outside double quotes. A line without quotes, the
// most common, is counted by std::count, which reads many bytes a step.
void count_separators(std::string_view line, SameCount& commas, SameCount& semicolons) {
  std::size_t line_commas = 0, line_semicolons = 0;
  if (line.find('"') == std::string_view::npos) {
    line_commas = static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
    line_semicolons = static_cast<std::size_t>(std::count(line.begin(), line.end(), ';'));
  } else {
    bool quoted = false;
    for (const char c : line) {
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted) {
        line_commas += c == ',' ? 1 : 0;
        line_semicolons += c == ';' ? 1 : 0;
      }
    }
  }
  commas.add(line_commas);
  semicolons.add(line_semicolons);
}

}  // namespace

TextShape read_text_shape(std::string_view content) {
  TextShape shape;
  shape.has_nul = content.find('\0') != std::string_view::npos;
  SameCount commas, semicolons;
  // The first non-empty line is counted only once a second one is found: a text of one line,
  // however long, is no table and is not read for it.
  std::string_view first;
  std::size_t non_empty = 0;
  std::size_t start = 0;
  for (std::size_t line = 0; start < content.size() && line < kTableSampleLines &&
                             (commas.possible() || semicolons.possible());
       ++line) {
    std::size_t end = content.find('\n', start);
    const bool has_newline = end != std::string_view::npos;
    if (!has_newline) end = content.size();
    std::string_view text = content.substr(start, end - start);
    if (has_newline && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    start = has_newline ? end + 1 : end;
    if (text.empty()) continue;
    if (++non_empty == 1) {
      first = text;
      continue;
    }
    if (non_empty == 2) count_separators(first, commas, semicolons);
    count_separators(text, commas, semicolons);
  }
  if (commas.holds()) {
    shape.cell_separator = ',';
  } else if (semicolons.holds()) {
    shape.cell_separator = ';';
  }
  return shape;
}

}  // namespace tallyport::engine
