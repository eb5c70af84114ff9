#pragma once

// A TAXII 2.1 objects answer normalised into a STIX bundle whose id depends only on the bytes
// of the answer, so an unchanged answer is written as an unchanged file.

#include <string>
#include <string_view>

#include "base/result.h"

namespace tallyport::collection {

// "bundle--" and a version-5-shaped UUID from the first 16 bytes of SHA-256 of `body`.
std::string taxii_bundle_id(std::string_view body);

// The pretty bundle {"id", "objects", "type": "bundle"} with members in byte order at every
// depth and no final line feed. Fails when the body is not JSON, has no "objects" array, or
// the bundle passes 20 MiB.
base::Result<std::string> taxii_bundle(std::string_view body);

}  // namespace tallyport::collection
