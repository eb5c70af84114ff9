/*
 * Turns the type words of structured input into indicator kinds by normalising a word and
 * comparing it with fixed lists. Names that settle a kind alone go through the table in
 * parse_mapped_type_name; resolve_ip_kind handles the generic IP names first and lets the value
 * decide. The functions keep no state between calls, so they can be called in any order.
 */
#include "engine/internal/type_names.h"

#include <string>
#include <utility>

#include "base/text.h"

namespace tallyport::engine {

using model::IndicatorKind;

std::optional<IndicatorKind> parse_mapped_type_name(std::string_view name) {
  static constexpr std::pair<std::string_view, IndicatorKind> kNames[] = {
      {"ipv4", IndicatorKind::ipv4},
      {"ipv4_addr", IndicatorKind::ipv4},
      {"ip_src", IndicatorKind::ipv4},
      {"ip_dst", IndicatorKind::ipv4},
      {"ipv6", IndicatorKind::ipv6},
      {"ipv6_addr", IndicatorKind::ipv6},
      {"domain", IndicatorKind::domain},
      {"hostname", IndicatorKind::domain},
      {"domain_name", IndicatorKind::domain},
      {"url", IndicatorKind::url},
      {"uri", IndicatorKind::url},
      {"email", IndicatorKind::email},
      {"email_addr", IndicatorKind::email},
      {"email_address", IndicatorKind::email},
      {"md5", IndicatorKind::md5},
      {"sha1", IndicatorKind::sha1},
      {"sha_1", IndicatorKind::sha1},
      {"sha256", IndicatorKind::sha256},
      {"sha_256", IndicatorKind::sha256},
      {"sha512", IndicatorKind::sha512},
      {"sha_512", IndicatorKind::sha512},
  };
  // Only the ends are trimmed: " SHA-256 " becomes "sha_256" and is found, while "sha 256" keeps
  // its inner space and is not.
  std::string normal = base::ascii_lower(base::trim(name));
  for (char& c : normal) {
    if (c == '-') c = '_';
  }
  for (const auto& [text, kind] : kNames) {
    if (text == normal) return kind;
  }
  return std::nullopt;
}

bool is_generic_ip_type(std::string_view name) {
  // "-" is not rewritten here, so both spellings of the longer name are compared.
  const std::string normal = base::ascii_lower(base::trim(name));
  return normal == "ip" || normal == "ip_address" || normal == "ip-address";
}

std::optional<IndicatorKind> resolve_ip_kind(std::string_view type_name, std::string_view value) {
  if (is_generic_ip_type(type_name)) {
    // Reading "[:]" as ":" leaves a ":" wherever there was one, so the test is on the value.
    return value.find(':') != std::string_view::npos ? IndicatorKind::ipv6 : IndicatorKind::ipv4;
  }
  return parse_mapped_type_name(type_name);
}

bool is_value_field_name(std::string_view name) {
  // A caller whose names may carry outer white space must trim them first, as " value" does not
  // match.
  const std::string normal = base::ascii_lower(name);
  return normal == "ioc" || normal == "value" || normal == "indicator" || normal == "observable";
}

}  // namespace tallyport::engine
