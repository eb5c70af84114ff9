#pragma once

// Collection connects only to public addresses. The configured name is resolved once, every
// address it yields must be public, and the connection is then pinned to one of those
// addresses, so a second lookup (DNS rebinding) cannot send it elsewhere.

#include <cstdint>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/ip.h"
#include "base/result.h"

namespace tallyport::collection {

inline constexpr std::string_view kNonPublicHostMessage =
    "Collection host must be a public DNS name, not a private or loopback IP";

// True only for an address that the IANA special-purpose registries call globally reachable or
// do not list; multicast and site-local are never public. An IPv4 address carried in an IPv6
// one (mapped, compatible, NAT64 64:ff9b::/96, 6to4 2002::/16) is judged as itself.
bool is_public_ipv4(base::Ipv4Address address);
bool is_public_ipv6(const base::Ipv6Address& address);

struct ResolvedAddress {
  bool is_ipv6 = false;
  base::Ipv4Address ipv4;
  base::Ipv6Address ipv6;
};

// Looks a host name up; tests answer with chosen addresses.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  virtual base::Result<std::vector<ResolvedAddress>> resolve(const std::string& host) const = 0;
};

// getaddrinfo, for TCP.
const HostResolver& system_resolver();

// Resolves `host` and pins `port` on it to its first address when every address is public;
// otherwise fails with kNonPublicHostMessage. A failed lookup is returned as it is.
base::Result<base::http::AddressPin> pin_public_host(const std::string& host, std::uint16_t port,
                                                     const HostResolver& resolver);

}  // namespace tallyport::collection
