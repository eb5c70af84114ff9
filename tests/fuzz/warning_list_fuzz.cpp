// The warning-list document reader and its matchers: a list read, written and read again is
// the same list; a valid list compiles; every entry matches what it names; and the substring
// automaton agrees with a plain search, both over a document's entries and over raw patterns
// (the input's lines before its last line, searched for in that last line).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip.h"
#include "base/text.h"
#include "base/utf8.h"
#include "engine/canonical.h"
#include "engine/substring_matcher.h"
#include "engine/warning_list.h"
#include "fuzz_check.h"
#include "model/profile.h"

namespace base = tallyport::base;
namespace engine = tallyport::engine;
namespace model = tallyport::model;

namespace {

// The slow but obvious answer the automaton is measured against. An empty pattern is found in any
// text, and an empty pattern set matches nothing, so the automaton has to agree on both.
bool plain_search(const std::vector<std::string_view>& patterns, std::string_view text) {
  for (std::string_view p : patterns) {
    if (text.find(p) != std::string_view::npos) return true;
  }
  return false;
}

// One matcher serves the whole set of texts, so a search that left state behind in it would show
// up as a disagreement on the next text.
void check_automaton(const std::vector<std::string_view>& patterns,
                     const std::vector<std::string_view>& texts) {
  auto matcher = engine::SubstringMatcher::build(patterns);
  TP_FUZZ_CHECK(matcher.has_value(), "a small pattern set builds");
  for (std::string_view text : texts) {
    TP_FUZZ_CHECK(matcher->matches(text) == plain_search(patterns, text),
                  "the automaton agrees with a plain search");
  }
}

// Expects a valid list and the matcher built from that same list. For each entry it makes up a
// value the entry has to cover, in the form its kind is matched by.
void check_entries_match(const model::WarningList& list, const engine::WarningListMatcher& m) {
  for (const std::string& entry : list.list) {
    const std::string trimmed(base::trim(entry));
    bool matched = false;
    switch (list.type) {
      case model::ListKind::String:
        matched = engine::match_warning_list(m, trimmed, std::nullopt, std::nullopt);
        break;
      case model::ListKind::Substring:
        // The brackets put the entry inside a longer text, so a matcher that merely compared whole
        // values would fail.
        matched = engine::match_warning_list(m, "<" + trimmed + ">", std::nullopt, std::nullopt);
        break;
      case model::ListKind::Hostname: {
        // A wildcard entry covers the name behind it, so leading "*." labels are removed, even
        // repeated ones: "*.*.example.com" is looked up as "example.com".
        std::string_view name = trimmed;
        while (name.starts_with("*.")) name.remove_prefix(2);
        const auto host = engine::validate_domain(name, false);
        TP_FUZZ_CHECK(host.has_value(), "a valid host-name entry is a domain");
        // A host-name entry also covers names below it: for "example.com" both that name and
        // "a.example.com" have to match.
        const std::string sub = "a." + *host;
        matched = engine::match_warning_list(m, *host, std::string_view(*host), std::nullopt) &&
                  engine::match_warning_list(m, sub, std::string_view(sub), std::nullopt);
        break;
      }
      case model::ListKind::Cidr: {
        std::optional<engine::HostAddress> address;
        if (const auto v4 = base::parse_ipv4_network(trimmed)) {
          address = v4->address;
        } else if (const auto v6 = base::parse_ipv6_network(trimmed)) {
          address = v6->address;
        }
        TP_FUZZ_CHECK(address.has_value(), "a valid CIDR entry is a network");
        matched = engine::match_warning_list(m, trimmed, std::string_view(trimmed), address);
        break;
      }
    }
    TP_FUZZ_CHECK(matched, "every entry matches what it names");
  }
}

// Follows a list through its whole life: read, validated, written, read again, compiled and
// matched. Each step relies on the one before, so the first broken promise is the one reported.
void check_document(std::string_view bytes) {
  const auto list = engine::parse_warninglist_json(bytes);
  if (!list) return;
  TP_FUZZ_CHECK(engine::validate_warninglist(*list).has_value(), "a list read is valid");
  std::string compact;
  model::warning_list_write_compact(*list, compact);
  TP_FUZZ_CHECK(base::is_valid_utf8(compact), "written text is UTF-8");
  const auto again = engine::parse_warninglist_json(compact);
  TP_FUZZ_CHECK(again.has_value(), "compact text reads back");
  TP_FUZZ_CHECK(*again == *list, "compact text reads back equal");

  const auto matcher = engine::build_warninglist_matcher(*list);
  TP_FUZZ_CHECK(matcher.has_value(), "a valid list compiles");
  check_entries_match(*list, *matcher);
  if (list->type == model::ListKind::Substring) {
    // The patterns are views into the list's entries, so the list must stay unchanged while they
    // are in use.
    std::vector<std::string_view> patterns;
    for (const std::string& entry : list->list) patterns.push_back(base::trim(entry));
    // The description serves as a search text the fuzzer controls, where an entry may or may not
    // occur. The entries' own check above covers matches alone; this one covers misses too.
    const std::string_view text = list->description;
    TP_FUZZ_CHECK(engine::match_warning_list(*matcher, text, std::nullopt, std::nullopt) ==
                      plain_search(patterns, text),
                  "a substring list agrees with a plain search");
  }
}

}  // namespace

// The input is used twice, first as a JSON document and then as raw lines, so bytes that are no
// valid list still exercise the automaton.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_document(bytes);

  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = bytes.find('\n', start);
    // On the last line `end` is npos, and `end - start` is a huge count that substr cuts down to
    // what is left. "a\nb\nxaby" gives the lines "a", "b" and "xaby".
    lines.push_back(bytes.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // At least one line has been pushed by now, even for empty input. The view points into the
  // input, not into the vector, so it outlives the pop_back.
  const std::string_view text = lines.back();
  lines.pop_back();
  // The whole input contains each of the patterns, so it gives a sure match whenever there is one,
  // while the last line alone may give a miss.
  check_automaton(lines, {text, bytes});
  return 0;
}
