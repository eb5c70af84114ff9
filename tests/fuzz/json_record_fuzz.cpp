// The record readers of the review, case and profile documents, on both roads: a record
// read, written compact or pretty and read again is the same record, and the value road
// reads the same record as the text road from the same document.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json/reader.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "model/case.h"
#include "model/json_record.h"
#include "model/profile.h"
#include "model/review.h"

namespace {

namespace model = tallyport::model;
using tallyport::base::json::JsonReader;

template <typename T>
void check_record(std::string_view bytes) {
  const auto record = model::from_json_bytes<T>(bytes);
  if (tallyport::base::is_valid_utf8(bytes)) {
    const auto as_text = model::from_json_text<T>(bytes);
    TP_FUZZ_CHECK(as_text.has_value() == record.has_value(), "text and bytes agree");
    if (record) {
      TP_FUZZ_CHECK(*as_text == *record, "text and bytes read the same record");
    } else {
      TP_FUZZ_CHECK(as_text.error() == record.error(), "text and bytes fail alike");
    }
  }
  if (!record) return;

  JsonReader reader(bytes);
  auto value = reader.read_value();
  if (value && reader.finish()) {
    // The value reader refuses only what the record reader skipped unchecked.
    const auto from_value = model::read_json_value<T>(std::move(*value));
    TP_FUZZ_CHECK(from_value.has_value(), "the value road reads what the text road read");
    TP_FUZZ_CHECK(*from_value == *record, "the value road reads the same record");
  }

  const std::string compact = model::to_compact(*record);
  TP_FUZZ_CHECK(tallyport::base::is_valid_utf8(compact), "written text is UTF-8");
  const auto again = model::from_json_bytes<T>(compact);
  TP_FUZZ_CHECK(again.has_value(), "compact text reads back");
  TP_FUZZ_CHECK(*again == *record, "compact text reads back equal");
  TP_FUZZ_CHECK(model::to_compact(*again) == compact, "compact text is stable");

  const auto pretty_again = model::from_json_bytes<T>(model::to_pretty(*record));
  TP_FUZZ_CHECK(pretty_again.has_value(), "pretty text reads back");
  TP_FUZZ_CHECK(*pretty_again == *record, "pretty text reads back equal");

  const auto from_own_value = model::read_json_value<T>(model::to_json_value(*record));
  TP_FUZZ_CHECK(from_own_value.has_value(), "the value form reads back");
  TP_FUZZ_CHECK(*from_own_value == *record, "the value form reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_record<model::Review>(bytes);
  check_record<model::Case>(bytes);
  check_record<model::Profile>(bytes);
  return 0;
}
