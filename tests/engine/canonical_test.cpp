#include "engine/canonical.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/parallel.h"
#include "model/shared_text.h"
#include "support/test_support.h"

namespace tallyport::engine {
namespace {

using model::IndicatorKind;
using ::tallyport::testing::ErrorText;

constexpr char kIpv4Message[] =
    "Expected four decimal octets, each 0–255; ambiguous leading-zero forms are not accepted";
constexpr char kIpv6Message[] = "Expected an IPv6 address without a zone ID or port";
constexpr char kHostnameShape[] = "Expected a hostname without protocol, path, port, or spaces";
constexpr char kLabel[] = "Invalid domain label";
constexpr char kNotDomain[] = "An IP address is not a domain name";
constexpr char kUnquoted[] = "Only unquoted ASCII email local parts are supported";

struct Row {
  IndicatorKind kind;
  std::string input;
  std::string value;  // expected canonical value, or empty when `error` is expected
  std::string error;  // the outermost message
};

// Each expected value or message was worked out by hand from the canonical-form rules.
const Row kTable[] = {
    // Common steps.
    {IndicatorKind::domain, "exa\x01mple.com", "", "Control characters are not allowed"},
    {IndicatorKind::domain, "exa\xc2\x85mple.com", "", "Control characters are not allowed"},
    {IndicatorKind::url, "http://example.com/\x7f", "", "Control characters are not allowed"},
    // ipv4
    {IndicatorKind::ipv4, "192.168.0.1", "192.168.0.1", ""},
    {IndicatorKind::ipv4, "0.0.0.0", "0.0.0.0", ""},
    {IndicatorKind::ipv4, "10[.]0(.)0{.}1", "10.0.0.1", ""},
    {IndicatorKind::ipv4, "192.168.01.1", "", kIpv4Message},
    {IndicatorKind::ipv4, "256.1.1.1", "", kIpv4Message},
    {IndicatorKind::ipv4, "1.2.3.4.5", "", kIpv4Message},
    {IndicatorKind::ipv4, "192.168.100.2555", "", kIpv4Message},  // 16 bytes
    {IndicatorKind::ipv4, "0x7f.0.0.1", "", kIpv4Message},
    // ipv6
    {IndicatorKind::ipv6, "[2001:0DB8:0000:0000:0000:0000:0000:0001]", "2001:db8::1", ""},
    {IndicatorKind::ipv6, "[[::1]]", "::1", ""},
    {IndicatorKind::ipv6, "::", "::", ""},
    {IndicatorKind::ipv6, "0:0:0:0:0:0:2:3", "::2:3", ""},
    {IndicatorKind::ipv6, "2001[:]db8[:][:]1", "2001:db8::1", ""},
    {IndicatorKind::ipv6, "0:0:0:0:0:FFFF:C000:0201", "::ffff:192.0.2.1", ""},
    {IndicatorKind::ipv6, "::ffff:192.0.2.1", "::ffff:192.0.2.1", ""},
    {IndicatorKind::ipv6, "fe80::1%eth0", "", kIpv6Message},
    {IndicatorKind::ipv6, "[::1]:443", "", kIpv6Message},
    {IndicatorKind::ipv6, "1:2:3:4:5:6:7", "", kIpv6Message},
    {IndicatorKind::ipv6, "::ffff:192.0.2.01", "", kIpv6Message},
    // domain
    {IndicatorKind::domain, "Example.COM.", "example.com", ""},
    {IndicatorKind::domain, "example.com...", "example.com", ""},
    {IndicatorKind::domain, "www[.]example(.)org", "www.example.org", ""},
    {IndicatorKind::domain,
     "b\xc3\xbc"
     "cher.de",
     "xn--bcher-kva.de", ""},
    {IndicatorKind::domain, "\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88",
     "xn--r8jz45g.xn--zckzah", ""},
    {IndicatorKind::domain, "exa%41mple.com", "exaample.com", ""},
    {IndicatorKind::domain, "localhost", "", "A domain must contain at least two labels"},
    {IndicatorKind::domain, "_dmarc.example.com", "", kLabel},
    {IndicatorKind::domain, "*.example.com", "", kLabel},
    {IndicatorKind::domain, "-example.com", "", kLabel},
    {IndicatorKind::domain, "example-.com", "", kLabel},
    {IndicatorKind::domain, "a..example.com", "", kLabel},
    {IndicatorKind::domain, std::string(64, 'a') + ".com", "", kLabel},
    {IndicatorKind::domain, std::string(63, 'a') + ".com", std::string(63, 'a') + ".com", ""},
    {IndicatorKind::domain,
     std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
         std::string(62, 'd'),
     "", "Domain exceeds 253 bytes"},
    {IndicatorKind::domain,
     std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
         std::string(61, 'd'),
     std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
         std::string(61, 'd'),
     ""},
    {IndicatorKind::domain, "192.168.0.1", "", kNotDomain},
    {IndicatorKind::domain, "0x7f.1", "", kNotDomain},
    {IndicatorKind::domain, "example.0x1f", "", "Invalid hostname"},
    {IndicatorKind::domain, "example.123", "", "Invalid hostname"},
    {IndicatorKind::domain, "example.1-2", "", "Numeric top-level labels are not domains"},
    {IndicatorKind::domain,
     "a\xe2\x80\x8d"
     "b.com",
     "", "Invalid hostname"},
    {IndicatorKind::domain, "exa<mple.com", "", "Invalid hostname"},
    {IndicatorKind::domain, "example.com/path", "", kHostnameShape},
    {IndicatorKind::domain, "example.com:80", "", kHostnameShape},
    {IndicatorKind::domain, "ex ample.com", "", kHostnameShape},
    {IndicatorKind::domain, "...", "", kHostnameShape},
    // url
    {IndicatorKind::url, "HTTPS://Example.COM/Path?Q=1#F", "https://example.com/Path?Q=1#F", ""},
    {IndicatorKind::url, "hxxps[:]//www[.]example[.]com/a[.]b", "https://www.example.com/a[.]b",
     ""},
    {IndicatorKind::url, "http://example.com", "http://example.com", ""},
    {IndicatorKind::url, "http://example.com:0080/x", "http://example.com:80/x", ""},
    {IndicatorKind::url, "https://example.com:443/", "https://example.com:443/", ""},
    {IndicatorKind::url, "http://example.com:/x", "", "Invalid URL port"},
    {IndicatorKind::url, "http://example.com:+80/", "", "Invalid URL"},
    {IndicatorKind::url, "http://example.com:99999/", "", "Invalid URL"},
    {IndicatorKind::url, "https://user:Pa.ss@Example.com/", "https://user:Pa.ss@example.com/", ""},
    {IndicatorKind::url, "http://a@b@Example.com/", "http://a@b@example.com/", ""},
    {IndicatorKind::url, "http://[2001:DB8::1]:8080/x", "http://[2001:db8::1]:8080/x", ""},
    {IndicatorKind::url, "http://[::ffff:7f00:1]/", "http://[::ffff:127.0.0.1]/", ""},
    {IndicatorKind::url, "http://0x7f.1/", "http://127.0.0.1/", ""},
    {IndicatorKind::url, "http://example.com./", "http://example.com/", ""},
    {IndicatorKind::url,
     "http://b\xc3\xbc"
     "cher.de/\xc3\xbc",
     "http://xn--bcher-kva.de/\xc3\xbc", ""},
    {IndicatorKind::url, "http://_dmarc.example.com/", "http://_dmarc.example.com/", ""},
    {IndicatorKind::url, "ftp://files.example.com/pub", "ftp://files.example.com/pub", ""},
    {IndicatorKind::url, "http://[fe80::1%25eth0]/", "", "Invalid URL"},
    {IndicatorKind::url, "http://user@/", "", "Invalid URL"},
    {IndicatorKind::url, "http://./", "", "URL requires a host"},
    {IndicatorKind::url, "mailto:a@b.c", "", "Expected scheme://host"},
    {IndicatorKind::url, "ws://example.com/", "", "Supported URL schemes are http, https, and ftp"},
    {IndicatorKind::url, "http:///path", "", "Missing or invalid URL authority"},
    {IndicatorKind::url, "http://exa\\mple.com/", "", "Missing or invalid URL authority"},
    {IndicatorKind::url, "http://example.com/a\\b", "",
     "Backslashes in a URL are ambiguous; encode them explicitly"},
    {IndicatorKind::url, "http://example.com/a b", "", "Whitespace is not allowed in a URL"},
    {IndicatorKind::url, "http://example.com\xe3\x80\x80/", "",
     "Whitespace is not allowed in a URL"},
    // email
    {IndicatorKind::email, "John.Doe@Example.COM", "John.Doe@example.com", ""},
    {IndicatorKind::email, "user(at)example[.]com", "user@example.com", ""},
    {IndicatorKind::email, "user[@]mail{.}example.com", "user@mail.example.com", ""},
    {IndicatorKind::email, "o'brien+tag@example.com", "o'brien+tag@example.com", ""},
    {IndicatorKind::email, "user(AT)example.com", "", "Missing @ separator"},
    {IndicatorKind::email, "\"john\"@example.com", "", kUnquoted},
    {IndicatorKind::email, "a@b@example.com", "", kUnquoted},
    {IndicatorKind::email, "\xc3\xbcser@example.com", "", kUnquoted},
    {IndicatorKind::email, ".user@example.com", "", "Invalid email local part"},
    {IndicatorKind::email, "user.@example.com", "", "Invalid email local part"},
    {IndicatorKind::email, "us..er@example.com", "", "Invalid email local part"},
    {IndicatorKind::email, "@example.com", "", "Invalid email local part"},
    {IndicatorKind::email, std::string(65, 'a') + "@example.com", "", "Invalid email local part"},
    {IndicatorKind::email, "user@localhost", "", "A domain must contain at least two labels"},
    {IndicatorKind::email, "user@192.168.0.1", "", kNotDomain},
    // hashes
    {IndicatorKind::md5, "D41D8CD98F00B204E9800998ECF8427E", "d41d8cd98f00b204e9800998ecf8427e",
     ""},
    {IndicatorKind::md5, "da39a3ee5e6b4b0d3255bfef95601890afd80709", "",
     "Expected exactly 32 hexadecimal characters"},
    {IndicatorKind::sha1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709", ""},
    {IndicatorKind::sha256, std::string(63, 'a') + "g", "",
     "Expected exactly 64 hexadecimal characters"},
    {IndicatorKind::sha512, std::string(128, 'F'), std::string(128, 'f'), ""},
    {IndicatorKind::sha512, std::string(127, 'f'), "",
     "Expected exactly 128 hexadecimal characters"},
};

TEST(CanonicalTest, CanonicalisationTable) {
  for (const auto& row : kTable) {
    auto result = canonicalise_candidate(row.input, row.kind);
    std::string where = std::string(model::as_text(row.kind)) + " " + row.input;
    if (row.error.empty()) {
      ASSERT_OK(result) << where;
      EXPECT_EQ(*result, row.value) << where;
    } else {
      ASSERT_FALSE(result.has_value()) << where << " gave " << result.value();
      EXPECT_EQ(result.error().message(), row.error) << where;
    }
  }
}

TEST(CanonicalTest, SizeLimitComesFirst) {
  std::string at_limit = "http://example.com/" + std::string(8192 - 19, 'a');
  ASSERT_EQ(at_limit.size(), 8192u);
  auto examined = canonicalise_candidate(at_limit, IndicatorKind::url);
  ASSERT_OK(examined);
  EXPECT_EQ(*examined, at_limit);
  EXPECT_EQ(ErrorText(canonicalise_candidate(at_limit + "a", IndicatorKind::url)),
            "Candidate exceeds the 8,192-byte limit; its complete original remains in the source");
}

TEST(CanonicalTest, ParserErrorsAreKeptAsCauses) {
  EXPECT_EQ(ErrorText(canonicalise_candidate("http://user@/", IndicatorKind::url)),
            "Invalid URL: empty host");
  EXPECT_EQ(ErrorText(canonicalise_candidate("http://example.com:/", IndicatorKind::url)),
            "Invalid URL port: cannot parse integer from empty string");
  EXPECT_EQ(ErrorText(canonicalise_candidate("example.0x1f", IndicatorKind::domain)),
            "Invalid hostname: invalid IPv4 address");
  EXPECT_EQ(ErrorText(validate_domain("a\xe2\x80\x8d"
                                      "b.com",
                                      true)),
            "Invalid hostname: invalid international domain name: joiner rule violated");
}

// A domain host loses its trailing dots; what is left may read as an IPv4 address, and the
// canonical text must canonicalise to itself.
TEST(CanonicalTest, UrlHostThatIsANumberWithoutItsTrailingDots) {
  const struct {
    std::string input, value;
  } cases[] = {
      {"ftp://1../x", "ftp://0.0.0.1/x"},
      {"http://0x7F.1../", "http://127.0.0.1/"},
      {"http://example.1a../", "http://example.1a/"},
  };
  for (const auto& c : cases) {
    auto first = canonicalise_candidate(c.input, IndicatorKind::url);
    ASSERT_OK(first) << c.input;
    EXPECT_EQ(*first, c.value) << c.input;
    auto again = canonicalise_candidate(*first, IndicatorKind::url);
    ASSERT_OK(again) << c.input;
    EXPECT_EQ(*again, c.value) << c.input;
  }
  EXPECT_EQ(ErrorText(canonicalise_candidate("http://1.2.3.4.5../", IndicatorKind::url)),
            "Invalid URL: invalid IPv4 address");
}

TEST(CanonicalTest, ValidateDomainWithoutTwoLabelRequirement) {
  EXPECT_EQ(validate_domain("org", false).value(), "org");
  EXPECT_EQ(validate_domain("LocalHost.", false).value(), "localhost");
  EXPECT_EQ(ErrorText(validate_domain("org", true)), "A domain must contain at least two labels");
  EXPECT_EQ(ErrorText(validate_domain("*.example.org", false)), "Invalid domain label");
  EXPECT_EQ(ErrorText(validate_domain("10.0.0.1", false)), "An IP address is not a domain name");
  EXPECT_EQ(ErrorText(validate_domain("", false)),
            "Expected a hostname without protocol, path, port, or spaces");
}

std::string outcome(const base::Result<std::string>& r) {
  return r ? "value " + *r : "error " + r.error().to_string();
}

// The cache answers as canonicalise_candidate does, for a text seen again, for the same text
// under another kind, for failures, and once it is full.
TEST(CanonicalCacheTest, AnswersAsCanonicalisation) {
  using model::IndicatorKind;
  const std::pair<std::string, IndicatorKind> cases[] = {
      {"1.2.3.4", IndicatorKind::ipv4},
      {"1.2.3.4", IndicatorKind::domain},
      {"B\u00fccher.Example", IndicatorKind::domain},
      {"b\u00fccher.example", IndicatorKind::domain},
      {"hxxps[:]//a[.]example/x", IndicatorKind::url},
      {"https://a.example:99999/", IndicatorKind::url},
      {"a(at)b[.]example", IndicatorKind::email},
      {"D41D8CD98F00B204E9800998ECF8427E", IndicatorKind::md5},
      {"D41D8CD98F00B204E9800998ECF8427E", IndicatorKind::sha1},
      {"2001:db8[:]:1", IndicatorKind::ipv6},
      {std::string(8193, 'a') + ".example", IndicatorKind::domain},
  };
  CanonicalCache cache;
  // Kept, found again and (once the cache is full) not kept, an answer comes with the hashes of
  // its text and value.
  std::optional<base::Result<std::string>> spare;
  const auto expect_hashes = [&](const std::string& text, IndicatorKind kind) {
    CanonicalHashes hashes{1, 1};
    const auto& result = cache.canonicalise(text, kind, spare, hashes);
    EXPECT_EQ(hashes.text, model::SharedTextTable::hash_of(text)) << text;
    EXPECT_EQ(hashes.value, result ? model::SharedTextTable::hash_of(*result) : 0) << text;
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& [text, kind] : cases) {
      EXPECT_EQ(outcome(cache.canonicalise(text, kind)),
                outcome(canonicalise_candidate(text, kind)))
          << text << " " << model::as_text(kind) << " round " << round;
      expect_hashes(text, kind);
    }
  }

  for (std::size_t i = cache.size(); i < CanonicalCache::kMaxEntries; ++i) {
    ASSERT_TRUE(cache.canonicalise("h" + std::to_string(i) + ".example", IndicatorKind::domain));
  }
  EXPECT_EQ(cache.size(), CanonicalCache::kMaxEntries);
  for (const std::string text : {"new.example", "1..2", "new.example"}) {
    EXPECT_EQ(outcome(cache.canonicalise(text, IndicatorKind::domain)),
              outcome(canonicalise_candidate(text, IndicatorKind::domain)))
        << text;
    expect_hashes(text, IndicatorKind::domain);
  }
  EXPECT_EQ(cache.size(), CanonicalCache::kMaxEntries);
  EXPECT_EQ(outcome(cache.canonicalise(cases[0].first, cases[0].second)), "value 1.2.3.4");
}

// Threads sharing one cache, each with a spare of its own, meet the same texts at once, while
// the cache grows, and each get canonicalise_candidate's answer; every distinct text is kept
// once.
TEST(CanonicalCacheTest, SharedByThreads) {
  std::vector<std::pair<std::string, IndicatorKind>> texts;
  for (int i = 0; i < 5000; ++i) {
    texts.emplace_back("h" + std::to_string(i) + "[.]example", IndicatorKind::domain);
    texts.emplace_back("10.0." + std::to_string(i) + ".01", IndicatorKind::ipv4);
  }
  CanonicalCache cache;
  base::Executor executor(4);
  std::vector<char> agreed(8 * texts.size(), 0);
  base::for_each_index(executor, 8, 1, [&](std::size_t thread) {
    std::optional<base::Result<std::string>> spare;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto& [text, kind] = texts[(i + thread * 37) % texts.size()];
      CanonicalHashes hashes;
      const auto& result = cache.canonicalise(text, kind, spare, hashes);
      agreed[thread * texts.size() + i] =
          outcome(result) == outcome(canonicalise_candidate(text, kind)) &&
          hashes.text == model::SharedTextTable::hash_of(text) &&
          hashes.value == (result ? model::SharedTextTable::hash_of(*result) : 0);
    }
  });
  EXPECT_EQ(std::count(agreed.begin(), agreed.end(), 1), static_cast<long>(agreed.size()));
  EXPECT_EQ(cache.size(), texts.size());
}

}  // namespace
}  // namespace tallyport::engine
