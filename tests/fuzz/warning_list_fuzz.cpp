// The warning-list document reader: a list read, written and read again is the same list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "model/json_codec.h"
#include "model/profile.h"

namespace model = tallyport::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto list = model::from_json_bytes<model::WarningList>(bytes);
  if (!list) return 0;
  std::string compact;
  model::warning_list_write_compact(*list, compact);
  TP_FUZZ_CHECK(tallyport::base::is_valid_utf8(compact), "written text is UTF-8");
  const auto again = model::from_json_bytes<model::WarningList>(compact);
  TP_FUZZ_CHECK(again.has_value(), "compact text reads back");
  TP_FUZZ_CHECK(*again == *list, "compact text reads back equal");
  return 0;
}
