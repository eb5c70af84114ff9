// The CSV reader: it always ends, never loses the records after a bad one, and the records
// it reads, written and read again, are the same records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/csv.h"
#include "base/utf8.h"
#include "fuzz_check.h"

namespace base = tallyport::base;

namespace {

using Records = std::vector<std::vector<std::string>>;

// Reads every record; counts the refused ones.
Records read_all(std::string_view text, std::size_t& refused) {
  base::CsvReader reader(text);
  Records records;
  std::vector<std::string> fields;
  refused = 0;
  // Each call consumes at least one byte, so the reader ends within size + 1 calls.
  for (std::size_t calls = 0;; ++calls) {
    TP_FUZZ_CHECK(calls <= text.size() + 1, "every record consumes input");
    auto more = reader.next(fields);
    if (!more) {
      TP_FUZZ_CHECK(fields.empty(), "a refused record yields no fields");
      ++refused;
      continue;
    }
    if (!*more) break;
    TP_FUZZ_CHECK(!fields.empty(), "a record has a field");
    for (const std::string& f : fields) TP_FUZZ_CHECK(base::is_valid_utf8(f), "fields are UTF-8");
    records.push_back(fields);
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t refused = 0;
  const Records records = read_all(text, refused);

  base::CsvWriter writer;
  for (const auto& record : records) writer.record(record);
  const std::string written = std::move(writer).bytes();
  std::size_t refused_again = 0;
  const Records again = read_all(written, refused_again);
  TP_FUZZ_CHECK(refused_again == 0, "written records are all readable");
  TP_FUZZ_CHECK(again == records, "written records read back equal");
  return 0;
}
