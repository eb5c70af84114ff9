/*
 * Runs one table of indicators through is_shareable_indicator and compares each verdict with the
 * one written beside it. A row fixes a kind, a text and the expected answer, and the loop at the
 * end turns it into a model::Indicator before asking. Rows are independent, so they can be added
 * or reordered freely, and a wrong verdict does not stop the rows after it. Several address rows
 * sit on both sides of a network boundary, and it is the pair that pins the rule.
 */
#include "enrichment/screening.h"

#include <gtest/gtest.h>

namespace tallyport::enrichment {
namespace {

using model::IndicatorKind;

struct ScreeningCase {
  IndicatorKind kind;
  // A C string ends at its first NUL, so a row cannot hold a text with one inside.
  const char* value;
  // Malformed text of a network kind expects false, while for the hash kinds even an empty text
  // expects true.
  bool shareable;
};

TEST(ScreeningTest, MatchesTheScreeningRules) {
  const ScreeningCase cases[] = {
      // IPv4: public, every reserved network at its edges, strict text only.
      {IndicatorKind::ipv4, "11.22.33.44", true},
      {IndicatorKind::ipv4, "0.0.0.0", false},
      {IndicatorKind::ipv4, "10.0.0.1", false},
      {IndicatorKind::ipv4, "100.64.0.1", false},
      {IndicatorKind::ipv4, "100.63.255.255", true},
      {IndicatorKind::ipv4, "100.128.0.0", true},
      {IndicatorKind::ipv4, "127.0.0.1", false},
      {IndicatorKind::ipv4, "169.254.1.1", false},
      {IndicatorKind::ipv4, "172.31.255.255", false},
      {IndicatorKind::ipv4, "172.32.0.1", true},
      {IndicatorKind::ipv4, "192.0.0.8", false},
      {IndicatorKind::ipv4, "192.0.2.1", false},
      {IndicatorKind::ipv4, "192.88.99.1", true},
      {IndicatorKind::ipv4, "192.168.1.1", false},
      {IndicatorKind::ipv4, "198.19.0.1", false},
      {IndicatorKind::ipv4, "198.20.0.1", true},
      {IndicatorKind::ipv4, "198.51.100.7", false},
      {IndicatorKind::ipv4, "203.0.113.9", false},
      {IndicatorKind::ipv4, "224.0.0.1", false},
      {IndicatorKind::ipv4, "240.0.0.1", false},
      {IndicatorKind::ipv4, "255.255.255.255", false},
      {IndicatorKind::ipv4, "11.22.33.44 ", false},
      {IndicatorKind::ipv4, "011.22.33.44", false},
      {IndicatorKind::ipv4, "1.2.3", false},
      {IndicatorKind::ipv4, "", false},
      // The text decides the family, whatever the kind says.
      {IndicatorKind::ipv4, "2a02:1::1", true},
      {IndicatorKind::ipv6, "10.0.0.1", false},
      // IPv6.
      {IndicatorKind::ipv6, "::ffff:192.168.1.1", false},
      {IndicatorKind::ipv6, "::ffff:11.22.33.44", true},
      {IndicatorKind::ipv6, "::ffff:a00:1", false},
      {IndicatorKind::ipv6, "2001:db8::1", false},
      {IndicatorKind::ipv6, "2001:DB8:ffff::1", false},
      {IndicatorKind::ipv6, "2001:db9::1", true},
      {IndicatorKind::ipv6, "fe80::1", false},
      {IndicatorKind::ipv6, "febf::1", false},
      {IndicatorKind::ipv6, "fec0::1", true},
      {IndicatorKind::ipv6, "fd00::1", false},
      {IndicatorKind::ipv6, "fc00::1", false},
      {IndicatorKind::ipv6, "ff02::1", false},
      {IndicatorKind::ipv6, "::", false},
      {IndicatorKind::ipv6, "::1", false},
      {IndicatorKind::ipv6, "::102:304", true},
      {IndicatorKind::ipv6, "::2", true},
      {IndicatorKind::ipv6, "2a02:1::1", true},
      {IndicatorKind::ipv6, "[2a02:1::1]", false},
      {IndicatorKind::ipv6, "fe80::1%eth0", false},
      // Domains.
      {IndicatorKind::domain, "local", false},
      {IndicatorKind::domain, "", false},
      {IndicatorKind::domain, "HOST.LOCAL", false},
      {IndicatorKind::domain, "corp.example.net", true},
      {IndicatorKind::domain, "mail.corp.example.org", true},
      {IndicatorKind::domain, "example.com", true},
      {IndicatorKind::domain, "a.example", false},
      {IndicatorKind::domain, "x.invalid", false},
      {IndicatorKind::domain, "x.test", false},
      {IndicatorKind::domain, "x.localhost", false},
      {IndicatorKind::domain, "x.lan", false},
      {IndicatorKind::domain, "x.internal", false},
      {IndicatorKind::domain, "x.corp", false},
      {IndicatorKind::domain, "x.home", false},
      {IndicatorKind::domain, "abcdefghij.onion", false},
      {IndicatorKind::domain, "1.0.0.10.in-addr.arpa", false},
      // One trailing dot is the same name.
      {IndicatorKind::domain, "a.internal.", false},
      {IndicatorKind::domain, "HOST.LOCAL.", false},
      {IndicatorKind::domain, "x.onion.", false},
      {IndicatorKind::domain, "local.", false},
      {IndicatorKind::domain, "example.com.", true},
      {IndicatorKind::email, "user@host.internal.", false},
      {IndicatorKind::url, "https://intranet.corp./x", false},
      {IndicatorKind::url, "https://www.example.com./", true},
      // E-mail: only the text after the last "@" counts.
      {IndicatorKind::email, "user@host.internal", false},
      {IndicatorKind::email, "user@mail.example.org", true},
      {IndicatorKind::email, "a@b.internal@mail.example.org", true},
      {IndicatorKind::email, "a@mail.example.org@b.internal", false},
      {IndicatorKind::email, "nobody", false},
      // URLs: the parsed host decides.
      {IndicatorKind::url, "https://www.example.com:8443/a/b?c=d#e", true},
      {IndicatorKind::url, "http://EXAMPLE.com/", true},
      {IndicatorKind::url, "ftp://files.example.com/", false},
      {IndicatorKind::url, "https://user@www.example.com/", false},
      {IndicatorKind::url, "https://:secret@www.example.com/", false},
      {IndicatorKind::url, "http://localhost/", false},
      {IndicatorKind::url, "http://0x7f.1/", false},
      {IndicatorKind::url, "http://11.22.33.44/", true},
      {IndicatorKind::url, "https://[2001:db8::1]/", false},
      {IndicatorKind::url, "https://[2a02:1::1]/", true},
      {IndicatorKind::url, "https://[::ffff:10.0.0.1]/", false},
      {IndicatorKind::url, "https://intranet.corp/", false},
      {IndicatorKind::url, "not a url", false},
      {IndicatorKind::url, "mailto:a@example.com", false},
      // Hashes are never screened out.
      {IndicatorKind::md5, "anything", true},
      {IndicatorKind::sha1, "", true},
      {IndicatorKind::sha256, "10.0.0.1", true},
      {IndicatorKind::sha512, "any text at all", true},
  };
  for (const ScreeningCase& c : cases) {
    // A new indicator for each row keeps fields of one row from reaching the next.
    model::Indicator indicator;
    indicator.kind = c.kind;
    indicator.value = c.value;
    // The kind and text are printed because a failure inside the loop would otherwise not tell
    // which row broke.
    EXPECT_EQ(is_shareable_indicator(indicator), c.shareable)
        << model::as_text(c.kind) << " " << c.value;
  }
}

}  // namespace
}  // namespace tallyport::enrichment
