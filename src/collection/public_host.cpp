/*
 * Decides whether a collection host may be contacted, and at which address. pin_public_host takes
 * the addresses a HostResolver yields, judges each one, and builds the pin from the first only
 * when none was refused. An IPv6 address that carries an IPv4 one is unpacked and judged against
 * the IPv4 table; the others go to the IPv6 table. Both tables are searched by registry_answer,
 * and an address that no entry holds counts as public.
 */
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
namespace {

// The IANA special-purpose address registries (IPv4 and IPv6), each entry with its "Globally
// Reachable" column; the most specific entry that holds an address decides. Entries the
// registry marks N/A (deprecated or not a destination) count as not reachable. Multicast and
// the deprecated site-local range are added: neither is ever a collection server.
struct RegistryEntry {
  const char* network;
  bool globally_reachable;
};

// Entries may stand in any order, since the longest matching prefix decides. The array size must
// equal the number of entries: a larger one would leave null network pointers at the end.
constexpr std::array<RegistryEntry, 26> kIpv4Registry = {{
    {"0.0.0.0/8", false},       {"0.0.0.0/32", false},         {"10.0.0.0/8", false},
    {"100.64.0.0/10", false},   {"127.0.0.0/8", false},        {"169.254.0.0/16", false},
    {"172.16.0.0/12", false},   {"192.0.0.0/24", false},       {"192.0.0.0/29", false},
    {"192.0.0.8/32", false},    {"192.0.0.9/32", true},        {"192.0.0.10/32", true},
    {"192.0.0.170/32", false},  {"192.0.0.171/32", false},     {"192.0.2.0/24", false},
    {"192.31.196.0/24", true},  {"192.52.193.0/24", true},     {"192.88.99.0/24", false},
    {"192.168.0.0/16", false},  {"192.175.48.0/24", true},     {"198.18.0.0/15", false},
    {"198.51.100.0/24", false}, {"203.0.113.0/24", false},     {"224.0.0.0/4", false},
    {"240.0.0.0/4", false},     {"255.255.255.255/32", false},
}};

// The translation (64:ff9b::/96), 6to4 (2002::/16), mapped and compatible forms are not listed:
// they carry an IPv4 address that is judged as itself.
constexpr std::array<RegistryEntry, 24> kIpv6Registry = {{
    {"::1/128", false},        {"::/128", false},         {"64:ff9b:1::/48", false},
    {"100::/64", false},       {"100:0:0:1::/64", false}, {"2001::/23", false},
    {"2001::/32", false},      {"2001:1::1/128", true},   {"2001:1::2/128", true},
    {"2001:1::3/128", true},   {"2001:2::/48", false},    {"2001:3::/32", true},
    {"2001:4:112::/48", true}, {"2001:10::/28", false},   {"2001:20::/28", true},
    {"2001:30::/28", true},    {"2001:db8::/32", false},  {"2620:4f:8000::/48", true},
    {"3fff::/20", false},      {"5f00::/16", false},      {"fc00::/7", false},
    {"fe80::/10", false},      {"fec0::/10", false},      {"ff00::/8", false},
}};

template <typename Network, typename Registry, typename Parse, typename Address>
std::optional<bool> registry_answer(const Registry& registry, Parse parse, const Address& address) {
  // Below every real prefix length, so that even a /0 entry could match, and a negative value
  // afterwards means nothing did.
  int best_prefix = -1;
  bool reachable = true;
  for (const auto& entry : registry) {
    std::optional<Network> network = parse(entry.network);
    if (network && network->contains(address) && network->prefix_length > best_prefix) {
      best_prefix = network->prefix_length;
      reachable = entry.globally_reachable;
    }
  }
  if (best_prefix < 0) return std::nullopt;
  return reachable;
}

// Joins two 16-bit groups in host order: 0xc0a8 and 0x0101 give 0xc0a80101, which is 192.168.1.1.
// The high group is widened first, because a promoted int could overflow in the shift.
base::Ipv4Address ipv4_from_groups(std::uint16_t high, std::uint16_t low) {
  return base::Ipv4Address{(std::uint32_t{high} << 16) | low};
}

class SystemResolver final : public HostResolver {
 public:
  base::Result<std::vector<ResolvedAddress>> resolve(const std::string& host) const override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (code != 0) {
      base::Error error("Could not resolve " + base::echoed_text(host), base::ErrorKind::io);
      error.caused_by(gai_strerror(code));
      return error;
    }
    // Frees the list on every return below.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    std::vector<ResolvedAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      ResolvedAddress address;
      if (entry->ai_family == AF_INET) {
        sockaddr_in in{};
        // Copied out rather than read through a cast pointer, which keeps clear of aliasing and
        // alignment rules.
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
    if (addresses.empty()) return base::Error("Could not resolve " + base::echoed_text(host));
    return addresses;
  }
};

}  // namespace

bool is_public_ipv4(base::Ipv4Address address) {
  std::optional<bool> listed =
      registry_answer<base::Ipv4Network>(kIpv4Registry, base::parse_ipv4_network, address);
  return listed.value_or(true);
}

bool is_public_ipv6(const base::Ipv6Address& address) {
  const auto& g = address.groups;
  const bool high_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
  // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (compatible, :: and ::1 among them) carry an IPv4
  // address that is judged as one.
  if (high_zero && (g[5] == 0xffff || g[5] == 0)) {
    return is_public_ipv4(ipv4_from_groups(g[6], g[7]));
  }
  // 64:ff9b::a.b.c.d reaches a.b.c.d through a NAT64 gateway; 2002:aabb:ccdd::/48 is the 6to4
  // network of aa.bb.cc.dd.
  if (g[0] == 0x64 && g[1] == 0xff9b && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0) {
    // Groups 2 to 5 must be zero here; 64:ff9b:1:: has a 1 in group 2 and falls through to its own
    // registry entry.
    return is_public_ipv4(ipv4_from_groups(g[6], g[7]));
  }
  if (g[0] == 0x2002) return is_public_ipv4(ipv4_from_groups(g[1], g[2]));
  std::optional<bool> listed =
      registry_answer<base::Ipv6Network>(kIpv6Registry, base::parse_ipv6_network, address);
  return listed.value_or(true);
}

const HostResolver& system_resolver() {
  // Built once on first use, even with several threads, and valid until the program exits.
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
  // The loop passes an empty list without complaint, and front() on one is undefined, so a
  // resolver that succeeds with no addresses is stopped here.
  if (addresses.empty()) return base::Error("Could not resolve " + base::echoed_text(host));
  const ResolvedAddress& first = addresses.front();
  return base::http::AddressPin{
      host, port, first.is_ipv6 ? base::format_ipv6(first.ipv6) : base::format_ipv4(first.ipv4),
      port};
}

}  // namespace tallyport::collection
