#pragma once

#include "base/error.h"

namespace tallyport::base {

// The system's own error for an errno value, as "No such file or directory (os error 2)",
// of kind io.
Error os_error(int code);

}  // namespace tallyport::base
