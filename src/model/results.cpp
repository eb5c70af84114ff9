#include "model/results.h"

#include "base/utf8.h"

namespace tallyport::model {

base::Result<std::string> source_change_write_pretty(const SourceChange& change) {
  if (!base::is_valid_utf8(change.output)) {
    return base::Error("path contains invalid UTF-8 characters");
  }
  return to_pretty(change);
}

}  // namespace tallyport::model
