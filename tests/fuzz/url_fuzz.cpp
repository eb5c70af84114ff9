// The URL parser, the host parser with domain-to-ASCII, and the IP text forms: whatever
// parses serialises to a text that parses back to the same value and serialises the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/idna.h"
#include "base/ip.h"
#include "base/url.h"
#include "base/utf8.h"
#include "fuzz_check.h"

namespace base = tallyport::base;

namespace {

// Refused input has nothing to prove. For the rest, href() must be a fixed point: parsing it gives
// an equal URL, and writing that URL gives the same text again.
void check_url(std::string_view input) {
  const auto url = base::parse_url(input);
  if (!url) return;
  const std::string href = url->href();
  TP_FUZZ_CHECK(base::is_valid_utf8(href), "href is UTF-8");
  const auto again = base::parse_url(href);
  TP_FUZZ_CHECK(again.has_value(), "href parses");
  TP_FUZZ_CHECK(*again == *url, "href parses to the same URL");
  TP_FUZZ_CHECK(again->href() == href, "href is stable");
  (void)url->origin();
  (void)url->pathname();
}

// Both parses must use the same is_opaque, because the flag changes what a text means: under the
// URL standard "127.1" is an IPv4 address for an ordinary host and plain text for an opaque one.
void check_host(std::string_view input, bool is_opaque) {
  const auto host = base::parse_host(input, is_opaque);
  if (!host) return;
  const std::string text = host->serialize();
  const auto again = base::parse_host(text, is_opaque);
  TP_FUZZ_CHECK(again.has_value(), "serialised host parses");
  TP_FUZZ_CHECK(*again == *host, "serialised host parses to the same host");
}

// Converting a result a second time must change nothing, so a converted name can be stored and
// passed through the conversion again.
void check_domain_to_ascii(std::string_view input) {
  const auto ascii = base::domain_to_ascii(input);
  if (!ascii) return;
  for (char c : *ascii) {
    // The cast is needed where char is signed: a byte such as 0xC3 would otherwise be negative and
    // pass the test for being below 0x80.
    TP_FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z'),
                  "result is lower-case ASCII");
  }
  const auto again = base::domain_to_ascii(*ascii);
  TP_FUZZ_CHECK(again.has_value(), "an ASCII result converts again");
  TP_FUZZ_CHECK(*again == *ascii, "domain-to-ASCII is idempotent");
}

// IPv4 is held to one spelling, so the input itself must come back. IPv6 has several, such as
// "0:0:0:0:0:0:0:1" and "::1", so there the parsed values are compared instead of the texts.
void check_ip(std::string_view input) {
  if (const auto v4 = base::parse_ipv4(input)) {
    TP_FUZZ_CHECK(base::format_ipv4(*v4) == input, "a valid IPv4 text is its own canonical form");
  }
  if (const auto v6 = base::parse_ipv6(input)) {
    const auto again = base::parse_ipv6(base::format_ipv6(*v6));
    TP_FUZZ_CHECK(again && *again == *v6, "formatted IPv6 parses back");
    const auto hex = base::parse_ipv6(base::format_ipv6_hex(*v6));
    TP_FUZZ_CHECK(hex && *hex == *v6, "hexadecimal IPv6 parses back");
  }
  if (const auto n4 = base::parse_ipv4_network(input)) {
    const auto again = base::parse_ipv4_network(base::format_ipv4_network(*n4));
    TP_FUZZ_CHECK(again && *again == *n4, "formatted IPv4 network parses back");
  }
  if (const auto n6 = base::parse_ipv6_network(input)) {
    const auto again = base::parse_ipv6_network(base::format_ipv6_network(*n6));
    TP_FUZZ_CHECK(again && *again == *n6, "formatted IPv6 network parses back");
  }
}

}  // namespace

// The checks share the whole input and do not depend on each other. The host parser runs twice, as
// its ordinary and opaque modes take different paths.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_url(input);
  check_host(input, false);
  check_host(input, true);
  check_domain_to_ascii(input);
  check_ip(input);
  (void)base::percent_decode(input);
  return 0;
}
