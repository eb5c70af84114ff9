#include "collection/public_host.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallyport::collection {
namespace {

// Answers every name with the same addresses and counts the lookups.
class FixedResolver final : public HostResolver {
 public:
  explicit FixedResolver(std::vector<std::string> literals) : literals_(std::move(literals)) {}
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
    FixedResolver resolver(c.addresses);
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
