/*
 * Feeds tables of bind addresses and optional public-origin texts to resolve_public_origin and
 * compares the results exactly. One table covers accepted input, checking the normalised origin
 * together with the ordered list of hosts; the other covers refused input, checking the error text
 * word for word. The constants below are shared by both, and their flag is true for the two
 * loopback addresses and false for the wildcard.
 */
#include "server/http/public_origin.h"

#include <gtest/gtest.h>

namespace tallyport::server::http {
namespace {

const BindAddress kLoopback{"127.0.0.1:4783", true, 4783};
const BindAddress kAnywhere{"0.0.0.0:4783", false, 4783};
const BindAddress kLoopbackV6{"[::1]:4783", true, 4783};

TEST(PublicOriginTest, NormalisesAndListsHosts) {
  struct Case {
    BindAddress bind;
    std::optional<std::string> given;
    std::string origin;
    std::vector<std::string> hosts;
  };
  const Case cases[] = {
      {kLoopback,
       std::nullopt,
       "http://127.0.0.1:4783",
       {"127.0.0.1:4783", "localhost:4783", "[::1]:4783"}},
      {kLoopback,
       "http://localhost:4783",
       "http://localhost:4783",
       {"localhost:4783", "127.0.0.1:4783", "[::1]:4783"}},
      {kLoopback,
       "http://127.0.0.1",
       "http://127.0.0.1",
       {"127.0.0.1", "localhost:4783", "127.0.0.1:4783", "[::1]:4783"}},
      {kAnywhere, "https://192.0.2.10/", "https://192.0.2.10", {"192.0.2.10"}},
      {kLoopback, "https://192.0.2.10:8443", "https://192.0.2.10:8443", {"192.0.2.10:8443"}},
      {kLoopback, "HTTPS://LocalHost:443/", "https://localhost", {"localhost"}},
      {kLoopbackV6,
       std::nullopt,
       "http://[::1]:4783",
       {"[::1]:4783", "localhost:4783", "127.0.0.1:4783"}},
  };
  for (const auto& c : cases) {
    auto r = resolve_public_origin(c.given, c.bind);
    ASSERT_TRUE(r.has_value()) << c.origin << ": " << r.error().to_string();
    EXPECT_EQ(r->public_origin, c.origin);
    EXPECT_EQ(r->allowed_hosts, c.hosts) << c.origin;
  }
}

TEST(PublicOriginTest, Refusals) {
  const std::string plain_http =
      "A network-facing server requires an explicit HTTPS public-origin and a TLS reverse "
      "proxy; direct HTTP is limited to loopback";
  const std::string only_origin = "public-origin must contain only scheme, host, and optional port";
  struct Case {
    BindAddress bind;
    std::optional<std::string> given;
    std::string error;
  };
  // An IPv4-mapped loopback address does not count as loopback here, and an empty "?" or "#" is
  // refused just as a path is.
  const Case cases[] = {
      {kAnywhere, std::nullopt, plain_http},
      {kAnywhere, "http://localhost:4783", plain_http},
      {kLoopback, "http://192.168.1.5:4783", plain_http},
      {kLoopback, "http://[::ffff:127.0.0.1]:4783", plain_http},
      {kLoopback, "ftp://localhost", "public-origin must use HTTP or HTTPS"},
      {kLoopback, "192.0.2.10:8443",
       "public-origin must be an HTTP(S) origin: relative URL without a base"},
      {kLoopback, "https://user@team.example", only_origin},
      {kLoopback, "https://team.example/app", only_origin},
      {kLoopback, "https://team.example/?", only_origin},
      {kLoopback, "https://team.example#", only_origin},
  };
  for (const auto& c : cases) {
    auto r = resolve_public_origin(c.given, c.bind);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace tallyport::server::http
