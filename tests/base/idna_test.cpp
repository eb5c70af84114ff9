/*
 * Feeds whole domain names, written as UTF-8 bytes, to domain_to_ascii and compares either the
 * ASCII form or the complete error text.
 */
#include "base/idna.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace tallyport::base {
namespace {

using ::tallyport::testing::ErrorText;

TEST(IdnaTest, MapsToAsciiWithUrlStandardFlags) {
  struct Case {
    std::string input;
    const char* ascii;
  };
  // A null result means the name comes back unchanged, as with the 70-letter label, which is
  // longer than the 63 bytes DNS allows.
  const Case cases[] = {
      {"Example.COM", "example.com"},
      {"b\xc3\xbc"
       "cher.de",
       "xn--bcher-kva.de"},
      {"B\xc3\x9c"
       "CHER.DE",
       "xn--bcher-kva.de"},
      {"XN--BCHER-KVA.de", "xn--bcher-kva.de"},
      {"fa\xc3\x9f.de", "xn--fa-hia.de"},  // non-transitional keeps the sharp s
      {"\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", "xn--r8jz45g.xn--zckzah"},
      // Hyphen, length and STD3 rules are left to the callers.
      {"-abc-.com", "-abc-.com"},
      {"ab--cd.com", "ab--cd.com"},
      {"_dmarc.*.example", "_dmarc.*.example"},
      {"a..b.", "a..b."},
      {std::string(70, 'a') + ".com", nullptr},
  };
  for (const auto& c : cases) {
    auto ascii = domain_to_ascii(c.input);
    ASSERT_OK(ascii) << c.input;
    EXPECT_EQ(*ascii, c.ascii ? std::string(c.ascii) : c.input) << c.input;
  }
}

TEST(IdnaTest, RefusesInvalidNames) {
  EXPECT_EQ(ErrorText(domain_to_ascii("")),
            "invalid international domain name: the domain is empty");
  // U+00AD, the soft hyphen, is mapped to nothing, so the emptiness check has to come after the
  // mapping.
  EXPECT_EQ(ErrorText(domain_to_ascii("\xc2\xad")),
            "invalid international domain name: the domain is empty");
  // U+200D between plain Latin letters; the literal is split because the hex escape would take in
  // the b.
  EXPECT_EQ(ErrorText(domain_to_ascii("a\xe2\x80\x8d"
                                      "b.com")),
            "invalid international domain name: joiner rule violated");
  EXPECT_EQ(ErrorText(domain_to_ascii("\xef\xbf\xbd.com")),
            "invalid international domain name: disallowed code point");
}

}  // namespace
}  // namespace tallyport::base
