#pragma once

// The form of a team access token: a fixed prefix, "_" and three random version-4 UUIDs as 32
// hex digits each, 101 ASCII characters in all. Servers keep only its SHA-256 hex.

#include <cstddef>
#include <string_view>

namespace tallyport::server::api {

inline constexpr std::string_view kAccessTokenPrefix = "tlpt";
inline constexpr std::size_t kAccessTokenLength = 101;
// "Bearer " and a token.
inline constexpr std::string_view kBearerScheme = "Bearer ";

// Whether `token` is the prefix, "_" and 96 hex digits. Upper-case digits pass here, though no
// token is ever made with them.
bool has_access_token_form(std::string_view token);

}  // namespace tallyport::server::api
