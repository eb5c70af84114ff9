#include "collection/public_host.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <memory>

namespace tallyport::collection {
namespace {

struct Ipv4Range {
  std::uint32_t address;
  int prefix_length;
};

// Unspecified ("this network"), private, loopback, link-local and multicast.
constexpr std::array<Ipv4Range, 7> kNonPublicIpv4 = {{
    {0x00000000, 8},
    {0x0a000000, 8},
    {0x7f000000, 8},
    {0xa9fe0000, 16},
    {0xac100000, 12},
    {0xc0a80000, 16},
    {0xe0000000, 4},
}};

class SystemResolver final : public HostResolver {
 public:
  base::Result<std::vector<ResolvedAddress>> resolve(const std::string& host) const override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (code != 0) {
      base::Error error("Could not resolve " + host, base::ErrorKind::io);
      error.caused_by(gai_strerror(code));
      return error;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    std::vector<ResolvedAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      ResolvedAddress address;
      if (entry->ai_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, entry->ai_addr, sizeof in);
        address.ipv4 = base::Ipv4Address{ntohl(in.sin_addr.s_addr)};
      } else if (entry->ai_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, entry->ai_addr, sizeof in6);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
        address.is_ipv6 = true;
        address.ipv6 = base::Ipv6Address::from_bytes(bytes);
      } else {
        continue;
      }
      addresses.push_back(address);
    }
    if (addresses.empty()) return base::Error("Could not resolve " + host);
    return addresses;
  }
};

}  // namespace

bool is_public_ipv4(base::Ipv4Address address) {
  for (const Ipv4Range& range : kNonPublicIpv4) {
    if (base::Ipv4Network{base::Ipv4Address{range.address}, range.prefix_length}.contains(
            address)) {
      return false;
    }
  }
  return true;
}

bool is_public_ipv6(const base::Ipv6Address& address) {
  const auto& g = address.groups;
  const bool high_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
  // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible, :: and ::1 among them) carry an IPv4
  // address that is judged as one.
  if (high_zero && (g[5] == 0xffff || g[5] == 0)) {
    return is_public_ipv4(base::Ipv4Address{(std::uint32_t{g[6]} << 16) | g[7]});
  }
  if ((g[0] & 0xffc0) == 0xfe80) return false;  // link-local
  if ((g[0] & 0xfe00) == 0xfc00) return false;  // unique-local
  if ((g[0] & 0xff00) == 0xff00) return false;  // multicast
  return true;
}

const HostResolver& system_resolver() {
  static const SystemResolver resolver;
  return resolver;
}

base::Result<base::http::AddressPin> pin_public_host(const std::string& host, std::uint16_t port,
                                                     const HostResolver& resolver) {
  TP_TRY_ASSIGN(std::vector<ResolvedAddress> addresses, resolver.resolve(host));
  for (const ResolvedAddress& address : addresses) {
    bool is_public = address.is_ipv6 ? is_public_ipv6(address.ipv6) : is_public_ipv4(address.ipv4);
    if (!is_public) return base::Error(std::string(kNonPublicHostMessage));
  }
  if (addresses.empty()) return base::Error("Could not resolve " + host);
  const ResolvedAddress& first = addresses.front();
  return base::http::AddressPin{
      host, port, first.is_ipv6 ? base::format_ipv6(first.ipv6) : base::format_ipv4(first.ipv4),
      port};
}

}  // namespace tallyport::collection
