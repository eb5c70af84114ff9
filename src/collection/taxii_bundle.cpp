/*
 * Turns a TAXII response body into the text of a STIX bundle, keeping only its objects array. The
 * id is hashed from the raw body, not the parsed value, so even a change of whitespace gives a new
 * id.
 */
#include "collection/taxii_bundle.h"

#include "base/digest.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/limits.h"
#include "model/validation.h"

namespace tallyport::collection {

std::string taxii_bundle_id(std::string_view body) {
  base::Sha256 digest;
  digest.update(body);
  std::array<unsigned char, 32> bytes = digest.finish();
  // The high four bits become the version, so 0x3c turns into 0x5c; below, the top two bits become
  // the variant, so 0xff turns into 0xbf.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x50);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string hex = base::to_hex(bytes.data(), 16);
  return "bundle--" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

base::Result<std::string> taxii_bundle(std::string_view body) {
  auto answer = base::json::parse_json_value(body);
  if (!answer)
    return base::Error("TAXII response is not JSON").caused_by(answer.error().to_string());
  // A body that is valid JSON but not an object gets the same error as a missing array.
  const base::json::Value* objects = answer->is_object() ? answer->find("objects") : nullptr;
  if (objects == nullptr || !objects->is_array()) {
    return base::Error("TAXII 2.1 response must contain an objects array");
  }
  base::json::Value bundle;
  bundle.set("id", taxii_bundle_id(body));
  bundle.set("objects", *objects);
  bundle.set("type", "bundle");
  std::string text = base::json::to_pretty(bundle);
  // Measured after formatting, since indentation can make the bundle larger than the body.
  if (text.size() > base::kMaxTextBytes) {
    return base::Error("Normalized TAXII bundle exceeds 20 MiB", base::ErrorKind::too_large);
  }
  return text;
}

}  // namespace tallyport::collection
