/*
 * Writes a case through the caller's writer, and a release record through its own compact one.
 */
#include "model/case.h"

namespace tallyport::model {

void case_write_pretty(const Case& c, JsonWriter& writer) { write_json(writer, c); }

void release_record_write_compact(const ReleaseRecord& r, std::string& out) {
  JsonWriter w(out, JsonWriter::Style::compact);
  write_json(w, r);
}

}  // namespace tallyport::model
