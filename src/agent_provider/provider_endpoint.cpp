/*
 * Decides which provider base URLs are accepted and rewrites them to the form that requests are
 * built on. `normalize_provider_endpoint` checks the raw text, parses it, refuses forbidden parts,
 * and then rebuilds the path. Text that cannot be used as a URL gets `unreadable()`, a readable
 * URL that breaks the rules gets `refused()`.
 */
#include "agent_provider/provider_endpoint.h"

#include "base/text.h"
#include "base/utf8.h"

namespace tallyport::agent_provider {
namespace {

constexpr std::string_view kChatCompletionsPath = "/chat/completions";

ProviderFailure unreadable() { return {"invalid_endpoint", kEndpointUnreadable}; }
ProviderFailure refused() { return {"invalid_endpoint", kEndpointRefused}; }

// The parsed URL does not tell "https://:@host" from "https://host", so the user information
// is read from the text: anything before an "@" of the authority is a user name or a password.
bool has_user_information(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view rest = text.substr(scheme_end + 3);
  // A backslash ends the authority too, as URL parsers treat it like a slash for http and https;
  // an "@" after it belongs to the path.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  const std::size_t at = authority.rfind('@');
  return at != std::string_view::npos && at > 0;
}

}  // namespace

bool find_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const char32_t cp = base::utf8_next(text, at);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

bool is_loopback_host(const base::Url& url) {
  if (!url.host) return false;
  switch (url.host->kind) {
    case base::HostKind::ipv4:
      return url.host->ipv4.octets()[0] == 127;
    case base::HostKind::ipv6:
      return url.host->ipv6 == base::Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 1}};
    case base::HostKind::domain:
      return base::ascii_iequal(url.host->text, "localhost");
    default:
      return false;
  }
}

std::variant<std::string, ProviderFailure> normalize_provider_endpoint(std::string_view text) {
  // Runs before trimming, so surrounding spaces count toward the size and a trailing line break is
  // refused, not dropped.
  if (text.size() > kMaxEndpointBytes || find_control_character(text)) return unreadable();
  const std::string_view trimmed = base::trim(text);
  auto parsed = base::parse_url(trimmed);
  if (!parsed) return unreadable();
  base::Url url = std::move(parsed).value();
  if (!url.host || url.host->kind == base::HostKind::empty || !url.username.empty() ||
      !url.password.empty() || has_user_information(trimmed) || url.query || url.fragment) {
    return refused();
  }
  if (url.scheme != "https" && !(url.scheme == "http" && is_loopback_host(url))) return refused();
  std::string path = url.pathname();
  while (!path.empty() && path.back() == '/') path.pop_back();
  // "/v1/chat/completions/" has lost its slash by now and becomes "/v1".
  if (path.size() >= kChatCompletionsPath.size() && path.ends_with(kChatCompletionsPath)) {
    path.resize(path.size() - kChatCompletionsPath.size());
  }
  url.path.clear();
  // Starts at 1 to skip the leading slash: "/v1/x" gives "v1" and "x".
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    url.path.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (url.path.empty()) url.path.emplace_back();
  // The path can end in a slash again, as "/v1//chat/completions" leaves "/v1/", hence the second
  // stripping.
  std::string out = url.href();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace tallyport::agent_provider
