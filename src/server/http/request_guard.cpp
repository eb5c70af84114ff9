/*
 * Decides whether a request's head may go further and puts an answer into its final shape.
 * Inbound, check_request_head runs the Host, Origin and query tests and returns the first refusal,
 * while transfer_coding_refusal judges the body's framing by itself. Outbound, finish_answer
 * rewrites error answers that are not JSON and then sets the security headers. The functions keep
 * no state, so each result depends on the arguments alone.
 */
#include "server/http/request_guard.h"

#include <algorithm>

#include "base/text.h"
#include "server/api/query.h"

namespace tallyport::server::http {
namespace {

bool is_safe_method(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

const std::string* find_header(const api::ApiResponse& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers) {
    if (base::ascii_iequal(key, name)) return &value;
  }
  return nullptr;
}

void set_header(api::ApiResponse& answer, std::string_view name, std::string_view value) {
  // Removes every header of that name before adding one, so a value set earlier by a handler can
  // neither survive nor appear twice.
  std::erase_if(answer.headers,
                [&](const auto& header) { return base::ascii_iequal(header.first, name); });
  answer.headers.emplace_back(name, value);
}

api::ApiError conversion_for(std::uint16_t status) {
  switch (status) {
    case 405:
      return api::ApiError::method_not_allowed();
    case 413:
      return api::ApiError::payload_too_large();
    case 415:
      return api::ApiError::unsupported_media_type();
    default:
      return api::ApiError::unparsable(status);
  }
}

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'self'";

}  // namespace

bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a byte such as 0xE9 would be negative; the cast makes it 233, above
    // 0x7E, so it is refused.
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

bool host_allowed(const std::optional<std::string_view>& host,
                  const std::vector<std::string>& allowed_hosts) {
  if (!host || !is_header_text(*host)) return false;
  return std::any_of(allowed_hosts.begin(), allowed_hosts.end(), [&](const std::string& allowed) {
    return base::ascii_iequal(*host, allowed);
  });
}

bool origin_allowed(std::string_view method, const std::optional<std::string_view>& origin,
                    const std::string& public_origin,
                    const std::vector<std::string>& allowed_hosts) {
  // A missing Origin passes, as clients other than browsers commonly send none; a present one is
  // tested only for methods that write.
  if (is_safe_method(method) || !origin) return true;
  if (!is_header_text(*origin)) return false;
  if (*origin == public_origin) return true;
  constexpr std::string_view kHttp = "http://";
  if (public_origin.starts_with(kHttp) && origin->starts_with(kHttp)) {
    const std::string_view rest = origin->substr(kHttp.size());
    return std::find(allowed_hosts.begin(), allowed_hosts.end(), rest) != allowed_hosts.end();
  }
  return false;
}

bool query_has_credential(std::string_view query) {
  for (const auto& [key, value] : api::decode_query(query)) {
    if (key == "token" || key == "api_key" || key == "access_token" || key == "authorization") {
      return true;
    }
  }
  return false;
}

bool is_api_path(std::string_view path) {
  return path == "/api" || (path.size() > 4 && path.starts_with("/api/"));
}

std::optional<api::ApiError> check_request_head(std::string_view method, std::string_view query,
                                                const std::optional<std::string_view>& host,
                                                const std::optional<std::string_view>& origin,
                                                const std::string& public_origin,
                                                const std::vector<std::string>& allowed_hosts) {
  // Host comes first, so a request failing several tests is answered with the Host error.
  if (!host_allowed(host, allowed_hosts)) return api::ApiError::invalid_host();
  if (!origin_allowed(method, origin, public_origin, allowed_hosts)) {
    return api::ApiError::invalid_origin();
  }
  if (query_has_credential(query)) return api::ApiError::credential_in_query();
  return std::nullopt;
}

std::optional<std::uint16_t> transfer_coding_refusal(const std::vector<std::string_view>& values) {
  std::vector<std::string> codings;
  for (std::string_view value : values) {
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      std::string_view element = value.substr(0, comma);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      // A coding's parameters play no part in which coding it is.
      element = element.substr(0, element.find(';'));
      while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) {
        element.remove_prefix(1);
      }
      while (!element.empty() && (element.back() == ' ' || element.back() == '\t')) {
        element.remove_suffix(1);
      }
      // Blank elements are dropped, so "chunked, ," still counts as one coding.
      if (!element.empty()) codings.push_back(base::ascii_lower(element));
    }
  }
  if (codings.empty()) return 400;
  const auto chunked = std::count(codings.begin(), codings.end(), "chunked");
  // "chunked, gzip" gives 400 because chunked is not last, "gzip, chunked" gives 501 because a
  // second coding remains, "gzip" alone gives 501, and "Chunked" passes once lowered.
  if (chunked > 1 || (chunked == 1 && codings.back() != "chunked")) return 400;
  if (chunked == 0 || codings.size() > 1) return 501;
  return std::nullopt;
}

void finish_answer(api::ApiResponse& answer, const std::string& public_origin) {
  if (answer.status >= 400 && answer.status <= 599) {
    const std::string* type = find_header(answer, "content-type");
    // The test is a prefix of 16 bytes, so "application/json; charset=utf-8" is kept as it stands,
    // while "text/plain" or no type at all leads to conversion.
    const bool json = type && is_header_text(*type) && type->size() >= 16 &&
                      type->compare(0, 16, "application/json") == 0;
    if (!json) {
      // Copied out before the answer is replaced, since the pointer find_header returns refers to
      // a header of the old answer.
      std::optional<std::string> allow;
      if (const std::string* a = find_header(answer, "allow")) allow = *a;
      answer = conversion_for(answer.status).into_response();
      if (allow) answer.headers.emplace_back("allow", *allow);
    }
  }
  // Set after the conversion, which replaces the whole answer and would drop headers added
  // earlier.
  set_header(answer, "cache-control", "no-store");
  set_header(answer, "x-content-type-options", "nosniff");
  set_header(answer, "referrer-policy", "no-referrer");
  set_header(answer, "x-frame-options", "DENY");
  set_header(answer, "content-security-policy", kContentSecurityPolicy);
  if (public_origin.size() > 7 && public_origin.starts_with("https://")) {
    set_header(answer, "strict-transport-security", "max-age=31536000");
  }
}

}  // namespace tallyport::server::http
