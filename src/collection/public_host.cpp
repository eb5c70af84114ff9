#include "collection/public_host.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "base/text.h"
namespace tallyport::collection {
#include "base/text.h"
namespace {
#include "base/text.h"
// The IANA special-purpose address registries (IPv4 and IPv6), each entry with its "Globally
#include "base/text.h"
// Reachable" column; the most specific entry that holds an address decides. Entries the
#include "base/text.h"
// registry marks N/A (deprecated or not a destination) count as not reachable. Multicast and
#include "base/text.h"
// the deprecated site-local range are added: neither is ever a collection server.
#include "base/text.h"
struct RegistryEntry {
#include "base/text.h"
  const char* network;
#include "base/text.h"
  bool globally_reachable;
#include "base/text.h"
};
#include "base/text.h"
constexpr std::array<RegistryEntry, 26> kIpv4Registry = {{
#include "base/text.h"
    {"0.0.0.0/8", false},       {"0.0.0.0/32", false},         {"10.0.0.0/8", false},
#include "base/text.h"
    {"100.64.0.0/10", false},   {"127.0.0.0/8", false},        {"169.254.0.0/16", false},
#include "base/text.h"
    {"172.16.0.0/12", false},   {"192.0.0.0/24", false},       {"192.0.0.0/29", false},
#include "base/text.h"
    {"192.0.0.8/32", false},    {"192.0.0.9/32", true},        {"192.0.0.10/32", true},
#include "base/text.h"
    {"192.0.0.170/32", false},  {"192.0.0.171/32", false},     {"192.0.2.0/24", false},
#include "base/text.h"
    {"192.31.196.0/24", true},  {"192.52.193.0/24", true},     {"192.88.99.0/24", false},
#include "base/text.h"
    {"192.168.0.0/16", false},  {"192.175.48.0/24", true},     {"198.18.0.0/15", false},
#include "base/text.h"
    {"198.51.100.0/24", false}, {"203.0.113.0/24", false},     {"224.0.0.0/4", false},
#include "base/text.h"
    {"240.0.0.0/4", false},     {"255.255.255.255/32", false},
#include "base/text.h"
}};
#include "base/text.h"
// The translation (64:ff9b::/96), 6to4 (2002::/16), mapped and compatible forms are not listed:
#include "base/text.h"
// they carry an IPv4 address that is judged as itself.
#include "base/text.h"
constexpr std::array<RegistryEntry, 24> kIpv6Registry = {{
#include "base/text.h"
    {"::1/128", false},        {"::/128", false},         {"64:ff9b:1::/48", false},
#include "base/text.h"
    {"100::/64", false},       {"100:0:0:1::/64", false}, {"2001::/23", false},
#include "base/text.h"
    {"2001::/32", false},      {"2001:1::1/128", true},   {"2001:1::2/128", true},
#include "base/text.h"
    {"2001:1::3/128", true},   {"2001:2::/48", false},    {"2001:3::/32", true},
#include "base/text.h"
    {"2001:4:112::/48", true}, {"2001:10::/28", false},   {"2001:20::/28", true},
#include "base/text.h"
    {"2001:30::/28", true},    {"2001:db8::/32", false},  {"2620:4f:8000::/48", true},
#include "base/text.h"
    {"3fff::/20", false},      {"5f00::/16", false},      {"fc00::/7", false},
#include "base/text.h"
    {"fe80::/10", false},      {"fec0::/10", false},      {"ff00::/8", false},
#include "base/text.h"
}};
#include "base/text.h"
template <typename Network, typename Registry, typename Parse, typename Address>
#include "base/text.h"
std::optional<bool> registry_answer(const Registry& registry, Parse parse, const Address& address) {
#include "base/text.h"
  int best_prefix = -1;
#include "base/text.h"
  bool reachable = true;
#include "base/text.h"
  for (const auto& entry : registry) {
#include "base/text.h"
    std::optional<Network> network = parse(entry.network);
#include "base/text.h"
    if (network && network->contains(address) && network->prefix_length > best_prefix) {
#include "base/text.h"
      best_prefix = network->prefix_length;
#include "base/text.h"
      reachable = entry.globally_reachable;
#include "base/text.h"
    }
#include "base/text.h"
  }
#include "base/text.h"
  if (best_prefix < 0) return std::nullopt;
#include "base/text.h"
  return reachable;
#include "base/text.h"
}
#include "base/text.h"
base::Ipv4Address ipv4_from_groups(std::uint16_t high, std::uint16_t low) {
#include "base/text.h"
  return base::Ipv4Address{(std::uint32_t{high} << 16) | low};
#include "base/text.h"
}
#include "base/text.h"
class SystemResolver final : public HostResolver {
#include "base/text.h"
 public:
#include "base/text.h"
  base::Result<std::vector<ResolvedAddress>> resolve(const std::string& host) const override {
#include "base/text.h"
    addrinfo hints{};
#include "base/text.h"
    hints.ai_family = AF_UNSPEC;
#include "base/text.h"
    hints.ai_socktype = SOCK_STREAM;
#include "base/text.h"
    addrinfo* found = nullptr;
#include "base/text.h"
    int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
#include "base/text.h"
    if (code != 0) {
#include "base/text.h"
      base::Error error("Could not resolve " + base::echoed_text(host), base::ErrorKind::io);
#include "base/text.h"
      error.caused_by(gai_strerror(code));
#include "base/text.h"
      return error;
#include "base/text.h"
    }
#include "base/text.h"
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
#include "base/text.h"
    std::vector<ResolvedAddress> addresses;
#include "base/text.h"
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
#include "base/text.h"
      ResolvedAddress address;
#include "base/text.h"
      if (entry->ai_family == AF_INET) {
#include "base/text.h"
        sockaddr_in in{};
#include "base/text.h"
        std::memcpy(&in, entry->ai_addr, sizeof in);
#include "base/text.h"
        address.ipv4 = base::Ipv4Address{ntohl(in.sin_addr.s_addr)};
#include "base/text.h"
      } else if (entry->ai_family == AF_INET6) {
#include "base/text.h"
        sockaddr_in6 in6{};
#include "base/text.h"
        std::memcpy(&in6, entry->ai_addr, sizeof in6);
#include "base/text.h"
        std::array<std::uint8_t, 16> bytes{};
#include "base/text.h"
        std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
#include "base/text.h"
        address.is_ipv6 = true;
#include "base/text.h"
        address.ipv6 = base::Ipv6Address::from_bytes(bytes);
#include "base/text.h"
      } else {
#include "base/text.h"
        continue;
#include "base/text.h"
      }
#include "base/text.h"
      addresses.push_back(address);
#include "base/text.h"
    }
#include "base/text.h"
    if (addresses.empty()) return base::Error("Could not resolve " + base::echoed_text(host));
#include "base/text.h"
    return addresses;
#include "base/text.h"
  }
#include "base/text.h"
};
#include "base/text.h"
}  // namespace
#include "base/text.h"
bool is_public_ipv4(base::Ipv4Address address) {
#include "base/text.h"
  std::optional<bool> listed =
#include "base/text.h"
      registry_answer<base::Ipv4Network>(kIpv4Registry, base::parse_ipv4_network, address);
#include "base/text.h"
  return listed.value_or(true);
#include "base/text.h"
}
#include "base/text.h"
bool is_public_ipv6(const base::Ipv6Address& address) {
#include "base/text.h"
  const auto& g = address.groups;
#include "base/text.h"
  const bool high_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
#include "base/text.h"
  // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible, :: and ::1 among them) carry an IPv4
#include "base/text.h"
  // address that is judged as one.
#include "base/text.h"
  if (high_zero && (g[5] == 0xffff || g[5] == 0)) {
#include "base/text.h"
    return is_public_ipv4(ipv4_from_groups(g[6], g[7]));
#include "base/text.h"
  }
#include "base/text.h"
  // 64:ff9b::a.b.c.d reaches a.b.c.d through a NAT64 gateway; 2002:aabb:ccdd::/48 is the 6to4
#include "base/text.h"
  // network of aa.bb.cc.dd.
#include "base/text.h"
  if (g[0] == 0x64 && g[1] == 0xff9b && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0) {
#include "base/text.h"
    return is_public_ipv4(ipv4_from_groups(g[6], g[7]));
#include "base/text.h"
  }
#include "base/text.h"
  if (g[0] == 0x2002) return is_public_ipv4(ipv4_from_groups(g[1], g[2]));
#include "base/text.h"
  std::optional<bool> listed =
#include "base/text.h"
      registry_answer<base::Ipv6Network>(kIpv6Registry, base::parse_ipv6_network, address);
#include "base/text.h"
  return listed.value_or(true);
#include "base/text.h"
}
#include "base/text.h"
const HostResolver& system_resolver() {
#include "base/text.h"
  static const SystemResolver resolver;
#include "base/text.h"
  return resolver;
#include "base/text.h"
}
#include "base/text.h"
base::Result<base::http::AddressPin> pin_public_host(const std::string& host, std::uint16_t port,
#include "base/text.h"
                                                     const HostResolver& resolver) {
#include "base/text.h"
  TP_TRY_ASSIGN(std::vector<ResolvedAddress> addresses, resolver.resolve(host));
#include "base/text.h"
  for (const ResolvedAddress& address : addresses) {
#include "base/text.h"
    bool is_public = address.is_ipv6 ? is_public_ipv6(address.ipv6) : is_public_ipv4(address.ipv4);
#include "base/text.h"
    if (!is_public) return base::Error(std::string(kNonPublicHostMessage));
#include "base/text.h"
  }
#include "base/text.h"
  if (addresses.empty()) return base::Error("Could not resolve " + base::echoed_text(host));
#include "base/text.h"
  const ResolvedAddress& first = addresses.front();
#include "base/text.h"
  return base::http::AddressPin{
#include "base/text.h"
      host, port, first.is_ipv6 ? base::format_ipv6(first.ipv6) : base::format_ipv4(first.ipv4),
#include "base/text.h"
      port};
#include "base/text.h"
}
#include "base/text.h"
}  // namespace tallyport::collection
