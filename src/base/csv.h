#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tallyport::base {

// Reads records of the one CSV dialect the program knows: "," between fields, '"' quoting
// with a doubled '"' for a literal one, records ended by LF, CR or CR LF, blank lines
// skipped, any number of fields per record, nothing trimmed. Malformed quoting is read
// leniently (see csv.cpp) so that no input ever loses the records after it.
//
// The reader borrows `text`; it must outlive the reader. Work is linear in the input.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // Reads the next record into `fields`, replacing what it held. Returns false once the
  // input is exhausted. A record holding invalid UTF-8 is refused with an error; it is
  // consumed all the same, so the caller may go on with the next record.
  Result<bool> next(std::vector<std::string>& fields);
  // Where the next record's reading begins, in bytes into the text: a reader over the text
  // from there reads the records this one would.
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Writes records of the same dialect for export: a field is quoted only when it holds ",",
// '"', CR or LF; every record ends with one LF; no byte-order mark. A record made of one
// empty field (or of none) is written as "" so that it is not read back as a blank line.
class CsvWriter {
 public:
  void field(std::string_view text);
  void end_record();
  template <typename Range>
  void record(const Range& fields) {
    for (const auto& f : fields) field(f);
    end_record();
  }

  const std::string& bytes() const& { return out_; }
  std::string bytes() && { return std::move(out_); }

 private:
  std::string out_;
  std::size_t fields_in_record_ = 0;
  bool last_field_empty_ = false;
};

}  // namespace tallyport::base
