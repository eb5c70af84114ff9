#include "workflow/records/release.h"

namespace tallyport::workflow {

std::string release_digest(const Release& release) {
  Release copy = release;
  copy.digest.clear();
  return model::compact_sha256(copy);
}

}  // namespace tallyport::workflow
