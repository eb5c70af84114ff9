/*
 * Decides whether an indicator may be sent to outside providers, choosing a check by the
 * indicator's kind. Addresses are parsed strictly and compared with reserved ranges, and domain
 * names are compared with reserved suffixes. A URL is reduced to its host and an email to the part
 * after its last "@", and these then go through the same checks. Hashes pass without a look at
 * their value. An address or URL that does not parse is refused. No state is kept, so calls may
 * come in any order.
 */
#include "enrichment/screening.h"

#include <array>
#include <string_view>

#include "base/ip.h"
#include "base/text.h"
#include "base/url.h"

namespace tallyport::enrichment {
namespace {

struct Ipv4Range {
  std::uint32_t address;
  int prefix_length;
};

// Puts the first octet in the top byte, so v4(10, 0, 0, 0) is 0x0A000000. The mapped-address case
// in ipv6_shareable builds its value in the same order.
constexpr std::uint32_t v4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// Networks an address must stay out of to be disclosed: "this" network, private, shared
// (CGNAT), loopback, link-local, IETF protocol, documentation, benchmarking, multicast and
// reserved.
constexpr std::array<Ipv4Range, 14> kReservedIpv4 = {{
    {v4(0, 0, 0, 0), 8},
    {v4(10, 0, 0, 0), 8},
    {v4(100, 64, 0, 0), 10},
    {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16},
    {v4(172, 16, 0, 0), 12},
    {v4(192, 0, 0, 0), 24},
    {v4(192, 0, 2, 0), 24},
    {v4(192, 168, 0, 0), 16},
    {v4(198, 18, 0, 0), 15},
    {v4(198, 51, 100, 0), 24},
    {v4(203, 0, 113, 0), 24},
    {v4(224, 0, 0, 0), 4},
    {v4(240, 0, 0, 0), 4},
}};

// The leading dot ties a match to a label boundary: "a.test" matches ".test" but "a.contest" does
// not. Entries must be lower case, because they are compared with a lowered name.
constexpr std::array<std::string_view, 11> kReservedSuffixes = {
    ".example",  ".invalid", ".test", ".localhost", ".local", ".lan",
    ".internal", ".corp",    ".home", ".onion",     ".arpa",
};

bool ipv4_shareable(base::Ipv4Address address) {
  for (const Ipv4Range& range : kReservedIpv4) {
    base::Ipv4Network network{base::Ipv4Address{range.address}, range.prefix_length};
    if (network.contains(address)) return false;
  }
  return true;
}

bool ipv6_shareable(const base::Ipv6Address& address) {
  const auto& g = address.groups;
  if (address.is_ipv4_mapped()) {
    return ipv4_shareable(base::Ipv4Address{(std::uint32_t{g[6]} << 16) | g[7]});
  }
  if (address == base::Ipv6Address{}) return false;
  if (address == base::Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 1}}) return false;
  // Link-local fe80::/10, multicast ff00::/8 and unique local fc00::/7. The masks keep only the
  // prefix bits: 0xfebf & 0xffc0 is 0xfe80, and 0xfd12 & 0xfe00 is 0xfc00.
  if ((g[0] & 0xffc0) == 0xfe80 || g[0] >= 0xff00 || (g[0] & 0xfe00) == 0xfc00) return false;
  if (g[0] == 0x2001 && g[1] == 0x0db8) return false;
  return true;
}

bool address_shareable(std::string_view value) {
  // Strict parses only: anything left over, a leading zero or a zone is not an address.
  if (auto ipv4 = base::parse_ipv4(value)) return ipv4_shareable(*ipv4);
  if (auto ipv6 = base::parse_ipv6(value)) return ipv6_shareable(*ipv6);
  return false;
}

bool domain_shareable(std::string_view value) {
  // "host.internal." is the same name as "host.internal".
  if (value.ends_with('.')) value.remove_suffix(1);
  // Refuses single-label names such as "intranet". The final dot is already gone, so "localhost."
  // is caught here too.
  if (value.find('.') == std::string_view::npos) return false;
  std::string lower = base::ascii_lower(value);
  for (std::string_view suffix : kReservedSuffixes) {
    if (std::string_view(lower).ends_with(suffix)) return false;
  }
  return true;
}

bool url_shareable(std::string_view value) {
  auto url = base::parse_url(value);
  if (!url) return false;
  if (url->scheme != "http" && url->scheme != "https") return false;
  if (!url->username.empty() || !url->password.empty()) return false;
  if (!url->host || url->host->kind == base::HostKind::empty) return false;
  std::string host = url->host_text();
  // An IPv6 host may come in brackets, which are removed so that the address parser sees only the
  // address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (base::parse_ipv4(host) || base::parse_ipv6(host)) return address_shareable(host);
  return domain_shareable(host);
}

}  // namespace

bool is_shareable_indicator(const model::Indicator& indicator) {
  switch (indicator.kind) {
    case model::IndicatorKind::md5:
    case model::IndicatorKind::sha1:
    case model::IndicatorKind::sha256:
    case model::IndicatorKind::sha512:
      return true;
    case model::IndicatorKind::ipv4:
    case model::IndicatorKind::ipv6:
      return address_shareable(indicator.value);
    case model::IndicatorKind::domain:
      return domain_shareable(indicator.value);
    case model::IndicatorKind::email: {
      std::string_view value = indicator.value;
      std::size_t at = value.rfind('@');
      return domain_shareable(at == std::string_view::npos ? value : value.substr(at + 1));
    }
    case model::IndicatorKind::url:
      return url_shareable(indicator.value);
  }
  return false;
}

}  // namespace tallyport::enrichment
