/*
 * Prepares the compact API document once and serves that one shared string to each download.
 */
#include "server/http/api_contract.h"

#include <utility>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "server/http/operation.h"

namespace tallyport::server::http {

std::shared_ptr<const std::string> served_openapi_document() {
  // Text that does not parse gives null here and not a failure, so the route can still be built.
  auto value = base::json::parse_json_value(openapi_document_text());
  if (!value) return nullptr;
  return std::make_shared<const std::string>(base::json::to_compact(*value));
}

PrepareJob get_openapi(const AppState& state, std::shared_ptr<const std::string> document) {
  return [state,
          document = std::move(document)](RequestParts& parts) -> api::ApiResult<BlockingBody> {
    // The work uses neither connection nor caller; going through `operation` keeps the
    // authentication.
    return operation(
        state, parts,
        [document](base::SqliteConnection&, const api::User&) -> api::ApiResult<api::ApiResponse> {
          // A null document shows up only now, as an internal error for each download.
          if (!document) return api::ApiError::internal();
          api::ApiResponse answer;
          answer.headers.emplace_back("content-type", "application/json");
          // Shared, not copied: every download sends the same bytes.
          answer.shared_body.push_back(document);
          return answer;
        });
  };
}

}  // namespace tallyport::server::http
