#pragma once

// The OpenAPI document of the team API: one fixed text compiled in from
// assets/openapi/openapi.json, and the operation that hands it out.

#include <memory>
#include <string>
#include <string_view>

#include "server/http/app_state.h"
#include "server/http/router.h"

namespace tallyport::server::http {

// The document as stored (generated at build time).
std::string_view openapi_document_text();

// The document as it is sent: parsed and written again as compact JSON with the members of every
// object in byte order. Null when the stored text is not JSON.
std::shared_ptr<const std::string> served_openapi_document();

// GET /api/openapi.json. The document is parsed once, when the route table is built, so a
// download holds the store lock only for its authentication.
PrepareJob get_openapi(const AppState& state, std::shared_ptr<const std::string> document);

}  // namespace tallyport::server::http
