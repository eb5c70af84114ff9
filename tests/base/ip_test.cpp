/*
 * Checks the parsing and formatting of IPv4 and IPv6 addresses and networks, mainly through tables
 * of texts with the expected result. A row either yields a value, which is formatted again and
 * compared, or has to be refused. IPv4 takes one spelling per address, so its text comes back
 * unchanged, whereas IPv6 takes several and formats them into one canonical form. Containment is
 * tested on parsed networks, near the edges of their prefixes.
 */
#include "base/ip.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallyport::base {
namespace {

TEST(IpTest, Ipv4StrictDottedDecimal) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xffffffffu},
      {"10.0.0.1", 0x0a000001u},
      {"192.168.100.7", 0xc0a86407u},
      {"010.0.0.1", std::nullopt},  // leading zero is ambiguous
      {"10.00.0.1", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.3.1234", std::nullopt},
      {"1..3.4", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_ipv4(c.text);
    ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->value, *c.value) << c.text;
      EXPECT_EQ(format_ipv4(*parsed), c.text);
    }
  }
}

TEST(IpTest, Ipv6ParsesRfc4291FormsAndFormatsRfc5952) {
  struct Case {
    const char* text;
    const char* formatted;  // nullptr: refused
  };
  // The longest run of zero groups becomes "::", so 1:0:0:2:0:0:0:3 shortens its run of three, not
  // that of two. On input "::" may stand for a single group, as in 1:2:3:4:5:6:7::, but not for
  // none, as with eight groups after it.
  const Case cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"0:0:0:0:0:0:2:3", "::2:3"},  // inet_ntop writes ::0.2.0.3
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},     // equal runs: the first one
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},  // a lone zero group is not compressed
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"0:0:0:0:0:FFFF:0102:0304", "::ffff:1.2.3.4"},
      {"::1.2.3.4", "::102:304"},  // only mapped addresses keep the dotted tail
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"fe80::1%eth0", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1::2::3", nullptr},
      {":::", nullptr},
      {"1:::2", nullptr},
      {":1::2", nullptr},
      {"1::2:", nullptr},
      {"12345::", nullptr},
      {"g::", nullptr},
      {"::1:2:3:4:5:6:7:8", nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
      {"1.2.3.4::", nullptr},
      {"::1.2.3.4:5", nullptr},
      {"::01.2.3.4", nullptr},
      {"::256.2.3.4", nullptr},
      {"[::1]", nullptr},
      {"", nullptr},
      {"1.2.3.4", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_ipv6(c.text);
    ASSERT_EQ(parsed.has_value(), c.formatted != nullptr) << c.text;
    if (parsed) {
      EXPECT_EQ(format_ipv6(*parsed), c.formatted) << c.text;
    }
  }
}

TEST(IpTest, HexFormatNeverUsesDottedTail) {
  auto mapped = parse_ipv6("::ffff:127.0.0.1");
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(mapped->is_ipv4_mapped());
  // The last 32 bits as two groups: 127.0 gives 7f00, and 0.1 gives 1 without leading zeros.
  EXPECT_EQ(format_ipv6_hex(*mapped), "::ffff:7f00:1");
  EXPECT_EQ(format_ipv6(*mapped), "::ffff:127.0.0.1");
}

TEST(IpTest, BytesRoundTrip) {
  auto address = parse_ipv6("2001:db8::ff00:42:8329");
  ASSERT_TRUE(address);
  auto bytes = address->bytes();
  EXPECT_EQ(bytes[0], 0x20);
  EXPECT_EQ(bytes[1], 0x01);
  // Bytes run from the highest down, so the last one is the low half of the final group 8329.
  EXPECT_EQ(bytes[15], 0x29);
  EXPECT_EQ(Ipv6Address::from_bytes(bytes), *address);
  EXPECT_EQ(Ipv4Address::from_octets(10, 1, 2, 3).octets()[1], 1);
}

TEST(IpTest, NetworksAreMaskedToTheirPrefix) {
  struct Case {
    const char* text;
    const char* formatted;  // nullptr: refused
  };
  const Case v4[] = {
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"10.1.2.3/0", "0.0.0.0/0"},
      {"10.1.2.3/32", "10.1.2.3/32"},
      {"192.168.1.255/23", "192.168.0.0/23"},
      {"10.0.0.1", nullptr},
      {"10.0.0.0/33", nullptr},
      {"10.0.0.0/8x", nullptr},
      {"10.0.0.0/", nullptr},
      {"10.0.0.0/-1", nullptr},
      {"10.0.0.0/8/8", nullptr},
      {"2001:db8::/32", nullptr},
  };
  for (const auto& c : v4) {
    auto parsed = parse_ipv4_network(c.text);
    ASSERT_EQ(parsed.has_value(), c.formatted != nullptr) << c.text;
    if (parsed) {
      EXPECT_EQ(format_ipv4_network(*parsed), c.formatted) << c.text;
    }
  }
  // A /33 keeps just the top bit of the third group, so ffff turns into 8000.
  const Case v6[] = {
      {"2001:db8::/32", "2001:db8::/32"},
      {"2001:db8:ffff:1::/33", "2001:db8:8000::/33"},
      {"::1/128", "::1/128"},
      {"ffff::1/0", "::/0"},
      {"fe80::1/129", nullptr},
      {"fe80::1", nullptr},
      {"10.0.0.0/8", nullptr},
  };
  for (const auto& c : v6) {
    auto parsed = parse_ipv6_network(c.text);
    ASSERT_EQ(parsed.has_value(), c.formatted != nullptr) << c.text;
    if (parsed) {
      EXPECT_EQ(format_ipv6_network(*parsed), c.formatted) << c.text;
    }
  }
}

TEST(IpTest, NetworkContainment) {
  auto net = parse_ipv4_network("10.0.0.0/8");
  ASSERT_TRUE(net);
  EXPECT_TRUE(net->contains(*parse_ipv4("10.255.0.1")));
  EXPECT_FALSE(net->contains(*parse_ipv4("11.0.0.0")));
  // A zero prefix is an edge of its own: shifting a 32-bit value by 32 to build the mask is
  // undefined in C++.
  auto all = parse_ipv4_network("0.0.0.0/0");
  EXPECT_TRUE(all->contains(*parse_ipv4("203.0.113.9")));
  auto net6 = parse_ipv6_network("2001:db8::/33");
  ASSERT_TRUE(net6);
  // Bit 33 is clear in 7fff and set in 8000, so these two groups lie on either side of the border.
  EXPECT_TRUE(net6->contains(*parse_ipv6("2001:db8:7fff::1")));
  EXPECT_FALSE(net6->contains(*parse_ipv6("2001:db8:8000::1")));
}

}  // namespace
}  // namespace tallyport::base
