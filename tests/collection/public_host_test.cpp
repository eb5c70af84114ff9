#include "collection/public_host.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallyport::collection {
namespace {

// Answers every name with the same addresses and counts the lookups.
class CountingResolver final : public HostResolver {
 public:
  explicit CountingResolver(std::vector<std::string> literals) : literals_(std::move(literals)) {}
  base::Result<std::vector<ResolvedAddress>> resolve(const std::string&) const override {
    ++lookups;
    std::vector<ResolvedAddress> addresses;
    for (const std::string& literal : literals_) {
      ResolvedAddress address;
      if (auto v4 = base::parse_ipv4(literal)) {
        address.ipv4 = *v4;
      } else {
        address.is_ipv6 = true;
        address.ipv6 = *base::parse_ipv6(literal);
      }
      addresses.push_back(address);
    }
    return addresses;
  }
  mutable int lookups = 0;

 private:
  std::vector<std::string> literals_;
};

TEST(PublicHostTest, OnlyPublicAddressesArePinned) {
  struct Case {
    std::vector<std::string> addresses;
    bool accepted;
  };
  const Case cases[] = {
      {{"93.184.216.34"}, true},
      {{"2606:2800:220:1:248:1893:25c8:1946"}, true},
      {{"127.0.0.1"}, false},
      {{"10.0.0.1"}, false},
      {{"172.16.0.1"}, false},
      {{"172.32.0.1"}, true},
      {{"192.168.0.1"}, false},
      {{"169.254.169.254"}, false},
      {{"224.0.0.251"}, false},
      {{"0.0.0.0"}, false},
      {{"::"}, false},
      {{"::1"}, false},
      {{"fe80::1"}, false},
      {{"fd12:3456::1"}, false},
      {{"ff02::1"}, false},
      {{"::ffff:127.0.0.1"}, false},
      {{"::ffff:10.0.0.1"}, false},
      {{"::a00:1"}, false},
      {{"::ffff:93.184.216.34"}, true},
      // One bad address among good ones is enough to refuse the name.
      {{"93.184.216.34", "10.0.0.1"}, false},
      {{"2606:2800:220:1::1", "::ffff:192.168.1.1"}, false},
  };
  for (const Case& c : cases) {
    CountingResolver resolver(c.addresses);
    auto pin = pin_public_host("feeds.example.net", 443, resolver);
    if (c.accepted) {
      ASSERT_OK(pin) << c.addresses[0];
      EXPECT_EQ(pin->host, "feeds.example.net");
      EXPECT_EQ(pin->port, 443);
      EXPECT_EQ(pin->address, c.addresses[0]);
      EXPECT_EQ(pin->address_port, 443);
    } else {
      EXPECT_EQ(tallyport::testing::ErrorText(pin),
                "Collection host must be a public DNS name, not a private or loopback IP")
          << c.addresses[0];
    }
    EXPECT_EQ(resolver.lookups, 1);
  }
}

// Every entry of the IANA special-purpose registries, by an address inside it, with the
// registry's "Globally Reachable" answer; then the forms that carry an IPv4 address.
TEST(PublicHostTest, SpecialPurposeRegistries) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"0.1.2.3", false},      // this network
      {"0.0.0.0", false},      // this host
      {"10.20.30.40", false},  // private
      {"100.64.0.1", false},   // shared address space
      {"100.127.255.254", false},
      {"100.128.0.1", true},
      {"127.1.2.3", false},       // loopback
      {"169.254.1.1", false},     // link-local
      {"172.31.255.255", false},  // private
      {"192.0.0.100", false},     // IETF protocol assignments
      {"192.0.0.1", false},       // service continuity
      {"192.0.0.8", false},       // dummy
      {"192.0.0.9", true},        // PCP anycast
      {"192.0.0.10", true},       // TURN anycast
      {"192.0.0.170", false},     // NAT64 discovery
      {"192.0.0.171", false},
      {"192.0.2.55", false},     // documentation
      {"192.31.196.1", true},    // AS112
      {"192.52.193.1", true},    // AMT
      {"192.88.99.1", false},    // deprecated 6to4 relay
      {"192.168.255.1", false},  // private
      {"192.175.48.1", true},    // AS112 direct delegation
      {"198.18.0.1", false},     // benchmarking
      {"198.19.255.255", false},
      {"198.20.0.1", true},
      {"198.51.100.7", false},  // documentation
      {"203.0.113.9", false},
      {"224.0.0.251", false},  // multicast
      {"239.255.255.250", false},
      {"240.0.0.1", false},        // reserved
      {"255.255.255.255", false},  // limited broadcast
      {"8.8.8.8", true},
      {"::1", false},
      {"::", false},
      {"64:ff9b:1::1", false},                          // local-use translation
      {"100::1", false},                                // discard-only
      {"100:0:0:1::1", false},                          // dummy prefix
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", false},  // Teredo
      {"2001:1::1", true},                              // PCP anycast
      {"2001:1::2", true},                              // TURN anycast
      {"2001:1::3", true},                              // DNS-SD SRP anycast
      {"2001:1::4", false},
      {"2001:2::1", false},     // benchmarking
      {"2001:3::1", true},      // AMT
      {"2001:4:112::1", true},  // AS112
      {"2001:10::1", false},    // deprecated ORCHID
      {"2001:20::1", true},     // ORCHIDv2
      {"2001:30::1", true},     // DRIP
      {"2001:db8::1", false},   // documentation
      {"2001:200::1", true},
      {"2620:4f:8000::1", true},  // AS112 direct delegation
      {"3fff::1", false},         // documentation
      {"5f00::1", false},         // SRv6 SIDs
      {"fd00::1", false},         // unique-local
      {"fe80::1", false},         // link-local
      {"fec0::1", false},         // site-local
      {"ff0e::1", false},         // multicast
      {"2606:4700::1111", true},
      // Carried IPv4 addresses, judged as themselves.
      {"::ffff:100.64.0.1", false},
      {"64:ff9b::10.0.0.1", false},
      {"64:ff9b::192.168.1.1", false},
      {"64:ff9b::127.0.0.1", false},
      {"64:ff9b::8.8.8.8", true},
      {"2002:c0a8:101::1", false},  // 6to4 of 192.168.1.1
      {"2002:7f00:1::1", false},    // 6to4 of 127.0.0.1
      {"2002:808:808::1", true},    // 6to4 of 8.8.8.8
  };
  for (const Case& c : cases) {
    if (auto v4 = base::parse_ipv4(c.address)) {
      EXPECT_EQ(is_public_ipv4(*v4), c.is_public) << c.address;
    } else {
      auto v6 = base::parse_ipv6(c.address);
      ASSERT_TRUE(v6) << c.address;
      EXPECT_EQ(is_public_ipv6(*v6), c.is_public) << c.address;
    }
  }
}

TEST(PublicHostIntegrationTest, SystemResolverAnswersLiterals) {
  // Numeric names resolve without asking any server.
  auto loopback = pin_public_host("127.0.0.1", 443, system_resolver());
  EXPECT_EQ(tallyport::testing::ErrorText(loopback),
            "Collection host must be a public DNS name, not a private or loopback IP");
  auto public_literal = pin_public_host("93.184.216.34", 443, system_resolver());
  ASSERT_OK(public_literal);
  EXPECT_EQ(public_literal->address, "93.184.216.34");
}

}  // namespace
}  // namespace tallyport::collection
