#include "engine/internal/classification.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallyport::engine {
namespace {

using model::IndicatorKind;

TEST(ClassificationTest, SpecialUseRanges) {
  const struct {
    const char* address;
    const char* label;
  } cases[] = {
      {"0.0.0.0", "unspecified"},
      {"0.1.2.3", "this-network"},
      {"255.255.255.255", "reserved/broadcast"},
      {"100.64.0.1", "shared-address/CGNAT"},
      {"198.19.255.255", "benchmarking"},
      {"192.0.2.1", "documentation/example"},
      {"198.51.100.7", "documentation/example"},
      {"172.31.0.1", "private-use"},
      {"169.254.1.1", "link-local"},
      {"239.1.1.1", "multicast"},
      {"192.0.0.1", nullptr},
      {"11.22.33.44", nullptr},
      {"::", "unspecified"},
      {"::1", "loopback"},
      {"ff02::1", "multicast"},
      {"fd00::1", "unique-local"},
      {"fe80::1", "link-local"},
      {"2001:db8::1", "documentation/example"},
      {"::ffff:10.0.0.1", nullptr},
      {"2606:4700::1", nullptr},
  };
  for (const auto& c : cases) {
    auto label = special_use_range(c.address);
    if (c.label == nullptr) {
      EXPECT_FALSE(label.has_value()) << c.address;
    } else {
      EXPECT_EQ(label.value_or("<none>"), c.label) << c.address;
    }
  }
}

std::vector<std::string> codes(IndicatorKind kind, std::string value) {
  model::Indicator i;
  i.kind = kind;
  i.value = std::move(value);
  classify_indicator(i);
  std::vector<std::string> out;
  for (const auto& f : i.findings) out.push_back(f.code);
  return out;
}

TEST(ClassificationTest, FindingsByHostAndValue) {
  using V = std::vector<std::string>;
  EXPECT_EQ(codes(IndicatorKind::domain, "report.pdf"), V{"possible_filename"});
  EXPECT_EQ(codes(IndicatorKind::url, "http://report.pdf/"), V{});
  EXPECT_EQ(codes(IndicatorKind::domain, "xn--bcher-kva.example"),
            (V{"special_use_domain", "internationalized_hostname"}));
  EXPECT_EQ(codes(IndicatorKind::domain, "mytest"), V{});
  EXPECT_EQ(codes(IndicatorKind::domain, "a.test"), V{"special_use_domain"});
  EXPECT_EQ(codes(IndicatorKind::url, "http://user:pw@evil.net/"), V{"url_credentials"});
  EXPECT_EQ(codes(IndicatorKind::url, "http://user@evil.net/"), V{"url_credentials"});
  EXPECT_EQ(codes(IndicatorKind::url, "http://[fe80::1]/x"), V{"special_use_ip"});
  EXPECT_EQ(codes(IndicatorKind::email, "a@printer.local"), V{"special_use_domain"});
  EXPECT_EQ(codes(IndicatorKind::md5, "d41d8cd98f00b204e9800998ecf8427e"), V{});
}

TEST(ClassificationTest, IndicatorHosts) {
  model::Indicator url;
  url.kind = IndicatorKind::url;
  url.value = "https://[2001:db8::1]:8443/a";
  EXPECT_EQ(indicator_host(url).value_or(""), "2001:db8::1");
  model::Indicator email;
  email.kind = IndicatorKind::email;
  email.value = "a@b@Example.COM";
  EXPECT_EQ(indicator_host(email).value_or(""), "Example.COM");
  email.value = "nobody";
  EXPECT_FALSE(indicator_host(email).has_value());
}

}  // namespace
}  // namespace tallyport::engine
