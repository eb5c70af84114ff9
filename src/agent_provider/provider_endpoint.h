#pragma once

// The rule for the base URL of a chat-completions provider: an administrator's URL is stored in
// one normal form, and the client brings the stored text to it again before every call.

#include <string>
#include <string_view>
#include <variant>

#include "base/url.h"

namespace tallyport::agent_provider {

// A failure of the provider client: a fixed code and a fixed user text, shown to members as
// they stand.
struct ProviderFailure {
  std::string_view code;
  std::string_view message;
  bool operator==(const ProviderFailure&) const = default;
};

inline constexpr std::string_view kEndpointUnreadable = "Enter a valid provider API base URL.";
inline constexpr std::string_view kEndpointRefused =
    "Use an HTTPS provider URL, or HTTP on localhost for a local model. Put the API key in its "
    "separate field; URL credentials, query strings, and fragments are not accepted.";
inline constexpr std::size_t kMaxEndpointBytes = 2048;

// 127.0.0.0/8, ::1, or the domain "localhost" (no trailing dot, no subdomain).
bool is_loopback_host(const base::Url& url);

// The base URL without trailing slashes and without one trailing "/chat/completions"; https to
// any host, plain http only to a loopback host; no credentials, query or fragment.
std::variant<std::string, ProviderFailure> normalize_provider_endpoint(std::string_view text);

// Whether the text holds a character of U+0000-U+001F or U+007F-U+009F (tab and line breaks
// included).
bool find_control_character(std::string_view text);

}  // namespace tallyport::agent_provider
