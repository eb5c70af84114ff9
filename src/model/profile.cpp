/*
 * Lists the indicator kinds and writes profiles and warning lists as compact JSON, also for
 * hashing.
 */
#include "model/profile.h"

namespace tallyport::model {

std::vector<IndicatorKind> all_indicator_kinds() {
  std::vector<IndicatorKind> kinds;
  kinds.reserve(enum_size<IndicatorKind>());
  for (std::size_t i = 0; i < enum_size<IndicatorKind>(); ++i) {
    // The cast needs enumerators numbered from zero without gaps.
    kinds.push_back(static_cast<IndicatorKind>(i));
  }
  return kinds;
}

void profile_write_compact(const Profile& profile, std::string& out) {
  JsonWriter w(out, JsonWriter::Style::compact);
  write_json(w, profile);
}

void warning_list_write_compact(const WarningList& list, std::string& out) {
  JsonWriter w(out, JsonWriter::Style::compact);
  write_json(w, list);
}

// The hash follows the member order in `fields`, so reordering changes digests.
std::string Profile::digest() const { return compact_sha256(*this); }

}  // namespace tallyport::model
