/*
 * Turns warning-list documents into searchable matchers and tests indicators against them. A JSON
 * document is parsed and checked into a `WarningList`; compiling then fills the containers of a
 * `WarningListMatcher` that suit the list's type, and matching picks its container by that same
 * type. Entries are trimmed, and host names made canonical, while compiling, but the value and
 * host to be matched are compared as given, so they must arrive in canonical form. Compiling
 * parses networks and host names again, yet leaves the bounds on name, entry count and sizes to
 * `validate_warninglist`.
 */
#include "engine/warning_list.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/json/reader.h"
#include "base/limits.h"
#include "base/range_text.h"
#include "base/text.h"
#include "engine/canonical.h"
#include "model/document_kind.h"
#include "model/json_record.h"

namespace tallyport::engine {

namespace {

using base::Error;
using model::ListKind;

constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxEntries = 100'000;
constexpr std::size_t kMaxDescriptionBytes = 65'536;
constexpr std::size_t kMaxEntryBytes = 4'096;

constexpr char kNeedsList[] = "Warning list must contain a 'list' array of strings";

// A host-name entry without its leading "*." labels: "*.*.example.org" names example.org.
std::string_view strip_wildcards(std::string_view entry) {
  while (entry.starts_with("*.")) entry.remove_prefix(2);
  // An entry of "*." alone comes out empty and is left for `validate_domain` to judge; a star
  // without a dot after it, as in "*example.org", is kept.
  return entry;
}

bool is_network(std::string_view entry) {
  return base::parse_ipv4_network(entry).has_value() || base::parse_ipv6_network(entry).has_value();
}

// The refusal of a document that is no warning list: a file of another kind begins with what
// it is, as every reader of a file of this program says it; any other keeps `message`.
Error refused(std::string message, std::string_view document, std::string_view file,
              const std::optional<Error>& cause) {
  const std::string subject = file.empty() ? "The file" : fmt::format("The file {}", file);
  // The document is examined for another kind first, and `message` is used only when that finds
  // nothing. `cause` goes both ways, so the parse error is available to either form of the
  // refusal.
  if (auto wrong =
          model::wrong_kind_error(subject, document, model::DocumentKind::warning_list, cause)) {
    return std::move(*wrong);
  }
  Error refusal(std::move(message));
  if (cause) refusal.caused_by(*cause);
  return refusal;
}

}  // namespace

base::Result<model::WarningList> parse_warninglist_json(std::string_view document,
                                                        std::string_view file) {
  // Checked before parsing, so an oversized document costs no parse.
  if (document.size() > base::kMaxTextBytes)
    return Error("Warning list exceeds 20 MiB limit", base::ErrorKind::too_large);
  base::json::JsonReader reader(document, base::json::JsonReader::Holding::bytes);
  auto value = reader.read_value();
  if (value) {
    // An error from `finish` replaces the value already read, so a failure during the value and
    // one after it take the same refusal below.
    if (auto end = reader.finish(); !end) value = std::move(end).error();
  }
  if (!value) {
    return refused("Invalid warning list JSON", document, file, Error(value.error().to_string()));
  }
  if (!value->is_object() || value->as_object().empty()) {
    return refused(kNeedsList, document, file, std::nullopt);
  }
  // Looked at before the record is read, so that an unsupported type is answered with the
  // supported ones. A type that is absent or not a string passes here and is left to
  // `read_json_value`.
  if (const auto* type = value->find("type"); type != nullptr && type->is_string()) {
    if (!model::from_text<ListKind>(type->as_string())) {
      return Error(fmt::format(
          "Unsupported warning list type '{}'; supported types: string, hostname, cidr, substring",
          base::echoed_text(type->as_string())));
    }
  }
  // Only the presence of an array is tested here; its elements are left to `read_json_value`.
  if (const auto* list = value->find("list"); list == nullptr || !list->is_array()) {
    return refused(kNeedsList, document, file, std::nullopt);
  }
  // The parsed value is moved into the record, so `value` must not be read after this.
  auto record = model::read_json_value<model::WarningList>(std::move(value).value());
  if (!record) return Error("Invalid warning list structure").caused_by(record.error().to_string());
  TP_TRY_STATUS(validate_warninglist(*record));
  return std::move(record).value();
}

base::Status validate_warninglist(const model::WarningList& list) {
  // Blankness is judged on the trimmed name but length on the name as written, so surrounding
  // spaces count towards the 256 bytes.
  if (base::trim(list.name).empty() || list.name.size() > kMaxNameBytes) {
    return Error(base::out_of_range_text("Warning list name", 1, kMaxNameBytes, "bytes"));
  }
  if (list.list.size() > kMaxEntries)
    return Error("Warning list exceeds 100,000 entries", base::ErrorKind::too_large);
  if (list.description.size() > kMaxDescriptionBytes) {
    return Error("Warning list description exceeds 64 KiB", base::ErrorKind::too_large);
  }
  for (const std::string& entry : list.list) {
    const std::string_view trimmed = base::trim(entry);
    // The size is that of the untrimmed entry: 4,090 letters with ten spaces around them make
    // 4,100 bytes and are refused, although the trimmed text would fit.
    if (trimmed.empty() || entry.size() > kMaxEntryBytes) {
      return Error(fmt::format("Warning list '{}' contains an empty or oversized entry",
                               base::echoed_text(list.name)));
    }
    if (list.type == ListKind::Cidr && !is_network(trimmed)) {
      return Error(fmt::format("Invalid CIDR '{}' in warning list '{}'", base::echoed_text(entry),
                               base::echoed_text(list.name)));
    }
    if (list.type == ListKind::Hostname) {
      // Wildcard labels are removed here exactly as in `build_warninglist_matcher`; the two must
      // stay alike, or a list could pass validation and then fail to compile.
      auto host = validate_domain(strip_wildcards(trimmed), false);
      if (!host) {
        return std::move(host).error().context(
            fmt::format("Invalid hostname '{}' in warning list '{}'", base::echoed_text(entry),
                        base::echoed_text(list.name)));
      }
    }
  }
  return base::Ok{};
}

base::Result<WarningListMatcher> build_warninglist_matcher(const model::WarningList& list) {
  WarningListMatcher matcher;
  matcher.name = list.name;
  matcher.type = list.type;
  // Networks go into the two maps, so a Cidr list leaves `exact` empty.
  if (list.type != ListKind::Cidr) matcher.exact.reserve(list.list.size());
  for (const std::string& entry : list.list) {
    const std::string_view trimmed = base::trim(entry);
    switch (list.type) {
      case ListKind::String:
      case ListKind::Substring:
        matcher.exact.emplace_back(trimmed);
        break;
      case ListKind::Hostname: {
        // "*.example.org" is stored as example.org, so it matches that name itself as well as the
        // names below it.
        TP_TRY_ASSIGN(std::string host, validate_domain(strip_wildcards(trimmed), false));
        matcher.exact.push_back(std::move(host));
        break;
      }
      case ListKind::Cidr:
        if (auto v4 = base::parse_ipv4_network(trimmed)) {
          // Networks are grouped by prefix length, so a lookup needs one mask and one set search
          // for each distinct length, however many networks share it. The stored address must have
          // its host bits clear, since it is compared with a masked one.
          matcher.ipv4_networks[v4->prefix_length].insert(v4->address);
        } else if (auto v6 = base::parse_ipv6_network(trimmed)) {
          matcher.ipv6_networks[v6->prefix_length].insert(v6->address);
        } else {
          return Error("invalid IP address syntax");
        }
        break;
    }
  }
  // Sorting serves twice: `std::unique` removes only neighbouring duplicates, and the binary
  // searches in `match_warning_list` need byte order. Duplicates can appear during compiling, as
  // when "*.a.org" and "a.org" both become a.org.
  std::ranges::sort(matcher.exact);
  matcher.exact.erase(std::unique(matcher.exact.begin(), matcher.exact.end()), matcher.exact.end());
  if (list.type == ListKind::Substring && !matcher.exact.empty()) {
    // The patterns are views into `matcher.exact`, which must not change until the build returns.
    // The automaton has no member that keeps such views, so the matcher can be moved afterwards.
    std::vector<std::string_view> patterns(matcher.exact.begin(), matcher.exact.end());
    auto automaton = SubstringMatcher::build(patterns);
    if (!automaton) {
      return std::move(automaton).error().context("Substring warning list is too complex");
    }
    matcher.automaton = std::move(automaton).value();
  }
  return matcher;
}

base::Result<std::vector<WarningListMatcher>> compile_warning_lists(
    const std::vector<model::WarningList>& lists) {
  std::vector<WarningListMatcher> matchers;
  matchers.reserve(lists.size());
  for (const auto& list : lists) {
    TP_TRY_ASSIGN(WarningListMatcher matcher, build_warninglist_matcher(list));
    matchers.push_back(std::move(matcher));
  }
  return matchers;
}

std::optional<HostAddress> parse_host_address(std::string_view host) {
  // The variant's alternative later decides which of the two network maps is searched.
  if (auto v4 = base::parse_ipv4(host)) return HostAddress(*v4);
  if (auto v6 = base::parse_ipv6(host)) return HostAddress(*v6);
  return std::nullopt;
}

bool match_warning_list(const WarningListMatcher& matcher, std::string_view value,
                        std::optional<std::string_view> host,
                        const std::optional<HostAddress>& host_address) {
  switch (matcher.type) {
    case ListKind::String:
      return std::ranges::binary_search(matcher.exact, value);
    case ListKind::Hostname: {
      if (!host) return false;
      // The name itself, then each parent name: a.b.example.org, b.example.org, ..., org.
      std::string_view name = *host;
      // Each round drops one whole label. With b.org listed, a.b.org misses, loses "a." and then
      // hits; ab.org goes on to "org" and misses, because a cut falls only after a dot. The loop
      // ends when no dot is left.
      while (true) {
        if (std::ranges::binary_search(matcher.exact, name)) return true;
        const std::size_t dot = name.find('.');
        if (dot == std::string_view::npos) return false;
        name.remove_prefix(dot + 1);
      }
    }
    case ListKind::Cidr:
      if (!host_address) return false;
      if (const auto* v4 = std::get_if<base::Ipv4Address>(&*host_address)) {
        for (const auto& [prefix, networks] : matcher.ipv4_networks) {
          if (networks.contains(base::mask_ipv4(*v4, prefix))) return true;
        }
        return false;
      } else {
        const auto& v6 = std::get<base::Ipv6Address>(*host_address);
        for (const auto& [prefix, networks] : matcher.ipv6_networks) {
          if (networks.contains(base::mask_ipv6(v6, prefix))) return true;
        }
        return false;
      }
    case ListKind::Substring:
      // A Substring list without entries has no automaton, and the first operand turns that into
      // no match.
      return matcher.automaton && matcher.automaton->matches(value);
  }
  return false;
}

}  // namespace tallyport::engine
