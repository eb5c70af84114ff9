#pragma once

// The checks of the layer every request passes through, before routing and around every
// answer. They are pure so that their order and texts can be tested without a socket.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/api/api_error.h"

namespace tallyport::server::http {

// Visible ASCII or tab only; any other byte makes a header value match nothing.
bool is_header_text(std::string_view value);

// The Host header against the accepted values, ignoring ASCII letter case only.
bool host_allowed(const std::optional<std::string_view>& host,
                  const std::vector<std::string>& allowed_hosts);

// Writes (every method but GET, HEAD and OPTIONS) from a browser must come from the public
// origin, or for a loopback HTTP origin from "http://" and one of its aliases.
bool origin_allowed(std::string_view method, const std::optional<std::string_view>& origin,
                    const std::string& public_origin,
                    const std::vector<std::string>& allowed_hosts);

// Whether a decoded query key names a credential; those travel only in the Authorization
// header.
bool query_has_credential(std::string_view query);

// "/api" itself or anything below "/api/", on the raw path.
bool is_api_path(std::string_view path);

// The inbound checks in their fixed order: Host, Origin, credentials in the query.
std::optional<api::ApiError> check_request_head(std::string_view method, std::string_view query,
                                                const std::optional<std::string_view>& host,
                                                const std::optional<std::string_view>& origin,
                                                const std::string& public_origin,
                                                const std::vector<std::string>& allowed_hosts);

// How a request's Transfer-Encoding fields (every value, in order) frame its body. Only one
// final "chunked" can be read; anything else would leave the body's end unknown, and what
// follows could be run as a request of its own. 400 when "chunked" is there but not once and
// last (or the list is empty), 501 for a coding this server does not implement; nothing when
// the framing is sound. The connection is closed after either refusal.
std::optional<std::uint16_t> transfer_coding_refusal(const std::vector<std::string_view>& values);

// The outbound step for every answer: an error answer that is not JSON becomes the JSON
// error of its status (keeping `allow`), then the security headers are set in order.
void finish_answer(api::ApiResponse& answer, const std::string& public_origin);

}  // namespace tallyport::server::http
