#include "base/url.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallyport::base {
namespace {

using ::tallyport::testing::ErrorText;

TEST(UrlTest, ParsesAndSerialisesLikeTheUrlStandard) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"https://EXAMPLE.com/../x", "https://example.com/x"},
      {"HTTP://user:pa ss@Example.COM:80/a/./b/../c?q=1 2#f g",
       "http://user:pa%20ss@example.com/a/c?q=1%202#f%20g"},
      {"  \thttps://a/\n  ", "https://a/"},
      {"https://ex\tam\nple.com/", "https://example.com/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http:example.com/x", "http://example.com/x"},
      {"http:///example.com/", "http://example.com/"},
      {"http://example.com", "http://example.com/"},
      {"http://example.com:/", "http://example.com/"},
      {"http://example.com:0080/", "http://example.com/"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"https://example.com:443/", "https://example.com/"},
      {"ftp://example.com:21/", "ftp://example.com/"},
      {"http://example.com./", "http://example.com./"},
      {"http://@example.com", "http://example.com/"},
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http://u:p:q@h/", "http://u:p%3Aq@h/"},
      {"http://:pw@h/", "http://:pw@h/"},
      {"https://a/b/%2e%2E/c", "https://a/c"},
      {"https://a/b/.", "https://a/b/"},
      {"https://a/?q='x'", "https://a/?q=%27x%27"},
      {"foo://a/?q='x'", "foo://a/?q='x'"},
      {"https://a/p^`{}\"<>", "https://a/p%5E%60%7B%7D%22%3C%3E"},
      {"https://a/#`x y", "https://a/#%60x%20y"},
      {"https://a/\xc3\xa9?\xc3\xa9#\xc3\xa9", "https://a/%C3%A9?%C3%A9#%C3%A9"},
      {"https://a/\xff", "https://a/%EF%BF%BD"},
      {"http://ex%41mple.com/", "http://example.com/"},
      {"http://_dmarc.example.com/", "http://_dmarc.example.com/"},
      {"http://*.example.com/", "http://*.example.com/"},
      {"http://b\xc3\xbc"
       "cher.de/",
       "http://xn--bcher-kva.de/"},
      {"http://fa\xc3\x9f.de/", "http://xn--fa-hia.de/"},          // non-transitional
      {"http://\xef\xbc\xa5\xef\xbc\xb8.com/", "http://ex.com/"},  // full-width letters
      {"http://example\xe3\x80\x82"
       "com/",
       "http://example.com/"},  // ideographic full stop
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0300.0250.0.1/", "http://192.168.0.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://[::FFFF:127.0.0.1]:8080/", "http://[::ffff:7f00:1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"foo://Host:99/p", "foo://Host:99/p"},
      {"foo://h/..//x", "foo://h//x"},
      {"foo:/..//x", "foo:/.//x"},
      {"foo://", "foo://"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://localhost/etc", "file:///etc"},
      {"file:etc/x", "file:///etc/x"},
      {"file://server/share", "file://server/share"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_OK(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(UrlTest, RefusesWhatTheUrlStandardRefuses) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"", "relative URL without a base"},
      {"//example.com/", "relative URL without a base"},
      {"1http://a/", "relative URL without a base"},
      {"ht tp://a/", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://user@/", "empty host"},
      {"http://:80/", "empty host"},
      {"http://example.com:65536/", "invalid port number"},
      {"http://example.com:+80/", "invalid port number"},
      {"http://example.com:8o/", "invalid port number"},
      {"http://a b.com/", "invalid domain character"},
      {"http://exa%mple.com/", "invalid domain character"},
      {"http://a%2fb/", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"foo://a<b/", "invalid domain character"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://192.168.0.257/", "invalid IPv4 address"},
      {"http://256.0.0.1/", "invalid IPv4 address"},
      {"http://example.0x1f/", "invalid IPv4 address"},
      {"http://09.1/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[fe80::1%25eth0]/", "invalid IPv6 address"},
      {"http://[::1]x/", "invalid IPv6 address"},
      {"http://%C2%AD/", "invalid international domain name: the domain is empty"},
      {"http://a\xe2\x80\x8d"
       "b.com/",
       "invalid international domain name: joiner rule violated"},
      {"http://\xd7\x90"
       "a.com/",
       "invalid international domain name: bidirectional text rule violated"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(parse_url(c.input)), c.error) << c.input;
  }
}

TEST(UrlTest, ExposesComponents) {
  auto url = parse_url("https://us%65r:secr%20et@[2001:DB8::1]:8443/a/b?x=1#top");
  ASSERT_OK(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "secr%20et");
  ASSERT_TRUE(url->host);
  EXPECT_EQ(url->host->kind, HostKind::ipv6);
  EXPECT_EQ(url->host_text(), "[2001:db8::1]");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_EQ(url->origin(), "https://[2001:db8::1]:8443");

  auto plain = parse_url("HTTP://LocalHost:80");
  ASSERT_OK(plain);
  EXPECT_EQ(plain->host->kind, HostKind::domain);
  EXPECT_EQ(plain->host->text, "localhost");
  EXPECT_FALSE(plain->port);
  EXPECT_EQ(plain->port_or_default(), 80);
  EXPECT_EQ(plain->origin(), "http://localhost");
  EXPECT_FALSE(plain->query);
  EXPECT_FALSE(plain->fragment);

  auto empty_query = parse_url("https://h/?#");
  ASSERT_OK(empty_query);
  EXPECT_EQ(empty_query->query, "");
  EXPECT_EQ(empty_query->fragment, "");

  auto opaque = parse_url("mailto:someone@example.com");
  ASSERT_OK(opaque);
  EXPECT_TRUE(opaque->has_opaque_path);
  EXPECT_FALSE(opaque->host);
  EXPECT_EQ(opaque->origin(), "null");

  auto file = parse_url("file:///tmp/x");
  ASSERT_OK(file);
  EXPECT_EQ(file->host->kind, HostKind::empty);
  EXPECT_EQ(file->origin(), "null");
}

TEST(UrlTest, HostParserAndIpv4NumberForms) {
  auto ipv4 = parse_host("0x7F.0.0.1", false);
  ASSERT_OK(ipv4);
  EXPECT_EQ(ipv4->kind, HostKind::ipv4);
  EXPECT_EQ(ipv4->serialize(), "127.0.0.1");
  EXPECT_EQ(parse_host("1.2", false)->serialize(), "1.0.0.2");
  EXPECT_EQ(parse_host("1.2.3", false)->serialize(), "1.2.0.3");
  EXPECT_EQ(parse_host("017700000001", false)->serialize(), "127.0.0.1");
  EXPECT_EQ(parse_host("Example.COM", false)->serialize(), "example.com");
  EXPECT_EQ(parse_host("Example.COM", true)->serialize(), "Example.COM");
  EXPECT_EQ(parse_host("", true)->kind, HostKind::empty);
  EXPECT_EQ(ErrorText(parse_host("1.256.0.0", false)), "invalid IPv4 address");

  EXPECT_TRUE(ends_in_a_number("example.123"));
  EXPECT_TRUE(ends_in_a_number("example.0x1f"));
  EXPECT_TRUE(ends_in_a_number("1.2.3.4."));
  EXPECT_FALSE(ends_in_a_number("example.1-2"));
  EXPECT_FALSE(ends_in_a_number("example.com"));
  EXPECT_FALSE(ends_in_a_number("."));
  EXPECT_FALSE(ends_in_a_number(""));
}

TEST(UrlTest, PercentCoding) {
  EXPECT_EQ(percent_decode("%41%2g%4%%62c"), "A%2g%4%bc");
  EXPECT_EQ(form_urlencode("a b:\xc3\xa9*-._~"), "a+b%3A%C3%A9*-._%7E");
}

}  // namespace
}  // namespace tallyport::base
