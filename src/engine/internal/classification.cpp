/*
 * Reduces an indicator to a host text and appends findings for what that text reveals.
 * classify_indicator gets the host from indicator_host and then takes one of two paths: an address
 * is tested against the IPv4 table or the IPv6 group patterns, and any other host against the name
 * lists. URL credentials are looked for separately, in the whole value. A value that yields no
 * host is not an error here; it simply gets no host findings. The tables are constant, so the
 * indicator passed in is the only thing changed.
 */
#include "engine/internal/classification.h"

#include <array>

#include "base/ip.h"
#include "base/text.h"
#include "base/url.h"

namespace tallyport::engine {
namespace {

using model::Finding;
using model::IndicatorKind;
using model::Severity;

// `base` must have all bits below the prefix clear, because in_v4 masks the address but not the
// base; a base with stray low bits would match nothing.
struct V4Range {
  std::uint32_t base;
  int prefix;
  std::string_view label;
};

constexpr std::uint32_t v4(int a, int b, int c, int d) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
         (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

constexpr std::array<V4Range, 15> kV4Ranges = {{
    {v4(10, 0, 0, 0), 8, "private-use"},
    {v4(172, 16, 0, 0), 12, "private-use"},
    {v4(192, 168, 0, 0), 16, "private-use"},
    {v4(127, 0, 0, 0), 8, "loopback"},
    {v4(169, 254, 0, 0), 16, "link-local"},
    {v4(0, 0, 0, 0), 32, "unspecified"},
    {v4(224, 0, 0, 0), 4, "multicast"},
    {v4(192, 0, 2, 0), 24, "documentation/example"},
    {v4(198, 51, 100, 0), 24, "documentation/example"},
    {v4(203, 0, 113, 0), 24, "documentation/example"},
    {v4(240, 0, 0, 0), 4, "reserved/broadcast"},
    {v4(0, 0, 0, 0), 8, "this-network"},
    {v4(100, 64, 0, 0), 10, "shared-address/CGNAT"},
    {v4(198, 18, 0, 0), 15, "benchmarking"},
    {0, 0, ""},
}};

bool in_v4(std::uint32_t a, const V4Range& r) {
  const std::uint32_t mask = r.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - r.prefix);
  return (a & mask) == r.base;
}

std::optional<std::string_view> v6_label(const base::Ipv6Address& a) {
  const auto& g = a.groups;
  bool all_zero = true;
  // Only the first seven groups are folded in, leaving the last one to tell "::" from "::1".
  for (int i = 0; i < 7; ++i) all_zero = all_zero && g[i] == 0;
  if (all_zero && g[7] == 0) return "unspecified";
  if (all_zero && g[7] == 1) return "loopback";
  if ((g[0] & 0xFF00) == 0xFF00) return "multicast";
  // The mask keeps the top seven bits, so groups starting with fc and fd both match; the ten bits
  // kept on the next line cover fe80 to febf.
  if ((g[0] & 0xFE00) == 0xFC00) return "unique-local";
  if ((g[0] & 0xFFC0) == 0xFE80) return "link-local";
  if (g[0] == 0x2001 && g[1] == 0x0DB8) return "documentation/example";
  return std::nullopt;
}

constexpr std::array<std::string_view, 8> kSpecialUseNames = {
    "example.com", "example.net", "example.org", "example",
    "test",        "invalid",     "localhost",   "local"};

// Compared byte for byte with the last label. Some entries, such as "py", "rs" and "zip", are also
// real top-level domains, so a match is only a hint.
constexpr std::array<std::string_view, 14> kFilenameExtensions = {
    "exe",  "dll",  "pdf",  "txt",  "doc", "xls", "zip",
    "docx", "xlsx", "json", "html", "js",  "py",  "rs"};

bool is_special_use_name(std::string_view host) {
  for (std::string_view name : kSpecialUseNames) {
    if (host == name) return true;
    if (host.size() > name.size() && host.ends_with(name) &&
        host[host.size() - name.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool has_punycode_label(std::string_view host) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.starts_with("xn--")) return true;
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

void add(model::Indicator& i, std::string code, Severity severity, std::string message) {
  i.findings.push_back(Finding{std::move(code), severity, std::move(message), std::nullopt});
}

}  // namespace

// Text that parses as IPv4 is settled by the table alone. The labels are views of string literals,
// so they stay valid after `address` is gone.
std::optional<std::string_view> special_use_range(std::string_view address) {
  if (auto a = base::parse_ipv4(address)) {
    for (const auto& r : kV4Ranges) {
      if (r.label.empty()) break;
      if (in_v4(a->value, r)) return r.label;
    }
    return std::nullopt;
  }
  if (auto a = base::parse_ipv6(address)) return v6_label(*a);
  return std::nullopt;
}

std::optional<std::string> indicator_host(const model::Indicator& indicator) {
  switch (indicator.kind) {
    case IndicatorKind::ipv4:
    case IndicatorKind::ipv6:
    case IndicatorKind::domain:
      return indicator.value;
    case IndicatorKind::url: {
      auto url = base::parse_url(indicator.value);
      if (!url || !url->host) return std::nullopt;
      std::string host = url->host_text();
      // For "[::1]" b stops at 1 and e at 4, leaving "::1".
      std::size_t b = 0, e = host.size();
      while (b < e && (host[b] == '[' || host[b] == ']')) ++b;
      while (e > b && (host[e - 1] == '[' || host[e - 1] == ']')) --e;
      return base::ascii_lower(std::string_view(host).substr(b, e - b));
    }
    case IndicatorKind::email: {
      // The last "@" is the separator, because a quoted local part may contain one itself.
      const auto at = indicator.value.rfind('@');
      if (at == std::string::npos) return std::nullopt;
      return indicator.value.substr(at + 1);
    }
    case IndicatorKind::md5:
    case IndicatorKind::sha1:
    case IndicatorKind::sha256:
    case IndicatorKind::sha512:
      return std::nullopt;
  }
  return std::nullopt;
}

// Findings are appended without a check for earlier ones, so a second call on the same indicator
// would repeat them.
void classify_indicator(model::Indicator& indicator) {
  if (auto host = indicator_host(indicator)) {
    const bool is_address = base::parse_ipv4(*host) || base::parse_ipv6(*host);
    if (is_address) {
      if (auto label = special_use_range(*host)) {
        add(indicator, "special_use_ip", Severity::warning,
            "Host is in a " + std::string(*label) +
                " address range. Check relevance before publication.");
      }
    } else {
      if (is_special_use_name(*host)) {
        add(indicator, "special_use_domain", Severity::warning,
            "Host uses an example, local, or special-use name. Check relevance before "
            "publication.");
      }
      if (has_punycode_label(*host)) {
        add(indicator, "internationalized_hostname", Severity::info,
            "Internationalized hostname normalized to its ASCII (punycode) form. Inspect the "
            "original spelling for context.");
      }
      // Applies to bare domains only, not to hosts taken from URLs or e-mail addresses.
      // "report.pdf" is judged by "pdf"; a host without a dot is compared whole.
      if (indicator.kind == IndicatorKind::domain) {
        const auto dot = host->rfind('.');
        const std::string_view last = dot == std::string::npos
                                          ? std::string_view(*host)
                                          : std::string_view(*host).substr(dot + 1);
        for (std::string_view ext : kFilenameExtensions) {
          if (last == ext) {
            add(indicator, "possible_filename", Severity::warning,
                "This domain-shaped string may be a filename. Verify its source context.");
            break;
          }
        }
      }
    }
  }
  // Stands outside the host branch because indicator_host drops the user part, so the URL is
  // parsed again here.
  if (indicator.kind == IndicatorKind::url) {
    auto url = base::parse_url(indicator.value);
    if (url && (!url->username.empty() || !url->password.empty())) {
      add(indicator, "url_credentials", Severity::warning,
          "URL contains user information or credentials; review before sharing.");
    }
  }
}

}  // namespace tallyport::engine
