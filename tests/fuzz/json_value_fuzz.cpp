// The generic JSON value reader: a value read, written compact or pretty and read again is
// the same value; skipping it ends where reading it ended.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/utf8.h"
#include "fuzz_check.h"

namespace {

using tallyport::base::json::JsonReader;
using tallyport::base::json::Value;

// Reads one whole document: a value, then finish(), so a value with something after it that
// finish() refuses comes back as an error. A failed read returns its own error before finish() is
// asked, which lets callers compare errors from two holdings of the same input.
tallyport::base::json::JsonResult<Value> read_document(std::string_view text,
                                                       JsonReader::Holding holding) {
  JsonReader reader(text, holding);
  auto value = reader.read_value();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::move(end).error();
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  JsonReader reader(bytes);
  auto value = reader.read_value();
  // Taken straight after read_value(), before anything else moves the reader, so it marks where
  // the value itself ended.
  const std::size_t read_end = reader.offset();

  JsonReader skipper(bytes);
  auto skipped = skipper.skip_value();
  // The check runs one way only: input that fails to read may still skip, and then nothing is
  // compared.
  if (value) {
    TP_FUZZ_CHECK(skipped.has_value(), "a value that reads also skips");
    TP_FUZZ_CHECK(skipper.offset() == read_end, "skipping ends where reading ends");
  }

  const auto whole = read_document(bytes, JsonReader::Holding::bytes);
  if (tallyport::base::is_valid_utf8(bytes)) {
    const auto as_text = read_document(bytes, JsonReader::Holding::text);
    TP_FUZZ_CHECK(as_text.has_value() == whole.has_value(), "text and bytes agree");
    if (whole) {
      TP_FUZZ_CHECK(*as_text == *whole, "text and bytes read the same value");
    } else {
      TP_FUZZ_CHECK(as_text.error() == whole.error(), "text and bytes fail alike");
    }
  }
  // Input whose first value reads but whose end finish() refuses has passed the skip check above
  // and stops here, since there is no whole document to write.
  if (!whole) return 0;

  const std::string compact = tallyport::base::json::to_compact(*whole);
  TP_FUZZ_CHECK(tallyport::base::is_valid_utf8(compact), "written text is UTF-8");
  const auto again = read_document(compact, JsonReader::Holding::bytes);
  TP_FUZZ_CHECK(again.has_value(), "compact text reads back");
  TP_FUZZ_CHECK(*again == *whole, "compact text reads back equal");
  // This compares written text rather than values, so it also catches two values that are equal
  // but print differently.
  TP_FUZZ_CHECK(tallyport::base::json::to_compact(*again) == compact, "compact text is stable");

  const std::string pretty = tallyport::base::json::to_pretty(*whole);
  const auto pretty_again = read_document(pretty, JsonReader::Holding::bytes);
  TP_FUZZ_CHECK(pretty_again.has_value(), "pretty text reads back");
  TP_FUZZ_CHECK(*pretty_again == *whole, "pretty text reads back equal");
  return 0;
}
