#include "main/cli/socket_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyport::main::cli {
namespace {

TEST(SocketAddressTest, AcceptsAddressesWithPorts) {
  struct Case {
    std::string text;
    std::string canonical;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:4783", "127.0.0.1:4783"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"10.0.0.1:0080", "10.0.0.1:80"},
      {"[::1]:8080", "[::1]:8080"},
      {"[::]:1", "[::]:1"},
      {"[2001:DB8:0:0:1:0:0:1]:443", "[2001:db8::1:0:0:1]:443"},
      {"[2001:db8::]:443", "[2001:db8::]:443"},
      {"[1:2:3:4:5:6:7:8]:9", "[1:2:3:4:5:6:7:8]:9"},
      {"[1:0:0:2:0:0:0:3]:9", "[1:0:0:2::3]:9"},
      {"[::ffff:192.0.2.1]:53", "[::ffff:192.0.2.1]:53"},
      {"[1:2:3:4:5:6:1.2.3.4]:5", "[1:2:3:4:5:6:102:304]:5"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_socket_address(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->to_string(), c.canonical) << c.text;
  }
  auto v4 = parse_socket_address("192.168.1.20:4783");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->address, (std::variant<base::Ipv4Address, base::Ipv6Address>(
                             base::Ipv4Address::from_octets(192, 168, 1, 20))));
  EXPECT_EQ(v4->port, 4783);
}

TEST(SocketAddressTest, RefusesNamesAndMalformedForms) {
  for (const std::string text : {"",
                                 "localhost:80",
                                 "example.com:443",
                                 "127.0.0.1",
                                 "127.0.0.1:",
                                 "127.0.0.1:65536",
                                 "127.0.0.1:-1",
                                 "127.0.0.1:+80",
                                 "127.0.0.1:8o",
                                 "127.0.0.01:80",
                                 "127.0.0.256:80",
                                 "127.0.0:80",
                                 "127.0.0.1.1:80",
                                 "1.2.3.4 :80",
                                 " 1.2.3.4:80",
                                 "::1:80",
                                 "[::1]",
                                 "[::1]80",
                                 "[::1]:",
                                 "[::1:80",
                                 "[1:2:3:4:5:6:7:8:9]:1",
                                 "[1:2:3:4:5:6:7]:1",
                                 "[1::2::3]:1",
                                 "[1:2:3:4:5:6:7::8]:1",
                                 "[12345::]:1",
                                 "[::g]:1",
                                 "[:1::]:1",
                                 "[1.2.3.4::]:1",
                                 "[::1%1]:80",
                                 "[fe80::1%eth0]:80",
                                 "http://127.0.0.1:80"}) {
    EXPECT_FALSE(parse_socket_address(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tallyport::main::cli
