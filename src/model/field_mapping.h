#pragma once

#include <optional>
#include <string>

#include "model/enums.h"
#include "model/json_record.h"

namespace tallyport::model {

// How the records of one structured workflow source are read: the field holding the
// indicator, and either the field holding its type name or the kind of every record.
// The reader accepts any texts; `validate_field_mapping` decides whether it is usable.
struct FieldMapping {
  std::string value_field;
  std::optional<std::string> type_field;
  std::optional<IndicatorKind> fixed_kind;

  static constexpr std::string_view kRecordName = "FieldMapping";
  static constexpr bool kRefuseUnknown = true;
  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(required("value_field"), s.value_field);
    v(optional("type_field"), s.type_field);
    v(optional("fixed_kind"), s.fixed_kind);
  }
  bool operator==(const FieldMapping&) const = default;
};

// Compiled once, in field_mapping_json.cpp.
extern template struct JsonCodec<FieldMapping>;

}  // namespace tallyport::model
