/*
 * Exercises warning lists from JSON text through validation to the compiled matcher, and then the
 * matcher against indicators. Lists are built in code, compiled, and queried with a value plus an
 * optional host, and each test makes its own, so no state passes between them. Refusals are
 * compared with their literal text, so rewording an engine error means updating the strings here
 * as well.
 */
#include "engine/warning_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/canonical.h"
#include "support/test_support.h"

namespace tallyport::engine {
namespace {

using model::ListKind;
using model::WarningList;
using ::tallyport::testing::ErrorText;

// The default name "ops" is the one quoted in the validation messages expected further down, so
// changing it breaks those comparisons.
WarningList make_list(ListKind type, std::vector<std::string> entries, std::string name = "ops") {
  WarningList list;
  list.name = std::move(name);
  list.type = type;
  list.list = std::move(entries);
  return list;
}

// Meant for lists that must build. EXPECT_OK records a failure without leaving the function and
// the value is taken regardless, so lists that should be refused go straight to
// build_warninglist_matcher.
WarningListMatcher compile(const WarningList& list) {
  auto matcher = build_warninglist_matcher(list);
  EXPECT_OK(matcher);
  return std::move(matcher).value();
}

// Matches an indicator as the analysis does: its host and the host read as an address.
bool matches(const WarningListMatcher& matcher, std::string_view value,
             std::optional<std::string_view> host) {
  // Stays empty when there is no host, as for a file hash, which leaves a matcher only the value
  // itself to work on.
  std::optional<HostAddress> address;
  if (host) address = parse_host_address(*host);
  return match_warning_list(matcher, value, host, address);
}

TEST(WarningListTest, ParsesDocuments) {
  auto list =
      parse_warninglist_json(R"({"name":"cdn","version":3,"description":"edges","type":"hostname",)"
                             R"("list":["*.*.example.org","cdn.example.net"]})");
  ASSERT_OK(list);
  EXPECT_EQ(list->name, "cdn");
  EXPECT_EQ(list->type, ListKind::Hostname);
  EXPECT_EQ(list->list, (std::vector<std::string>{"*.*.example.org", "cdn.example.net"}));

  // Only the name and the list are given here: the type falls back to String, and the blanks
  // around the document are accepted.
  auto untyped = parse_warninglist_json(R"( {"name":"plain","list":["a"]} )");
  ASSERT_OK(untyped);
  EXPECT_EQ(untyped->type, ListKind::String);
}

TEST(WarningListTest, RefusesDocuments) {
  constexpr char kNeedsList[] = "Warning list must contain a 'list' array of strings";
  struct Case {
    std::string document;
    std::string message;
  };
  // Refusals differ by what is wrong. A document without an array under 'list' gets the kNeedsList
  // text, even when it is itself an array. An unknown type string gets the supported names, and
  // "Hostname" is one because case counts. A type of 7, an extra field, a non-string entry or an
  // absent name is a structure error. The last document is 20 * 1,048,576 + 1 bytes of blanks, so
  // the size limit must answer before the JSON parser does.
  const Case cases[] = {
      {"{}", kNeedsList},
      {"[]", kNeedsList},
      {R"(["x"])", kNeedsList},
      {R"({"name":"x"})", kNeedsList},
      {R"({"name":"x","list":"a"})", kNeedsList},
      {R"({"name":"x","type":"Hostname","list":[]})",
       "Unsupported warning list type 'Hostname'; supported types: string, hostname, cidr, "
       "substring"},
      {R"({"name":"x","type":7,"list":[]})", "Invalid warning list structure"},
      {R"({"name":"x","list":[],"entries":[]})", "Invalid warning list structure"},
      {R"({"name":"x","list":[1]})", "Invalid warning list structure"},
      {R"({"list":[]})", "Invalid warning list structure"},
      {R"({"name":"x","list":[]} x)", "Invalid warning list JSON"},
      {R"({"name":"x","list":[)", "Invalid warning list JSON"},
      {R"({"name":"   ","list":[]})", "Warning list name must be from 1 to 256 bytes."},
      {std::string(20'971'521, ' '), "Warning list exceeds 20 MiB limit"},
  };
  for (const auto& c : cases) {
    auto list = parse_warninglist_json(c.document);
    // The cut to 80 bytes keeps the 20 MiB document out of the failure output.
    ASSERT_FALSE(list.has_value()) << c.document.substr(0, 80);
    EXPECT_EQ(list.error().message(), c.message) << c.document.substr(0, 80);
  }
  // message() above gives only the outer text, while ErrorText also carries the cause, here the
  // offending field and the accepted ones.
  EXPECT_EQ(ErrorText(parse_warninglist_json(R"({"name":"x","list":[],"entries":[]})")),
            "Invalid warning list structure: unknown field `entries`, expected one of `name`, "
            "`version`, `description`, `type`, `list`");
}

TEST(WarningListTest, ValidatesBounds) {
  // Each limit is tried at its last accepted size and then one past it, so an off-by-one in either
  // direction fails.
  WarningList list = make_list(ListKind::String, {"a"}, std::string(256, 'n'));
  EXPECT_OK(validate_warninglist(list));
  list.name = std::string(257, 'n');
  EXPECT_EQ(ErrorText(validate_warninglist(list)),
            "Warning list name must be from 1 to 256 bytes.");

  list = make_list(ListKind::String, std::vector<std::string>(100'000, "x"));
  EXPECT_OK(validate_warninglist(list));
  list.list.push_back("x");
  EXPECT_EQ(ErrorText(validate_warninglist(list)), "Warning list exceeds 100,000 entries");

  list = make_list(ListKind::String, {"a"});
  list.description = std::string(65'536, 'd');
  EXPECT_OK(validate_warninglist(list));
  // 64 KiB is 65,536 bytes and still passes; this byte makes 65,537.
  list.description += 'd';
  EXPECT_EQ(ErrorText(validate_warninglist(list)), "Warning list description exceeds 64 KiB");

  const std::string oversized = "Warning list 'ops' contains an empty or oversized entry";
  EXPECT_OK(validate_warninglist(make_list(ListKind::String, {std::string(4096, 'e')})));
  EXPECT_EQ(ErrorText(validate_warninglist(make_list(ListKind::String, {std::string(4097, 'e')}))),
            oversized);
  // The bytes e3 80 80 are U+3000, the ideographic space, so an entry of blanks is found empty
  // only if trimming knows Unicode whitespace. The good entry "a" before it does not save the
  // list.
  EXPECT_EQ(ErrorText(validate_warninglist(make_list(ListKind::String, {"a", " \t\xe3\x80\x80"}))),
            oversized);
}

TEST(WarningListTest, ValidatesEntriesByType) {
  struct Case {
    ListKind type;
    std::string entry;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {ListKind::Cidr, "10.0.0.0/8", ""},
      {ListKind::Cidr, " 2001:db8::/32 ", ""},
      {ListKind::Cidr, "10.1.2.3/8", ""},
      {ListKind::Cidr, "10.0.0.1", "Invalid CIDR '10.0.0.1' in warning list 'ops'"},
      {ListKind::Cidr, "10.0.0.0/33", "Invalid CIDR '10.0.0.0/33' in warning list 'ops'"},
      {ListKind::Cidr, "10.0.0.0/8x", "Invalid CIDR '10.0.0.0/8x' in warning list 'ops'"},
      {ListKind::Cidr, "example.org", "Invalid CIDR 'example.org' in warning list 'ops'"},
      {ListKind::Hostname, "*.*.example.org", ""},
      {ListKind::Hostname, "org", ""},
      {ListKind::Hostname,
       "B\xc3\xbc"
       "cher.de",
       ""},
      {ListKind::Hostname, "example.org/path",
       "Invalid hostname 'example.org/path' in warning list 'ops': Expected a hostname without "
       "protocol, path, port, or spaces"},
      {ListKind::Hostname, "example.org:443",
       "Invalid hostname 'example.org:443' in warning list 'ops': Expected a hostname without "
       "protocol, path, port, or spaces"},
      {ListKind::Hostname, "10.0.0.1",
       "Invalid hostname '10.0.0.1' in warning list 'ops': An IP address is not a domain name"},
      {ListKind::Substring, "anything at all", ""},
  };
  for (const auto& c : cases) {
    auto status = validate_warninglist(make_list(c.type, {c.entry}));
    if (c.error.empty()) {
      EXPECT_OK(status) << c.entry;
    } else {
      EXPECT_EQ(ErrorText(status), c.error) << c.entry;
    }
  }
}

TEST(WarningListTest, HostnameListsMatchNamesAndTheirSubdomains) {
  // Leading wildcard labels are dropped and case is folded, so the first entry becomes
  // "example.org", equals the second, and is kept once.
  auto matcher = compile(make_list(ListKind::Hostname, {"*.*.Example.ORG", "example.org", "org2"}));
  EXPECT_EQ(matcher.exact, (std::vector<std::string>{"example.org", "org2"}));
  EXPECT_TRUE(matches(matcher, "example.org", "example.org"));
  EXPECT_TRUE(matches(matcher, "https://a.example.org/x", "a.example.org"));
  EXPECT_TRUE(matches(matcher, "ops@mail.example.org", "mail.example.org"));
  // A subdomain match must begin at a dot: this name ends in "example.org" but has no label
  // boundary before it.
  EXPECT_FALSE(matches(matcher, "notexample.org", "notexample.org"));
  // Matching runs from a listed name down to its subdomains, never up to its parent.
  EXPECT_FALSE(matches(matcher, "org", "org"));
  EXPECT_FALSE(matches(matcher, "d41d8cd98f00b204e9800998ecf8427e", std::nullopt));

  auto international = compile(make_list(ListKind::Hostname, {"b\xc3\xbc"
                                                              "cher.de"}));
  // The entry is held in its ASCII form, xn--bcher-kva.de, which is how the indicator spells it.
  EXPECT_TRUE(matches(international, "shop.xn--bcher-kva.de", "shop.xn--bcher-kva.de"));
  // The builder returns the bare reason; the wording that names the entry and the list is added by
  // validation.
  EXPECT_EQ(ErrorText(build_warninglist_matcher(make_list(ListKind::Hostname, {"a/b"}))),
            "Expected a hostname without protocol, path, port, or spaces");
}

TEST(WarningListTest, CidrListsMatchHostAddresses) {
  auto matcher =
      compile(make_list(ListKind::Cidr, {"10.1.2.3/8", "2001:db8::/32", "192.0.2.7/32"}));
  EXPECT_EQ(matcher.ipv4_networks.at(8), (std::set<base::Ipv4Address>{{0x0a000000u}}));
  EXPECT_TRUE(matches(matcher, "10.2.3.4", "10.2.3.4"));
  EXPECT_TRUE(matches(matcher, "http://10.2.3.4/x", "10.2.3.4"));
  EXPECT_TRUE(matches(matcher, "192.0.2.7", "192.0.2.7"));
  EXPECT_FALSE(matches(matcher, "192.0.2.8", "192.0.2.8"));
  EXPECT_FALSE(matches(matcher, "11.0.0.1", "11.0.0.1"));
  // The first 32 bits are 2001:0db8 here, as in the listed network; the next address differs in
  // its second group.
  EXPECT_TRUE(matches(matcher, "2001:db8:1::9", "2001:db8:1::9"));
  EXPECT_FALSE(matches(matcher, "2001:db9::1", "2001:db9::1"));
  // An IPv4-mapped address is an IPv6 address.
  EXPECT_FALSE(matches(matcher, "::ffff:10.2.3.4", "::ffff:10.2.3.4"));
  // Starts like a listed address but is a name, so it has no address to compare.
  EXPECT_FALSE(matches(matcher, "10.example.org", "10.example.org"));
  EXPECT_FALSE(matches(matcher, "d41d8cd98f00b204e9800998ecf8427e", std::nullopt));

  // Prefix length zero keeps no bits, so every IPv4 address matches while IPv6 stays outside. It
  // is also an edge for mask code, since shifting a 32-bit value by 32 is undefined in C++.
  auto everything = compile(make_list(ListKind::Cidr, {"0.0.0.0/0"}));
  EXPECT_TRUE(matches(everything, "203.0.113.1", "203.0.113.1"));
  EXPECT_FALSE(matches(everything, "::1", "::1"));
  EXPECT_EQ(ErrorText(build_warninglist_matcher(make_list(ListKind::Cidr, {"10.0.0.1"}))),
            "invalid IP address syntax");
}

TEST(WarningListTest, StringAndSubstringLists) {
  // String entries are trimmed but keep their case, unlike hostnames, so the uppercase spelling
  // remains a separate entry.
  auto strings = compile(
      make_list(ListKind::String, {" evil.example.com ", "EVIL.example.com", "evil.example.com"}));
  EXPECT_EQ(strings.exact.size(), 2u);  // two entries trim to the same text
  EXPECT_TRUE(matches(strings, "evil.example.com", "evil.example.com"));
  // A string list compares whole values, so a subdomain of an entry does not match.
  EXPECT_FALSE(matches(strings, "www.evil.example.com", "www.evil.example.com"));
  EXPECT_FALSE(strings.automaton);

  auto substrings = compile(make_list(ListKind::Substring, {"evil", "c0ffee"}));
  ASSERT_TRUE(substrings.automaton);
  // "evil" is found inside "devil": substring entries respect no label boundaries.
  EXPECT_TRUE(matches(substrings, "https://devil.example/x", "devil.example"));
  EXPECT_TRUE(matches(substrings, "ops@evil.test", "evil.test"));
  EXPECT_TRUE(matches(substrings, "00c0ffee00000000000000000000000000000000", std::nullopt));
  // The entry occurs only in the path, so the search has to cover the full value and not just the
  // host.
  EXPECT_TRUE(matches(substrings, "10.0.0.1/evil", "10.0.0.1"));
  EXPECT_FALSE(matches(substrings, "EVIL.example", "EVIL.example"));

  // With no entries there is no automaton, and matching must cope with its absence by answering
  // false.
  auto empty = compile(make_list(ListKind::Substring, {}));
  EXPECT_FALSE(empty.automaton);
  EXPECT_FALSE(matches(empty, "anything", "anything"));
}

TEST(WarningListTest, CompilesListsInOrderAndStopsAtTheFirstError) {
  std::vector<WarningList> lists = {make_list(ListKind::String, {"a"}, "first"),
                                    make_list(ListKind::Substring, {"b"}, "second")};
  auto matchers = compile_warning_lists(lists);
  ASSERT_OK(matchers);
  ASSERT_EQ(matchers->size(), 2u);
  // Matchers keep the positions of their lists, along with name and type.
  EXPECT_EQ((*matchers)[1].name, "second");
  EXPECT_EQ((*matchers)[1].type, ListKind::Substring);

  lists.push_back(make_list(ListKind::Cidr, {"nope"}, "third"));
  // This list is invalid too, but the expected error belongs to the third, which shows that the
  // earliest bad list decides the result.
  lists.push_back(make_list(ListKind::Hostname, {"a b"}, "fourth"));
  EXPECT_EQ(ErrorText(compile_warning_lists(lists)), "invalid IP address syntax");
}

}  // namespace
}  // namespace tallyport::engine
