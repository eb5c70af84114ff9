#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tallyport::server::http {

// Where the server listens, as start-up sees it.
struct BindAddress {
  std::string text;       // "127.0.0.1:4783" or "[::1]:4783"
  bool loopback = false;  // IPv4 127.0.0.0/8 or IPv6 ::1
  std::uint16_t port = 0;

  // The address without the port and without the brackets of an IPv6 address.
  std::string ip() const;
  // The same address with another port (start-up learns the port of a bind to port 0).
  BindAddress with_port(std::uint16_t bound) const;
};

// The one trusted origin and the Host header values the request guard accepts.
struct ServerOrigin {
  std::string public_origin;
  std::vector<std::string> allowed_hosts;
};

// Checks and normalises the public origin (or "http://" and the bind address when none is
// given). Plain HTTP is accepted only with a loopback host on a loopback bind address; the
// server never speaks TLS itself.
base::Result<ServerOrigin> resolve_public_origin(const std::optional<std::string>& given,
                                                 const BindAddress& bind);

}  // namespace tallyport::server::http
