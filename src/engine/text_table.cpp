#include "engine/text_table.h"

#include <cstring>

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

}  // namespace

TextShape read_text_shape(std::string_view content) {
  TextShape shape;
  SameCount commas, semicolons;
  const char* at = content.data();
  const char* const end = content.data() + content.size();
  for (std::size_t line = 0;
       at < end && line < kTableSampleLines && (commas.possible() || semicolons.possible());
       ++line) {
    // The line's commas and semicolons outside double quotes.
    std::size_t line_commas = 0, line_semicolons = 0;
    bool quoted = false;
    const char* const start = at;
    for (; at < end && *at != '\n'; ++at) {
      switch (*at) {
        case '"':
          quoted = !quoted;
          break;
        case ',':
          if (!quoted) ++line_commas;
          break;
        case ';':
          if (!quoted) ++line_semicolons;
          break;
        case '\0':
          shape.has_nul = true;
          break;
        default:
          break;
      }
    }
    std::size_t length = static_cast<std::size_t>(at - start);
    if (at < end) {
      if (length > 0 && at[-1] == '\r') --length;
      ++at;
    }
    if (length == 0) continue;
    commas.add(line_commas);
    semicolons.add(line_semicolons);
  }
  if (at < end && !shape.has_nul) {
    shape.has_nul = std::memchr(at, '\0', static_cast<std::size_t>(end - at)) != nullptr;
  }
  if (commas.holds()) {
    shape.cell_separator = ',';
  } else if (semicolons.holds()) {
    shape.cell_separator = ';';
  }
  return shape;
}

}  // namespace tallyport::engine
