/*
 * Turns a path's native bytes into message text by lossy conversion.
 */
#include "service/internal/path_text.h"

#include "base/utf8.h"

namespace tallyport::service::internal {

std::string path_text(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

}  // namespace tallyport::service::internal
