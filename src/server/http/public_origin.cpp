/*
 * Turns the configured or derived origin text into one normalised origin and the Host values that
 * go with it. The text is parsed first, then refused step by step on scheme, extra parts, host and
 * plain HTTP off loopback, so the list of hosts is built only from an origin that passed those
 * checks.
 */
#include "server/http/public_origin.h"

#include <algorithm>
#include <array>

#include "base/url.h"

namespace tallyport::server::http {
namespace {

bool is_loopback_host(const base::Host& host) {
  switch (host.kind) {
    case base::HostKind::domain:
      return host.text == "localhost";
    case base::HostKind::ipv4:
      return (host.ipv4.value >> 24) == 127;
    case base::HostKind::ipv6:
      return host.ipv6.groups == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    default:
      return false;
  }
}

}  // namespace

std::string BindAddress::ip() const {
  std::string_view host(text);
  // Cutting at the last colon keeps those inside an IPv6 address: "[::1]:4783" becomes "[::1]",
  // and the brackets go next, leaving "::1".
  host = host.substr(0, host.rfind(':'));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

BindAddress BindAddress::with_port(std::uint16_t bound) const {
  BindAddress out = *this;
  out.text = text.substr(0, text.rfind(':') + 1) + std::to_string(bound);
  out.port = bound;
  return out;
}

base::Result<ServerOrigin> resolve_public_origin(const std::optional<std::string>& given,
                                                 const BindAddress& bind) {
  const std::string text = given ? *given : "http://" + bind.text;
  auto parsed = base::parse_url(text);
  if (!parsed) return std::move(parsed).error().context("public-origin must be an HTTP(S) origin");
  const base::Url& url = *parsed;
  if (url.scheme != "http" && url.scheme != "https") {
    return base::Error("public-origin must use HTTP or HTTPS");
  }
  if (!url.username.empty() || !url.password.empty() || url.query || url.fragment ||
      url.pathname() != "/") {
    return base::Error("public-origin must contain only scheme, host, and optional port");
  }
  if (!url.host || url.host->kind == base::HostKind::empty) {
    return base::Error("public-origin requires a hostname");
  }
  const bool loopback_http = url.scheme == "http" && is_loopback_host(*url.host) && bind.loopback;
  if (url.scheme == "http" && !loopback_http) {
    return base::Error(
        "A network-facing server requires an explicit HTTPS public-origin and a TLS reverse "
        "proxy; direct HTTP is limited to loopback");
  }
  ServerOrigin out;
  out.public_origin = url.origin();
  const auto sep = out.public_origin.find("://");
  if (sep == std::string::npos) return base::Error("Invalid origin");
  out.allowed_hosts.push_back(out.public_origin.substr(sep + 3));
  if (loopback_http) {
    for (const char* alias : {"localhost:", "127.0.0.1:", "[::1]:"}) {
      // The aliases carry the bind port, not the origin's; the search keeps out one already
      // listed.
      std::string host = alias + std::to_string(bind.port);
      if (std::find(out.allowed_hosts.begin(), out.allowed_hosts.end(), host) ==
          out.allowed_hosts.end()) {
        out.allowed_hosts.push_back(std::move(host));
      }
    }
  }
  return out;
}

}  // namespace tallyport::server::http
