#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "model/case.h"
#include "service/data_directory.h"
#include "service/store_context.h"

namespace tallyport::service::internal {

// A case save whose checks have all passed: what remains is the write itself.
struct PreparedCaseSave {
  std::filesystem::path path;
  std::string bytes;  // the document with its final line feed, within MAX_DOCUMENT_BYTES
};

// Everything `save_case` checks (validation, the stored creation time and publications, the
// document cap), without writing. Publication runs this before its bundle is written so that a
// bundle is only created when its case record can follow.
base::Result<PreparedCaseSave> prepare_case_save(const DataDirectory& store, const model::Case& c,
                                                 const StoreContext& context);

base::Status commit_case_save(const PreparedCaseSave& save, const StoreContext& context);

}  // namespace tallyport::service::internal
