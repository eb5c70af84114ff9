/*
 * Converts IPv4 and IPv6 addresses and networks between text, bytes and integers, and tests
 * whether an address lies in a network. Parsing is strict: the whole text must match, and failure
 * gives an empty optional, not a partial result. IPv6 text is cut at "::" and each side goes
 * through parse_groups, which hands a dotted ending to parse_ipv4. Networks are masked as they are
 * parsed, and contains relies on that when it compares a masked candidate with the stored address.
 */
#include "base/ip.h"

#include <fmt/format.h>

#include <vector>

namespace tallyport::base {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a side of "::" into its groups; writes at most `room` groups. An empty side has none.
bool parse_groups(std::string_view side, bool may_end_in_ipv4, std::uint16_t* out, int room,
                  int& count) {
  count = 0;
  if (side.empty()) return true;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = side.find(':', start);
    std::string_view group = side.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    bool last = colon == std::string_view::npos;
    if (last && may_end_in_ipv4 && group.find('.') != std::string_view::npos) {
      auto v4 = parse_ipv4(group);
      if (!v4 || count + 2 > room) return false;
      out[count++] = static_cast<std::uint16_t>(v4->value >> 16);
      out[count++] = static_cast<std::uint16_t>(v4->value & 0xffff);
      return true;
    }
    // The empty-group test rejects a stray colon at either end of a side, so ":1", "1:" and
    // "1:::2" all fail. Four digits at most keep the value within 16 bits.
    if (group.empty() || group.size() > 4 || count + 1 > room) return false;
    unsigned value = 0;
    for (char c : group) {
      int digit = hex_value(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    out[count++] = static_cast<std::uint16_t>(value);
    if (last) return true;
    start = colon + 1;
  }
}

// Writes lower-case groups without leading zeros and replaces the longest run of zero groups with
// "::". With `mapped_as_dotted`, an IPv4-mapped address ends in dotted form instead.
std::string format_groups(const Ipv6Address& address, bool mapped_as_dotted) {
  const auto& g = address.groups;
  if (mapped_as_dotted && address.is_ipv4_mapped()) {
    return "::ffff:" + format_ipv4(Ipv4Address{(std::uint32_t{g[6]} << 16) | g[7]});
  }
  int best_start = -1;
  int best_length = 1;  // a run must be at least two groups long
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // Strictly greater, so the first of equally long runs wins: 1:0:0:2:0:0:3:4 becomes
    // 1::2:0:0:3:4.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out;
  out.reserve(39);
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own increment steps over the last group of the run.
      i += best_length - 1;
      continue;
    }
    // After "::" the separator is already there; a second colon would make the text unparsable.
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

std::optional<int> parse_prefix_length(std::string_view text, int maximum) {
  // Three digits at most also keep the sum below from overflowing. Leading zeros pass here, so
  // "024" is 24, unlike in the octets of an address.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > maximum) return std::nullopt;
  return value;
}

}  // namespace

Ipv4Address Ipv4Address::from_octets(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                     std::uint8_t d) {
  return Ipv4Address{(std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) |
                     std::uint32_t{d}};
}

std::array<std::uint8_t, 4> Ipv4Address::octets() const {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Ipv6Address Ipv6Address::from_bytes(const std::array<std::uint8_t, 16>& bytes) {
  Ipv6Address address;
  for (int i = 0; i < 8; ++i) {
    address.groups[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  return address;
}

std::array<std::uint8_t, 16> Ipv6Address::bytes() const {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
  }
  return out;
}

bool Ipv6Address::is_ipv4_mapped() const {
  return groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
         groups[5] == 0xffff;
}

std::optional<Ipv4Address> parse_ipv4(std::string_view text) {
  std::uint32_t value = 0;
  std::size_t pos = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    unsigned part = 0;
    // Stops after three digits, so a fourth is left over and fails as a missing dot or as trailing
    // text.
    while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9') {
      part = part * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    std::size_t digits = pos - start;
    // A lone 0 is fine, but "01" is refused, since some parsers read a leading zero as octal.
    if (digits == 0 || part > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    value = (value << 8) | part;
  }
  if (pos != text.size()) return std::nullopt;
  return Ipv4Address{value};
}

std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  Ipv6Address address;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    int count = 0;
    if (!parse_groups(text, true, address.groups.data(), 8, count) || count != 8) {
      return std::nullopt;
    }
    return address;
  }
  std::string_view head = text.substr(0, gap);
  std::string_view tail = text.substr(gap + 2);
  if (tail.find("::") != std::string_view::npos) return std::nullopt;
  std::uint16_t head_groups[8];
  std::uint16_t tail_groups[8];
  int head_count = 0;
  int tail_count = 0;
  // "::" stands for at least one zero group, so at most seven are written.
  if (!parse_groups(head, false, head_groups, 7, head_count)) return std::nullopt;
  // The tail gets only the room the head left: after five head groups, two more fit, or one dotted
  // ending.
  if (!parse_groups(tail, true, tail_groups, 7 - head_count, tail_count)) return std::nullopt;
  for (int i = 0; i < head_count; ++i) address.groups[i] = head_groups[i];
  // The tail is aligned to the end: in 1::2:3 its two groups land at indexes 6 and 7.
  for (int i = 0; i < tail_count; ++i) address.groups[8 - tail_count + i] = tail_groups[i];
  return address;
}

std::string format_ipv4(Ipv4Address address) {
  auto o = address.octets();
  return fmt::format("{}.{}.{}.{}", o[0], o[1], o[2], o[3]);
}

std::string format_ipv6(const Ipv6Address& address) { return format_groups(address, true); }

std::string format_ipv6_hex(const Ipv6Address& address) { return format_groups(address, false); }

Ipv4Address mask_ipv4(Ipv4Address address, int prefix_length) {
  // Handled apart because shifting a 32-bit value by 32 is undefined.
  if (prefix_length <= 0) return Ipv4Address{0};
  if (prefix_length >= 32) return address;
  // A prefix length of 20 shifts by 12 and gives fffff000.
  std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix_length);
  return Ipv4Address{address.value & mask};
}

