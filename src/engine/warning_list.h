#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ip.h"
#include "base/result.h"
#include "engine/substring_matcher.h"
#include "model/profile.h"

namespace tallyport::engine {

// A warning-list document: at most 20 MiB of JSON holding one `WarningList` object, checked by
// `validate_warninglist`. The first broken rule is the result. A document of another kind is
// refused with what it is, as "The file {file} is a review, …, not a warning list".
base::Result<model::WarningList> parse_warninglist_json(std::string_view document,
                                                        std::string_view file = {});

// The bounds and entry syntax of one list (name, entry count, description size, each entry not
// blank and at most 4,096 bytes, networks for Cidr lists, host names for Hostname lists).
base::Status validate_warninglist(const model::WarningList& list);

// One list compiled for matching; built once per analysis and dropped with it.
struct WarningListMatcher {
  // String and Substring lists: the trimmed entries; Hostname lists: the canonical host names.
  // Sorted by bytes, without duplicates.
  std::vector<std::string> exact;
  // Cidr lists: by prefix length, the network addresses, masked to that length.
  std::map<int, std::set<base::Ipv4Address>> ipv4_networks;
  std::map<int, std::set<base::Ipv6Address>> ipv6_networks;
  // Substring lists with at least one entry.
  std::optional<SubstringMatcher> automaton;
  // What a match reports, taken from the list compiled (its entries are not kept twice).
  std::string name;
  model::ListKind type = model::ListKind::String;
};

// A list without entries compiles to a matcher that matches nothing. Failures: "Substring
// warninglist is too complex" (the automaton's error as cause), "invalid IP address syntax",
// or the error of `validate_domain` for a host name.
base::Result<WarningListMatcher> build_warninglist_matcher(const model::WarningList& list);

// One matcher per list, in order; the first error stops the compilation.
base::Result<std::vector<WarningListMatcher>> compile_warning_lists(
    const std::vector<model::WarningList>& lists);

// A host read as a whole IPv4 address (four decimal octets, no leading zeros) or else as a whole
// IPv6 address (RFC 4291 forms, no zone); none otherwise.
using HostAddress = std::variant<base::Ipv4Address, base::Ipv6Address>;
std::optional<HostAddress> parse_host_address(std::string_view host);

// Whether the indicator with canonical `value`, `host` (`indicator_host`) and `host_address`
// (the host read by `parse_host_address`) matches the list: String lists compare the value
// exactly, Hostname lists the host and each of its parent names, Cidr lists the host address,
// Substring lists look for any entry inside the value. Never fails.
bool match_warning_list(const WarningListMatcher& matcher, std::string_view value,
                        std::optional<std::string_view> host,
                        const std::optional<HostAddress>& host_address);

}  // namespace tallyport::engine
