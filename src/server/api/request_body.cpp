/*
 * Converts a JSON read failure into the BodyReadError that RequestBody::deserialize returns.
 */
#include "server/api/request_body.h"

namespace tallyport::server::api {

BodyReadError to_body_error(base::json::JsonReadError error) {
  BodyReadError out;
  // Any failure class other than member counts as syntax.
  out.category = error.failure_class == base::json::FailureClass::member
                     ? BodyErrorCategory::data
                     : BodyErrorCategory::syntax;
  out.message = std::move(error.message);
  out.path = error.path_text();
  return out;
}

}  // namespace tallyport::server::api
