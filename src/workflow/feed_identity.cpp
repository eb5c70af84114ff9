/*
 * Reduces a server URL to its bare origin, refusing in turn whatever an origin cannot carry, and
 * hashes an origin with a workflow id into one identity. The two functions share no state: the
 * digest takes its origin as given, so a caller passes it the text that the check returned if
 * equal servers are to get equal identities.
 */
#include "workflow/feed_identity.h"

#include "base/digest.h"
#include "base/url.h"

namespace tallyport::workflow {
namespace {

bool is_loopback_literal(const base::Host& host) {
  switch (host.kind) {
    case base::HostKind::ipv4:
      return host.ipv4.octets()[0] == 127;
    case base::HostKind::ipv6:
      return host.ipv6.groups == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    case base::HostKind::domain:
      // The parser has lower-cased it already; "localhost." or "a.localhost" do not count.
      return host.text == "localhost";
    default:
      return false;
  }
}

}  // namespace

base::Result<std::string> check_feed_origin(std::string_view server) {
  auto url = base::parse_url(server);
  if (!url) return base::Error("Server must be a valid HTTP(S) origin");
  if (!url->username.empty() || !url->password.empty()) {
    return base::Error("Server URL must not contain credentials");
  }
  if (url->query || url->fragment) {
    return base::Error("Server URL must not contain a query or fragment");
  }
  const std::string path = url->pathname();
  if (!path.empty() && path != "/") {
    return base::Error("Server must be an origin without a path prefix");
  }
  const bool https = url->scheme == "https" && url->host;
  const bool loopback_http = url->scheme == "http" && url->host && is_loopback_literal(*url->host);
  if (!https && !loopback_http) {
    return base::Error("HTTPS is required except for literal loopback addresses or localhost");
  }
  return url->origin();
}

std::string feed_identity(std::string_view origin, std::string_view workflow_id) {
  // The newlines keep the parts apart: without them "h:1" with "23" would hash the same as "h:12"
  // with "3".
  std::string text = "tallyport-published-feed\n";
  text += origin;
  text += '\n';
  text += workflow_id;
  return base::sha256_hex(text);
}

}  // namespace tallyport::workflow
