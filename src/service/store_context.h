#pragma once

#include <functional>
#include <string>

#include "base/time.h"
#include "base/uuid.h"
#include "model/validation.h"
#include "service/document_files.h"

namespace tallyport::service {

// What the case, profile, comparison and publication operations take from outside: the
// engine's profile checks and re-analysis, the clock, the source of new identifiers and the
// file-writer system calls. Tests replace any of them to get fixed output or forced failures.
struct StoreContext {
  const model::ReviewValidationServices& validation;
  const base::Clock& clock;
  std::function<std::string()> new_id = [] { return base::new_uuid(); };
  base::FileWriterSystem& files = base::system_file_writer();

  std::string now() const { return base::now_rfc3339(clock); }
};

}  // namespace tallyport::service
