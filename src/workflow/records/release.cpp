#include "workflow/records/release.h"

namespace tallyport::workflow {

std::string release_digest(const Release& release) {
  if (release.digest.empty()) return model::compact_sha256(release);
  Release copy = release;
  copy.digest.clear();
  return model::compact_sha256(copy);
}

std::string release_digest(const Release& release, base::Executor& executor) {
  // A release being sealed has no digest yet, so it is its own text to digest: no copy.
  if (release.digest.empty()) return model::compact_sha256(release, &executor);
  Release copy = release;
  copy.digest.clear();
  return model::compact_sha256(copy, &executor);
}

}  // namespace tallyport::workflow
