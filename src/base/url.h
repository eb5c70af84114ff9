#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip.h"
#include "base/result.h"

namespace tallyport::base {

// A subset of the WHATWG URL Standard: the basic URL parser for absolute URLs (no base URL, no
// state override), its host parser, and the serialisers. Inputs and outputs are UTF-8; invalid
// UTF-8 is read as U+FFFD, as the Standard's byte decoding does.

enum class HostKind { domain, ipv4, ipv6, opaque, empty };

struct Host {
  HostKind kind = HostKind::empty;
  std::string text;  // the ASCII domain or the opaque host; empty otherwise
  Ipv4Address ipv4;
  Ipv6Address ipv6;

  // The host serialiser: dotted decimal, "[" compressed hex "]", or the text.
  std::string serialize() const;
  bool operator==(const Host&) const = default;
};

// The host parser. `is_opaque` is true for URLs of non-special schemes. Failures: "invalid IPv6
// address", "invalid IPv4 address", "invalid domain character", "invalid international domain
// name" (with the UTS #46 error as cause).
Result<Host> parse_host(std::string_view input, bool is_opaque);

// The IPv4 parser of the Standard: one to four parts, each decimal, octal ("0" prefix) or hex
// ("0x" prefix), the last filling the remaining bytes (so 0x7f.1 is 127.0.0.1). Fails with
// "invalid IPv4 address".
Result<Ipv4Address> parse_url_ipv4(std::string_view input);

// Whether the host parser would read `domain` as an IPv4 address (its last label is a number).
bool ends_in_a_number(std::string_view domain);

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // absent also when it equals the scheme's default
  std::vector<std::string> path;      // segments, unless has_opaque_path
  std::string opaque_path;
  bool has_opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  // The serialised URL ("href").
  std::string href() const;
  // The path as serialised ("/a/b", or the opaque path).
  std::string pathname() const;
  // The serialised host, or the empty text without a host.
  std::string host_text() const;
  // The ASCII serialisation of the origin: "scheme://host[:port]" for http, https, ws, wss and
  // ftp; "null" otherwise.
  std::string origin() const;
  // The port, or the scheme's default port when none is given.
  std::optional<std::uint16_t> port_or_default() const;

  bool operator==(const Url&) const = default;
};

// The basic URL parser. Failures: "relative URL without a base", "empty host", "invalid port
// number", and the host parser's errors.
Result<Url> parse_url(std::string_view input);

bool is_special_scheme(std::string_view scheme);
// 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-decoding of bytes: "%" and two hex digits become that byte; anything else stays.
std::string percent_decode(std::string_view input);

// The application/x-www-form-urlencoded byte serialiser: ASCII alphanumerics and "*-._" stay,
// a space becomes "+", every other byte "%XX" in upper-case hex.
std::string form_urlencode(std::string_view input);

}  // namespace tallyport::base
