#include "model/profile.h"

namespace tallyport::model {

void profile_write_compact(const Profile& profile, std::string& out) {
  JsonWriter w(out, JsonWriter::Style::compact);
  write_json(w, profile);
}

void warning_list_write_compact(const WarningList& list, std::string& out) {
  JsonWriter w(out, JsonWriter::Style::compact);
  write_json(w, list);
}

std::string Profile::digest() const { return compact_sha256(*this); }

}  // namespace tallyport::model
