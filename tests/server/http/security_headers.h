#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tallyport::server::http {

// The headers every answer carries, in order, for a server without an HTTPS origin.
inline const std::vector<std::pair<std::string, std::string>> kSecurityHeaders = {
    {"cache-control", "no-store"},
    {"x-content-type-options", "nosniff"},
    {"referrer-policy", "no-referrer"},
    {"x-frame-options", "DENY"},
    {"content-security-policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
     "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
     "form-action 'self'"},
};

}  // namespace tallyport::server::http
