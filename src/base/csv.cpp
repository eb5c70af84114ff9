#include "base/csv.h"

#include <cstring>

#include "base/utf8.h"

namespace tallyport::base {
namespace {

bool ends_unquoted(char c) { return c == ',' || c == '\n' || c == '\r'; }

// A loop over the bytes: string_view::find_first_of looks each byte up in the set with a call
// to memchr, which took longer than writing the field.
bool needs_quotes(std::string_view text) {
  for (const char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

}  // namespace

// Lenient quoting, so a stray quote never swallows or drops the records after it:
// - a '"' inside a field that did not begin with '"' is a literal character;
// - text after the closing quote of a quoted field is appended to that field, up to the
//   next separator or line end, with any '"' in it literal ("ab"c"d" reads as abc"d");
// - a quoted field still open at the end of the input takes the rest of the input.
// Inside quotes, "," CR and LF are field content; '""' stands for one '"'.
Result<bool> CsvReader::next(std::vector<std::string>& fields) {
  fields.clear();
  const std::size_t n = text_.size();
  while (pos_ < n && (text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  if (pos_ == n) return false;

  const std::size_t record_start = pos_;
  while (true) {
    std::string& field = fields.emplace_back();
    if (pos_ < n && text_[pos_] == '"') {
      ++pos_;
      while (true) {
        const void* hit = std::memchr(text_.data() + pos_, '"', n - pos_);
        if (hit == nullptr) {
          field.append(text_.substr(pos_));
          pos_ = n;
          break;
        }
        const auto q = static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
        field.append(text_.substr(pos_, q - pos_));
        pos_ = q + 1;
        if (pos_ < n && text_[pos_] == '"') {
          field.push_back('"');
          ++pos_;
          continue;
        }
        break;
      }
    }
    const std::size_t run_start = pos_;
    while (pos_ < n && !ends_unquoted(text_[pos_])) ++pos_;
    field.append(text_.substr(run_start, pos_ - run_start));

    if (pos_ < n && text_[pos_] == ',') {
      ++pos_;
      continue;
    }
    const std::size_t record_end = pos_;
    if (pos_ < n) {
      const bool cr = text_[pos_] == '\r';
      ++pos_;
      if (cr && pos_ < n && text_[pos_] == '\n') ++pos_;
    }
    // Field boundaries fall on ASCII bytes only, so checking the record's bytes checks
    // every field.
    if (!is_valid_utf8(text_.substr(record_start, record_end - record_start))) {
      fields.clear();
      return Error("CSV record is not valid UTF-8");
    }
    return true;
  }
}

void CsvWriter::field(std::string_view text) {
  if (fields_in_record_ > 0) out_.push_back(',');
  ++fields_in_record_;
  last_field_empty_ = text.empty();
  if (!needs_quotes(text)) {
    out_.append(text);
    return;
  }
  out_.push_back('"');
  for (char c : text) {
    if (c == '"') out_.push_back('"');
    out_.push_back(c);
  }
  out_.push_back('"');
}

void CsvWriter::end_record() {
  if (fields_in_record_ <= 1 && (fields_in_record_ == 0 || last_field_empty_)) {
    out_.append("\"\"");
  }
  out_.push_back('\n');
  fields_in_record_ = 0;
  last_field_empty_ = false;
}

}  // namespace tallyport::base
