#pragma once

// Changing a document file in place, or into a copy, without losing another program's change
// to it.

#include <filesystem>
#include <functional>

#include "base/result.h"
#include "service/document_files.h"

namespace tallyport::service {

// Reads the document at `source`, changes it and writes the result to `target` (`source`
// itself or another file). Runs updating one file take turns on it: each holds an advisory lock
// on the file from before the read until its target is replaced, whatever data directory it
// uses. The target is replaced only while `source` is still the file that was read, so a run
// that waited while another replaced it fails, asking to run it again, and leaves its target as
// it was ("The review {source} was changed by another program while this command ran; run the
// command again", of kind conflict).
//
// `read` reads the document by its path; a failure of it is the result. `change` then gives the
// changed document staged beside `target` (it may have been made while `read` ran); a failure
// of it is the result once the file is known to be the one read.
// The file that an in-place edit of `file` writes: where `file` is a symbolic link, the file it
// names (so the new document is staged in that file's folder and the link is kept); otherwise
// `file` itself. A link that cannot be followed is returned as it is, for the read to report.
std::filesystem::path in_place_target(const std::filesystem::path& file);

base::Status update_document_file(const std::filesystem::path& source,
                                  const std::filesystem::path& target,
                                  const std::function<base::Status()>& read,
                                  const std::function<base::Result<StagedDocument>()>& change);

}  // namespace tallyport::service
