#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyport::main::cli {

// An IP address and a port, as given on the command line. Host names are never resolved.
struct SocketAddress {
  enum class Family : std::uint8_t { ipv4, ipv6 };

  Family family = Family::ipv4;
  // Network byte order; an IPv4 address fills the first four bytes, the rest stay zero.
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;

  // "127.0.0.1:4783", or "[::1]:4783" with the IPv6 address in its RFC 5952 form.
  std::string to_string() const;

  bool operator==(const SocketAddress&) const = default;
};

// Accepts "a.b.c.d:port" (decimal octets without leading zeros) and "[ipv6]:port"; the port
// is decimal, 0 to 65535. Anything else, host names included, gives none.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace tallyport::main::cli
