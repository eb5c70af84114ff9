/*
 * Tests how type words from a source are turned into indicator kinds, and which field names mark a
 * value. Names that state a kind are parsed directly; generic IP names need the value as well, and
 * a colon in it decides between the two kinds.
 */
#include "engine/internal/type_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallyport::engine {
namespace {

using model::IndicatorKind;

TEST(TypeNamesTest, ParsesTypeNames) {
  // Outer blanks, U+00A0 included, are dropped, and "-" and "_" are both accepted as separators,
  // but an inner space is not: "SHA 256" has no kind. Plain "ip" has none either, as it is left to
  // the generic rule.
  const std::pair<std::string, std::optional<IndicatorKind>> cases[] = {
      {"ipv4", IndicatorKind::ipv4},
      {" IPv4_Addr\u00a0", IndicatorKind::ipv4},
      {"ip-src", IndicatorKind::ipv4},
      {"IP_DST", IndicatorKind::ipv4},
      {"ipv6-addr", IndicatorKind::ipv6},
      {"Hostname", IndicatorKind::domain},
      {"domain-name", IndicatorKind::domain},
      {"URI", IndicatorKind::url},
      {"email-address", IndicatorKind::email},
      {"MD5", IndicatorKind::md5},
      {"SHA-1", IndicatorKind::sha1},
      {"Sha-256", IndicatorKind::sha256},
      {"sha_512", IndicatorKind::sha512},
      {"SHA 256", std::nullopt},
      {"ip", std::nullopt},
      {"", std::nullopt},
      {"\u0130pv4", std::nullopt},  // only ASCII letters are lowered
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(parse_mapped_type_name(name), kind) << name;
}

TEST(TypeNamesTest, GenericIpNamesChooseByColon) {
  EXPECT_TRUE(is_generic_ip_type(" IP "));
  EXPECT_TRUE(is_generic_ip_type("ip-address"));
  EXPECT_TRUE(is_generic_ip_type("IP_Address"));
  EXPECT_FALSE(is_generic_ip_type("ip address"));
  EXPECT_EQ(resolve_ip_kind("IP", "2001:db8::1"), IndicatorKind::ipv6);
  // A colon written as "[:]" counts as well.
  EXPECT_EQ(resolve_ip_kind("IP", "2001[:]db8[:][:]1"), IndicatorKind::ipv6);
  EXPECT_EQ(resolve_ip_kind("ip", "192.0.2.1"), IndicatorKind::ipv4);
  // The rule looks for a colon and doesn't parse the address, so the one before a port gives ipv6.
  EXPECT_EQ(resolve_ip_kind("ip_address", "192.0.2.1:443"), IndicatorKind::ipv6);
  // "ip-dst" already states a kind, so the colons in the value are ignored.
  EXPECT_EQ(resolve_ip_kind("ip-dst", "2001:db8::1"), IndicatorKind::ipv4);
  EXPECT_EQ(resolve_ip_kind("colour", "1.2.3.4"), std::nullopt);
}

TEST(TypeNamesTest, ValueNames) {
  for (const char* name : {"ioc", "Value", "INDICATOR", "observable"}) {
    EXPECT_TRUE(is_value_field_name(name)) << name;
  }
  // Unlike type names, value names are not trimmed; only their case is ignored.
  EXPECT_FALSE(is_value_field_name(" value"));
  EXPECT_FALSE(is_value_field_name("values"));
}

}  // namespace
}  // namespace tallyport::engine
