#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyport::base {

// Addresses are plain values; text forms are parsed and written here rather than by
// inet_pton/inet_ntop, whose IPv6 output does not follow RFC 5952 (::2:3 comes out as
// ::0.2.0.3) and whose IPv4 input rules vary by platform.

struct Ipv4Address {
  std::uint32_t value = 0;  // host byte order: 10.0.0.1 is 0x0a000001

  static Ipv4Address from_octets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  std::array<std::uint8_t, 4> octets() const;
  auto operator<=>(const Ipv4Address&) const = default;
};

struct Ipv6Address {
  std::array<std::uint16_t, 8> groups{};

  static Ipv6Address from_bytes(const std::array<std::uint8_t, 16>& bytes);
  std::array<std::uint8_t, 16> bytes() const;
  // ::ffff:0:0/96.
  bool is_ipv4_mapped() const;
  auto operator<=>(const Ipv6Address&) const = default;
};

// Exactly four decimal octets 0-255 joined by "."; an octet of two or more digits may not
// begin with "0"; nothing before or after.
std::optional<Ipv4Address> parse_ipv4(std::string_view text);

// The RFC 4291 text forms: eight groups of 1-4 hex digits (either case), at most one "::"
// standing for one or more zero groups, optionally a dotted-quad tail (as parse_ipv4) in place
// of the last two groups. No brackets, zone or prefix.
std::optional<Ipv6Address> parse_ipv6(std::string_view text);

std::string format_ipv4(Ipv4Address address);

// RFC 5952: lower-case groups without leading zeros, the first longest run of two or more zero
// groups as "::", and an IPv4-mapped address as "::ffff:" and a dotted quad.
std::string format_ipv6(const Ipv6Address& address);

// As format_ipv6 but always in hexadecimal groups, as the URL Standard serialises IPv6 hosts.
std::string format_ipv6_hex(const Ipv6Address& address);

// The address with every bit beyond the first `prefix_length` cleared (0 clears all).
Ipv4Address mask_ipv4(Ipv4Address address, int prefix_length);
Ipv6Address mask_ipv6(const Ipv6Address& address, int prefix_length);

struct Ipv4Network {
  Ipv4Address address;  // already masked to prefix_length
  int prefix_length = 0;
  bool contains(Ipv4Address candidate) const;
  auto operator<=>(const Ipv4Network&) const = default;
};

struct Ipv6Network {
  Ipv6Address address;  // already masked to prefix_length
  int prefix_length = 0;
  bool contains(const Ipv6Address& candidate) const;
  auto operator<=>(const Ipv6Network&) const = default;
};

// "address/prefix" with a decimal prefix length of at most 32 (IPv4) or 128 (IPv6); the
// address may have host bits set and comes back masked (10.1.2.3/8 reads as 10.0.0.0/8).
std::optional<Ipv4Network> parse_ipv4_network(std::string_view text);
std::optional<Ipv6Network> parse_ipv6_network(std::string_view text);

std::string format_ipv4_network(const Ipv4Network& network);
std::string format_ipv6_network(const Ipv6Network& network);

}  // namespace tallyport::base
