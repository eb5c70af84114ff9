#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/ip.h"

namespace tallyport::main::cli {

// An IP address and a port, as given on the command line. Host names are never resolved.
struct SocketAddress {
  std::variant<base::Ipv4Address, base::Ipv6Address> address;
  std::uint16_t port = 0;

  // "127.0.0.1:4783", or "[::1]:4783" with the IPv6 address in its RFC 5952 form.
  std::string to_string() const;

  bool operator==(const SocketAddress&) const = default;
};

// Accepts "a.b.c.d:port" and "[ipv6]:port"; the port is decimal, 0 to 65535, leading zeros
// allowed. Anything else, host names and zones included, gives none.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

}  // namespace tallyport::main::cli
