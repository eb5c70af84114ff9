/*
 * Produces printable text for command results, returning an error where a path is not valid UTF-8.
 */
#include "model/results.h"

#include "base/utf8.h"

namespace tallyport::model {
namespace {

base::Error invalid_path_text() { return base::Error("path contains invalid UTF-8 characters"); }

}  // namespace

base::Result<std::string> source_change_write_pretty(const SourceChange& change) {
  // Checked before writing, so a failure yields no partial text.
  if (!base::is_valid_utf8(change.output)) return invalid_path_text();
  return to_pretty(change);
}

base::Result<std::string> path_to_string(const std::filesystem::path& path) {
  if (!base::is_valid_utf8(path.native())) return invalid_path_text();
  return path.native();
}

}  // namespace tallyport::model
