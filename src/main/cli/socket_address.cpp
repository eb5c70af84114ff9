/*
 * Turns command-line text into an address with a port and back again. The first character picks
 * the branch: '[' leads to IPv6, anything else to IPv4, and both branches share one port reader.
 */
#include "main/cli/socket_address.h"

#include <fmt/format.h>

namespace tallyport::main::cli {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps the sum at 655359 or less, so it cannot wrap however long
    // the text is: "0080" gives 80, "65536" fails on its last digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string SocketAddress::to_string() const {
  if (const auto* v4 = std::get_if<base::Ipv4Address>(&address)) {
    return fmt::format("{}:{}", base::format_ipv4(*v4), port);
  }
  return fmt::format("[{}]:{}", base::format_ipv6(std::get<base::Ipv6Address>(address)), port);
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // In "[::1]:80" the bracket closes at 4 and the port starts at 6; "[::1]" alone stops here.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    auto address = base::parse_ipv6(text.substr(1, close - 1));
    auto port = parse_port(text.substr(close + 2));
    if (!address || !port) return std::nullopt;
    return SocketAddress{*address, *port};
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto address = base::parse_ipv4(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  if (!address || !port) return std::nullopt;
  return SocketAddress{*address, *port};
}

}  // namespace tallyport::main::cli
