/*
 * Judges a token by its form alone, without looking up whether it exists.
 */
#include "server/api/access_token.h"

namespace tallyport::server::api {

bool has_access_token_form(std::string_view token) {
  if (token.size() != kAccessTokenLength) return false;
  if (token.substr(0, kAccessTokenPrefix.size()) != kAccessTokenPrefix) return false;
  // The length check has to come first: it keeps this index in range.
  if (token[kAccessTokenPrefix.size()] != '_') return false;
  for (char c : token.substr(kAccessTokenPrefix.size() + 1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace tallyport::server::api