Ipv6Address mask_ipv6(const Ipv6Address& address, int prefix_length) {
  Ipv6Address out;
  for (int i = 0; i < 8; ++i) {
    // Prefix bits left for this group. For a length of 20, group 0 has 20 and is copied whole,
    // group 1 has 4 and is masked with f000, and group 2 has -12 and is not copied.
    int keep = prefix_length - 16 * i;
    if (keep >= 16) {
      out.groups[i] = address.groups[i];
    } else if (keep > 0) {
      auto mask = static_cast<std::uint16_t>(0xffffu << (16 - keep));
      out.groups[i] = static_cast<std::uint16_t>(address.groups[i] & mask);
    }
  }
  return out;
}

bool Ipv4Network::contains(Ipv4Address candidate) const {
  // Holds only if the stored address has no bits set past the prefix; with such bits, no candidate
  // could compare equal.
  return mask_ipv4(candidate, prefix_length) == address;
}

bool Ipv6Network::contains(const Ipv6Address& candidate) const {
  return mask_ipv6(candidate, prefix_length) == address;
}

namespace {

// "ADDRESS/PREFIX": the network of the address masked to its prefix length.
template <typename Network, typename Parse, typename Mask>
std::optional<Network> parse_network(std::string_view text, Parse parse, Mask mask, int bits) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = parse(text.substr(0, slash));
  // A second slash ends up in this part and fails as a non-digit.
  auto prefix = parse_prefix_length(text.substr(slash + 1), bits);
  if (!address || !prefix) return std::nullopt;
  return Network{mask(*address, *prefix), *prefix};
}

}  // namespace

std::optional<Ipv4Network> parse_ipv4_network(std::string_view text) {
  return parse_network<Ipv4Network>(text, parse_ipv4, mask_ipv4, 32);
}

std::optional<Ipv6Network> parse_ipv6_network(std::string_view text) {
  return parse_network<Ipv6Network>(text, parse_ipv6, mask_ipv6, 128);
}

std::string format_ipv4_network(const Ipv4Network& network) {
  return fmt::format("{}/{}", format_ipv4(network.address), network.prefix_length);
}

std::string format_ipv6_network(const Ipv6Network& network) {
  return fmt::format("{}/{}", format_ipv6(network.address), network.prefix_length);
}

}  // namespace tallyport::base
