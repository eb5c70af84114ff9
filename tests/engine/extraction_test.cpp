#include "engine/extraction.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "base/utf8.h"
#include "engine/canonical.h"
#include "engine/internal/token_runs.h"
#include "support/test_support.h"

namespace tallyport::engine {
namespace {

// Extraction stamps new indicators with a time these tests never look at.
const base::FixedClock kExtractionClock({1740821400, 0});

using model::IndicatorKind;
using Outcome = Candidate::Outcome;

struct Seen {
  Outcome outcome;
  IndicatorKind kind;
  std::string value;
  std::string raw;
  std::string location;
  Trimming trimmed;
  std::string message;
  bool operator==(const Seen&) const = default;
};

// What a match lost, as the cases below expect it.
constexpr Trimming kLostPunctuation{true, false};
constexpr Trimming kLostMarks{false, true};
constexpr Trimming kLostBoth{true, true};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << (s.outcome == Outcome::observation ? "observation " : "issue ")
            << model::as_text(s.kind) << " value=" << s.value << " raw=" << s.raw
            << " at=" << s.location << " trimmed=" << s.trimmed.any()
            << " (punctuation=" << s.trimmed.punctuation << " marks=" << s.trimmed.marks
            << ") message=" << s.message;
}

Seen obs(IndicatorKind kind, std::string value, std::string raw, std::string location,
         Trimming trimmed = {}) {
  return {Outcome::observation,
          kind,
          std::move(value),
          std::move(raw),
          std::move(location),
          trimmed,
          ""};
}

Seen issue(std::string raw, std::string location, std::string message) {
  return {Outcome::import_issue, IndicatorKind::url, "", std::move(raw), std::move(location), {},
          std::move(message)};
}

base::Result<std::string> real_canonicalise(std::string_view text, IndicatorKind kind) {
  return canonicalise_candidate(text, kind);
}

std::vector<Seen> scan(std::string_view text, const Canonicaliser& canonicalise = real_canonicalise,
                       char cell_separator = 0) {
  std::vector<Seen> out;
  auto status = scan_candidates(
      text, "line 1", canonicalise,
      [&](Candidate&& c) {
        EXPECT_EQ(text.substr(c.start, c.raw.size()), c.raw);
        out.push_back(
            {c.outcome, c.kind, c.value, std::string(c.raw), c.location, c.trimmed, c.message});
        return base::Status{};
      },
      cell_separator);
  EXPECT_OK(status);
  return out;
}

TEST(ExtractionTest, PassFixtures) {
  const std::string hex33(33, 'a');
  struct Case {
    std::string line;
    std::vector<Seen> expected;
  };
  const Case cases[] = {
      {"see hxxps[:]//evil[.]example[.]org/1.2.3.4/d41d8cd98f00b204e9800998ecf8427e now",
       {obs(IndicatorKind::url, "https://evil.example.org/1.2.3.4/d41d8cd98f00b204e9800998ecf8427e",
            "hxxps[:]//evil[.]example[.]org/1.2.3.4/d41d8cd98f00b204e9800998ecf8427e",
            "line 1, character 5")}},
      {"see https://a.example.com/x).",
       {obs(IndicatorKind::url, "https://a.example.com/x", "https://a.example.com/x).",
            "line 1, character 5", kLostPunctuation)}},
      // A URL just inside a bracket ends at the bracket that closes it.
      {"(https://a.example.com/x).",
       {obs(IndicatorKind::url, "https://a.example.com/x", "https://a.example.com/x",
            "line 1, character 2")}},
      {"https://en.example.org/wiki/Foo_(bar).",
       {obs(IndicatorKind::url, "https://en.example.org/wiki/Foo_(bar)",
            "https://en.example.org/wiki/Foo_(bar).", "line 1, character 1", kLostPunctuation)}},
      {"https://a.example.com/x\u00A0next \u3000https://b.example.com",
       {obs(IndicatorKind::url, "https://a.example.com/x", "https://a.example.com/x",
            "line 1, character 1"),
        obs(IndicatorKind::url, "https://b.example.com", "https://b.example.com",
            "line 1, character 31")}},
      {"at 12:34:56 ok", {}},
      {"mac 00:1a:2b:3c:4d:5e", {}},
      {"a :: b", {obs(IndicatorKind::ipv6, "::", "::", "line 1, character 3")}},
      {"1.2.3.4.5", {}},
      {"x " + hex33,
       {issue(hex33, "line 1, character 3",
              "Hexadecimal candidate has 33 characters; supported hashes are MD5 (32), SHA-1 "
              "(40), SHA-256 (64), and SHA-512 (128)")}},
      // The pass finds "(at)" in any case; only the lower-case form is refanged.
      {"x(aT)y.example",
       {issue("x(aT)y.example", "line 1, character 1",
              "Invalid email candidate: Missing @ separator")}},
      {"a(AT)b.com",
       {issue("a(AT)b.com", "line 1, character 1",
              "Invalid email candidate: Missing @ separator")}},
      {"fe80::1%eth0", {obs(IndicatorKind::ipv6, "fe80::1", "fe80::1", "line 1, character 1")}},
      // A URL glued to a word is no URL; its span stays free for the later passes.
      {"xhttps://a.example.com",
       {obs(IndicatorKind::domain, "a.example.com", "a.example.com", "line 1, character 10")}},
      // An IPv4-mapped address is taken whole by the IPv6 pass.
      {"::ffff:1.2.3.4.",
       {obs(IndicatorKind::ipv6, "::ffff:1.2.3.4", "::ffff:1.2.3.4", "line 1, character 1")}},
      // Each pass skips the spans of every pass before it, wherever a pass in between
      // stopped asking.
      {"https://a.example.com/x 1.2.3.4 b.example.org",
       {obs(IndicatorKind::url, "https://a.example.com/x", "https://a.example.com/x",
            "line 1, character 1"),
        obs(IndicatorKind::ipv4, "1.2.3.4", "1.2.3.4", "line 1, character 25"),
        obs(IndicatorKind::domain, "b.example.org", "b.example.org", "line 1, character 33")}},
      // A domain match that overlaps a taken span is set aside whole.
      {"1.2.3.4[.]example.com and evil[.]example.net",
       {obs(IndicatorKind::ipv4, "1.2.3.4", "1.2.3.4", "line 1, character 1"),
        obs(IndicatorKind::domain, "evil.example.net", "evil[.]example.net",
            "line 1, character 27")}},
      {"1.2.3.4/24 and 5.6.7.8.",
       {obs(IndicatorKind::ipv4, "1.2.3.4", "1.2.3.4", "line 1, character 1"),
        obs(IndicatorKind::ipv4, "5.6.7.8", "5.6.7.8", "line 1, character 16")}},
      // Counts are in characters, and each pass's first match restarts the count.
      {"\u00e9t\u00e9 b.example.org 1[.]2[.]3[.]4",
       {obs(IndicatorKind::ipv4, "1.2.3.4", "1[.]2[.]3[.]4", "line 1, character 19"),
        obs(IndicatorKind::domain, "b.example.org", "b.example.org", "line 1, character 5")}},
      {"mail bob.smith@mail.example.com, then bob.smith[@]mail[.]example[.]com",
       {obs(IndicatorKind::email, "bob.smith@mail.example.com", "bob.smith@mail.example.com",
            "line 1, character 6"),
        obs(IndicatorKind::email, "bob.smith@mail.example.com", "bob.smith[@]mail[.]example[.]com",
            "line 1, character 39")}},
      {"D41D8CD98F00B204E9800998ECF8427E",
       {obs(IndicatorKind::md5, "d41d8cd98f00b204e9800998ecf8427e",
            "D41D8CD98F00B204E9800998ECF8427E", "line 1, character 1")}},
      {std::string(128, 'F'),
       {obs(IndicatorKind::sha512, std::string(128, 'f'), std::string(128, 'F'),
            "line 1, character 1")}},
      {"HTTPS://A.EXAMPLE.COM/X",
       {obs(IndicatorKind::url, "https://a.example.com/X", "HTTPS://A.EXAMPLE.COM/X",
            "line 1, character 1")}},
      {"b\u00fccher.example",
       {obs(IndicatorKind::domain, "xn--bcher-kva.example", "b\u00fccher.example",
            "line 1, character 1")}},
      // Only the outermost message of a canonicalisation error is kept.
      {"https://a.example.com:99999/",
       {issue("https://a.example.com:99999/", "line 1, character 1",
              "Invalid URL candidate: Invalid URL")}},
      {"256.1.1.1",
       {issue("256.1.1.1", "line 1, character 1",
              "Invalid IPv4 candidate: Expected four decimal octets, each 0\u2013255; ambiguous "
              "leading-zero forms are not accepted")}},
      {"1:2:3:4:5:6:7:8:9",
       {issue("1:2:3:4:5:6:7:8:9", "line 1, character 1",
              "Invalid IPv6 candidate: Expected an IPv6 address without a zone ID or port")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.line), c.expected) << c.line;
  }
}

// Reports in Markdown and AsciiDoc keep defanged indicators verbatim in inline code's backticks
// and in AsciiDoc's passthrough marks "+", "++" and "+++", which are not part of the indicator.
// A URL loses the closing marks of the marks just before it, before the prose punctuation or
// after it; an e-mail match its leading backticks, then the
// opening marks that the same marks close right after it. The raw text stays the whole match.
// A "+" that no opening mark pairs is the indicator's own.
TEST(ExtractionTest, InlineCodeAndPassthroughMarksAreNotPartOfTheIndicator) {
  const auto url = [](std::string value, std::string raw, int character, Trimming trimmed = {}) {
    return obs(IndicatorKind::url, std::move(value), std::move(raw),
               "line 1, character " + std::to_string(character), trimmed);
  };
  const auto email = [](std::string value, std::string raw, int character, Trimming trimmed = {}) {
    return obs(IndicatorKind::email, std::move(value), std::move(raw),
               "line 1, character " + std::to_string(character), trimmed);
  };
  struct Case {
    std::string line;
    std::vector<Seen> expected;
  };
  const Case cases[] = {
      // URLs: the pattern stops at a backtick, and takes the closing marks in.
      {"`http://a.example/x`", {url("http://a.example/x", "http://a.example/x", 2)}},
      {"`++http://bj.whtjz[.]com++`",
       {url("http://bj.whtjz.com", "http://bj.whtjz[.]com++", 4, kLostMarks)}},
      {"`+https://turnscor[.]com/wp-includes/contacts.php+`",
       {url("https://turnscor.com/wp-includes/contacts.php",
            "https://turnscor[.]com/wp-includes/contacts.php+", 3, kLostMarks)}},
      {"`+++http://x.example/a+++`",
       {url("http://x.example/a", "http://x.example/a+++", 5, kLostMarks)}},
      {"++http://202.100.206[.]136:443++",
       {url("http://202.100.206.136:443", "http://202.100.206[.]136:443++", 3, kLostMarks)}},
      {"+http://a.example/c.php+",
       {url("http://a.example/c.php", "http://a.example/c.php+", 2, kLostMarks)}},
      {"+++http://x.example/a+++",
       {url("http://x.example/a", "http://x.example/a+++", 4, kLostMarks)}},
      {"- `++hxxps[:]//evil[.]example[.]org/a/b.php?id=1&x=2++` dropper",
       {url("https://evil.example.org/a/b.php?id=1&x=2",
            "hxxps[:]//evil[.]example[.]org/a/b.php?id=1&x=2++", 6, kLostMarks)}},
      // The marks, then prose punctuation or a table's border.
      {"++http://d4.example.com/p++.",
       {url("http://d4.example.com/p", "http://d4.example.com/p++.", 3, kLostBoth)}},
      {"(++http://i9.example.com/paren++)",
       {url("http://i9.example.com/paren", "http://i9.example.com/paren++", 4, kLostMarks)}},
      {"see ++http://a.example/x++, then",
       {url("http://a.example/x", "http://a.example/x++,", 7, kLostBoth)}},
      {"+http://a.example/x+.", {url("http://a.example/x", "http://a.example/x+.", 2, kLostBoth)}},
      {"|++http://a.example/t++|",
       {url("http://a.example/t", "http://a.example/t++", 4, kLostMarks)}},
      {"`++http://a.example/x++`.",
       {url("http://a.example/x", "http://a.example/x++", 4, kLostMarks)}},
      // Prose punctuation inside the marks goes after them.
      {"++https://a.example.com/x.++",
       {url("https://a.example.com/x", "https://a.example.com/x.++", 3, kLostBoth)}},
      // Inside a table's cell, in Markdown and in AsciiDoc.
      {"| `++http://t.example/a.php++` | loader |",
       {url("http://t.example/a.php", "http://t.example/a.php++", 6, kLostMarks)}},
      {"|`+http://t.example/b.php+` |loader",
       {url("http://t.example/b.php", "http://t.example/b.php+", 4, kLostMarks)}},
      // E-mail addresses: the local part's class holds the backtick, "+" and "|".
      {"`decservice@ukr[.]net`",
       {email("decservice@ukr.net", "`decservice@ukr[.]net", 1, kLostMarks)}},
      {"`++mallory@x[.]com++`", {email("mallory@x.com", "`++mallory@x[.]com", 1, kLostMarks)}},
      {"`+bob@mail[.]example[.]com+`",
       {email("bob@mail.example.com", "`+bob@mail[.]example[.]com", 1, kLostMarks)}},
      {"mail ++bob[@]mail[.]example[.]com++ now",
       {email("bob@mail.example.com", "++bob[@]mail[.]example[.]com", 6, kLostMarks)}},
      {"+++bob@a.example+++", {email("bob@a.example", "+++bob@a.example", 1, kLostMarks)}},
      {"+carol@a.example+.", {email("carol@a.example", "+carol@a.example", 1, kLostMarks)}},
      {"| `eve@b.example` | sender |", {email("eve@b.example", "`eve@b.example", 3, kLostMarks)}},
      {"|`++eve@b.example++`|sender", {email("eve@b.example", "`++eve@b.example", 2, kLostMarks)}},
      {"`carol+tag@a.example`",
       {email("carol+tag@a.example", "`carol+tag@a.example", 1, kLostMarks)}},
      // Marks alone before the separator leave no local part.
      {"++@mail.example.com++",
       {issue("++@mail.example.com", "line 1, character 1",
              "Invalid email candidate: Invalid email local part")}},
      // Neighbours whose "+" no opening mark pairs keep it.
      {"see http://a.example.com/c++ and http://a.example.com/g+",
       {url("http://a.example.com/c++", "http://a.example.com/c++", 5),
        url("http://a.example.com/g+", "http://a.example.com/g+", 34)}},
      {"http://a.example/?x=1+", {url("http://a.example/?x=1+", "http://a.example/?x=1+", 1)}},
      {"http://a.example/a++b/c", {url("http://a.example/a++b/c", "http://a.example/a++b/c", 1)}},
      {"++http://a.example/a++b/c++",
       {url("http://a.example/a++b/c", "http://a.example/a++b/c++", 3, kLostMarks)}},
      {"x +http://a.example.com/c", {url("http://a.example.com/c", "http://a.example.com/c", 4)}},
      {"++http://a.example.com/x next",
       {url("http://a.example.com/x", "http://a.example.com/x", 3)}},
      {"++++http://a.example/x++++", {url("http://a.example/x++++", "http://a.example/x++++", 5)}},
      // One opening "+" pairs with the last "+" only.
      {"+http://a.example.com/c++",
       {url("http://a.example.com/c+", "http://a.example.com/c++", 2, kLostMarks)}},
      {"carol+tag@a.example", {email("carol+tag@a.example", "carol+tag@a.example", 1)}},
      {"+bob@mail.example.com", {email("+bob@mail.example.com", "+bob@mail.example.com", 1)}},
      {"++bob@mail.example.com", {email("++bob@mail.example.com", "++bob@mail.example.com", 1)}},
      {"++bob@mail.example.com+", {email("++bob@mail.example.com", "++bob@mail.example.com", 1)}},
      {"|bob@mail.example.com|", {email("bob@mail.example.com", "bob@mail.example.com", 2)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan(c.line), c.expected) << c.line;
  }
}

// The (kind, value) pairs of a scan's observations, and its import issues' raw texts.
struct Found {
  std::set<std::pair<IndicatorKind, std::string>> indicators;
  std::size_t observations = 0;
  std::vector<std::string> issues;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  for (const auto& [kind, value] : f.indicators) os << model::as_text(kind) << " " << value << "; ";
  for (const std::string& raw : f.issues) os << "issue " << raw << "; ";
  return os;
}

Found found(const std::vector<Seen>& seen) {
  Found out;
  for (const Seen& s : seen) {
    if (s.outcome == Outcome::import_issue) {
      out.issues.push_back(s.raw);
    } else {
      out.indicators.emplace(s.kind, s.value);
      ++out.observations;
    }
  }
  return out;
}

// Whether `c` is one of the marks or punctuation that a match may lose.
bool is_mark(char c) { return std::string_view("*_+`'").find(c) != std::string_view::npos; }
bool is_punctuation(char c) {
  return std::string_view(".,;:!?)]}").find(c) != std::string_view::npos;
}

// A value written in the document's syntax is exactly the value: every value below, of every
// kind, placed in every construct of Markdown, AsciiDoc and prose that may stand next to it,
// in two of them nested, and at a line's and a table cell's start and end, gives what the
// value alone gives, and no import issue. The raw text is the value as written with what was
// removed from it (after a URL, before an e-mail address), and the finding names exactly that.
TEST(ExtractionTest, DocumentSyntaxAroundAValueIsNeverPartOfIt) {
  struct Value {
    IndicatorKind kind;
    std::string written;
  };
  const Value values[] = {
      {IndicatorKind::url, "https://www.example.com"},
      {IndicatorKind::url, "https://www.example.com/search?q=a+b+"},
      {IndicatorKind::url, "hxxps[:]//evil[.]example[.]org/c++"},
      {IndicatorKind::url, "https://en.example.org/wiki/A_(b)"},
      {IndicatorKind::url, "https://learn.example.com/library/ms123(v=vs.85)"},
      {IndicatorKind::url, "https://docs.example.com/page#:~:text=Indicators"},
      {IndicatorKind::url, "https://ja.example.org/wiki/\u6771\u4eac"},
      {IndicatorKind::url, "http://203.0.113.7:8080/gate.php?k[]=a&id=1"},
      {IndicatorKind::url, "hxxps[://]cdn[.]files-static[.]net/download.php"},
      {IndicatorKind::email, "carol+tag@mail.example.com"},
      {IndicatorKind::email, "bob.smith[@]corp[.]example[.]net"},
      {IndicatorKind::email, "11@mail.example.com"},
      {IndicatorKind::domain, "evil.example.com"},
      {IndicatorKind::domain, "update[.]files-static[.]net"},
      {IndicatorKind::ipv4, "203.0.113.7"},
      {IndicatorKind::ipv4, "198[.]51[.]100[.]9"},
      {IndicatorKind::ipv6, "2001:db8::1"},
      {IndicatorKind::md5, "d41d8cd98f00b204e9800998ecf8427e"},
      {IndicatorKind::sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  // A construct writes the value between `before` and `after`; `wraps` ones nest in another.
  enum Only { any_kind, url_only, address_or_hash };
  struct Construct {
    std::string before, after;
    bool wraps = true;
    Only only = any_kind;
  };
  const Construct constructs[] = {
      // Emphasis, inline code, passthrough and quotes.
      {"*", "*"},
      {"**", "**"},
      {"***", "***"},
      {"_", "_"},
      {"__", "__"},
      {"___", "___"},
      {"`", "`"},
      {"+", "+"},
      {"++", "++"},
      {"+++", "+++"},
      {"'", "'"},
      {"\"", "\""},
      {"{", "}"},
      // Emphasis opened before other words, closed right after the value.
      {"**See ", "**", false},
      {"**Request URL: ", "**", false},
      {"_see ", "_", false},
      {"\u201c", "\u201d"},
      {"\u2018", "\u2019"},
      {"\u00ab", "\u00bb"},
      {"\u201e", "\u201c"},
      {"\u00bb", "\u00ab"},
      {"\u2039", "\u203a"},
      {"\u203a", "\u2039"},
      {"\u300c", "\u300d"},
      {"\u300e", "\u300f"},
      {"\u3010", "\u3011"},
      {"\u300a", "\u300b"},
      {"\u3008", "\u3009"},
      {"\uff62", "\uff63"},
      {"\u3014", "\u3015"},
      {"\uff08", "\uff09"},
      {"\uff3b", "\uff3d"},
      {"\uff5b", "\uff5d"},
      // Links: a Markdown link's text and destination, an autolink, AsciiDoc's link macros and
      // its passthrough macro.
      {"[the report](", ")"},
      {"[", "](#ref)"},
      {"(", ")"},
      {"\\href{", "}{the report}", false, url_only},
      {"<", ">", false},
      {"", "[the report]", false},
      {"", "[Site]", false},
      {"", "[]", false},
      // A link macro's text, then prose punctuation or the closing of marks opened before it.
      {"", "[Site],", false},
      {"", "[Site];", false},
      {"", "[Site]:", false},
      {"", "[Site]!", false},
      {"", "[Site]?", false},
      {"", "[Site]\u3002", false},
      {"(", "[Site])", false, url_only},
      {"{", "[Site]}", false, url_only},
      {"*", "[Site]*", false, url_only},
      {"**", "[Site]**", false, url_only},
      {"_", "[Site]_", false, url_only},
      {"__", "[Site]__", false, url_only},
      {"link:", "[here]", false, url_only},
      {"pass:[", "]", false},
      // Inline code that holds more than the value: its backtick goes all the same.
      {"`", " -p 25`", false},
      // Prose punctuation, ASCII, typographic, CJK and full-width, and the invisible
      // separators.
      {"", ".", false},
      {"", ",", false},
      {"", ";", false},
      {"", "!", false},
      {"", "?", false},
      {"", ":", false},
      {"", "\u2026", false},
      {"", "\u3002", false},
      {"", "\uff61", false},
      {"", "\u3001", false},
      {"", "\uff0c", false},
      {"", "\uff0e", false},
      {"", "\uff1a", false},
      {"", "\uff1b", false},
      {"", "\uff01", false},
      {"", "\uff1f", false},
      {"", "\uff08\u53c2\u7167\uff09", false},
      {"", "\uff3b1\uff3d", false},
      {"", "\uff5b1\uff5d", false},
      {"", "\u200bnext", false},
      {"", "\u2060next", false},
      {"", "\ufeffnext", false},
      // CJK prose puts no space before a URL: Han, kana and Hangul, a letter of each block they
      // are written with.
      {"\u53c2\u7167", "\u3002", false, url_only},
      {"\u8a73\u7d30\u306f", "", false, url_only},
      {"\uff7b\uff72\uff84", "", false, url_only},
      {"\u31f0", "", false, url_only},
      {"\uc8fc\uc18c", "", false, url_only},
      {"\u110c\u116e\u1109\u1169", "", false, url_only},
      {"\u314b\u314b", "", false, url_only},
      {"\u3402", "", false, url_only},
      {"\uf900", "", false, url_only},
      {"\U00020bb7", "", false, url_only},
      {"\u5730\u5740", "\u7684", false, address_or_hash},
      // What a URL's path, query or fragment, or a key's "=", may end with before a value.
      {"#", "", false},
      {"?", "", false},
      {"&", "", false},
      {"=", "", false},
      {"/", "", false},
  };
  // Where the value stands in its line, and the cell separator of a table written as text
  // that the line belongs to.
  struct Placement {
    std::string_view line;
    char separator = 0;
  };
  const Placement placements[] = {{"{}"},
                                  {"see {} now"},
                                  {"| {} | next |"},
                                  {"|{}|next|"},
                                  {"|first|{}|"},
                                  {"{},2016-02-02 05:23:13,next", ','},
                                  {"first,\"{}\",next", ','},
                                  {"first;{};next", ';'}};
  const auto applies = [](const Construct& c, IndicatorKind kind) {
    const bool address_or_hash_kind = kind == IndicatorKind::ipv4 || kind == IndicatorKind::ipv6 ||
                                      model::indicator_kind_info(kind).hex_digits != 0;
    return c.only == any_kind || (c.only == url_only && kind == IndicatorKind::url) ||
           (c.only == address_or_hash && address_or_hash_kind);
  };
  const auto check = [&](const Value& v, const std::string& written) {
    const Found alone = found(scan(v.written));
    ASSERT_EQ(alone.observations, 1u) << v.written;
    for (const Placement& placement : placements) {
      const std::size_t at = placement.line.find("{}");
      const std::string line = std::string(placement.line.substr(0, at)) + written +
                               std::string(placement.line.substr(at + 2));
      const std::vector<Seen> seen = scan(line, real_canonicalise, placement.separator);
      EXPECT_EQ(found(seen), alone) << line;
      for (const Seen& s : seen) {
        if (s.outcome != Outcome::observation) continue;
        const bool after = s.raw.starts_with(v.written);
        if (!after && !s.raw.ends_with(v.written)) {
          ADD_FAILURE() << line << ": raw " << s.raw;
          continue;
        }
        const std::string removed = after ? s.raw.substr(v.written.size())
                                          : s.raw.substr(0, s.raw.size() - v.written.size());
        // Only URLs and e-mail addresses lose text; a domain's raw text keeps a final ".".
        if (v.kind != IndicatorKind::url && v.kind != IndicatorKind::email) {
          EXPECT_TRUE(removed.empty() || (v.kind == IndicatorKind::domain && removed == "."))
              << line << ": raw " << s.raw;
          EXPECT_FALSE(s.trimmed.any()) << line;
          continue;
        }
        EXPECT_TRUE(
            std::ranges::all_of(removed, [](char c) { return is_mark(c) || is_punctuation(c); }))
            << line << ": removed " << removed;
        EXPECT_EQ(s.trimmed, (Trimming{std::ranges::any_of(removed, is_punctuation),
                                       std::ranges::any_of(removed, is_mark)}))
            << line << ": removed " << removed;
      }
    }
  };
  for (const Value& v : values) {
    check(v, v.written);
    for (const Construct& outer : constructs) {
      if (!applies(outer, v.kind)) continue;
      check(v, outer.before + v.written + outer.after);
      if (!outer.wraps) continue;
      for (const Construct& inner : constructs) {
        // Marks of one character side by side are one longer mark ("**" and "**" are "****").
        if (!inner.wraps || outer.before.back() == inner.before.front()) continue;
        check(v, outer.before + inner.before + v.written + inner.after + outer.after);
      }
    }
  }
}

// Any character of Unicode's White_Space ends a URL, as it ends the other values.
TEST(ExtractionTest, EveryUnicodeWhiteSpaceEndsAUrl) {
  Found expected;
  expected.indicators = {{IndicatorKind::url, "https://a.example.com/x"},
                         {IndicatorKind::domain, "b.example.org"}};
  expected.observations = 2;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (!u_isUWhiteSpace(c)) continue;
    std::string line = "https://a.example.com/x";
    base::utf8_append(line, static_cast<char32_t>(c));
    line += "b.example.org";
    EXPECT_EQ(found(scan(line)), expected) << "U+" << std::hex << c;
  }
}

// The forms real reports were seen to write, each as it was read wrongly.
TEST(ExtractionTest, RealReportsSyntaxForms) {
  struct Case {
    std::string line;
    std::vector<std::pair<IndicatorKind, std::string>> expected;
  };
  const auto url = [](std::string v) { return std::pair(IndicatorKind::url, std::move(v)); };
  const auto email = [](std::string v) { return std::pair(IndicatorKind::email, std::move(v)); };
  const auto domain = [](std::string v) { return std::pair(IndicatorKind::domain, std::move(v)); };
  const auto ipv4 = [](std::string v) { return std::pair(IndicatorKind::ipv4, std::move(v)); };
  const auto ipv6 = [](std::string v) { return std::pair(IndicatorKind::ipv6, std::move(v)); };
  const auto md5 = [](std::string v) { return std::pair(IndicatorKind::md5, std::move(v)); };
  const Case cases[] = {
      {"[ref](https://x.example.com/a).(Citation: Vendor 2020)", {url("https://x.example.com/a")}},
      {"|[x](https://x.example.com/b)|Name|", {url("https://x.example.com/b")}},
      {"[a](https://x.example.com/c)/[b](https://x.example.com/d)",
       {url("https://x.example.com/c"), url("https://x.example.com/d")}},
      {"|05/02/2002 17:36:10|admin@mail.example.org valid from 2002|",
       {email("admin@mail.example.org")}},
      {"see https://x.example.com/e[the report] and link:https://x.example.com/f[here].",
       {url("https://x.example.com/e"), url("https://x.example.com/f")}},
      {"|++https://x.example.com/g++|next.example.org|",
       {url("https://x.example.com/g"), domain("next.example.org")}},
      {"see https://x.example.com/h: it \u201chttps://x.example.com/i\u201d",
       {url("https://x.example.com/h"), url("https://x.example.com/i")}},
      {"https://x.example.com/j\u200bnext.example.org",
       {url("https://x.example.com/j"), domain("next.example.org")}},
      {"**https://x.example.com/j** *https://x.example.com/k* _https://x.example.com/l_",
       {url("https://x.example.com/j"), url("https://x.example.com/k"),
        url("https://x.example.com/l")}},
      {"*`mail@x.example.com`* _++https://x.example.com/m++_ '++mail2@x.example.com++'",
       {url("https://x.example.com/m"), email("mail@x.example.com"), email("mail2@x.example.com")}},
      {"Subject: C=US, CN=11/emailAddress=11@mail.example.com", {email("11@mail.example.com")}},
      {"CN=x,emailAddress=ca@pki.example.com", {email("ca@pki.example.com")}},
      // What stays the value's own: an IPv6 host's brackets, a query's "[]", a "_" that opens no
      // emphasis, a "+" that no opening mark pairs.
      {"http://[2001:db8::1]/x and http://[2001:db8::2]",
       {url("http://[2001:db8::1]/x"), url("http://[2001:db8::2]")}},
      {"https://x.example.com/?a[]=1&b[k]=2", {url("https://x.example.com/?a[]=1&b[k]=2")}},
      {"https://x.example.com/a_b_ https://x.example.com/c*",
       {url("https://x.example.com/a_b_"), url("https://x.example.com/c*")}},
      {"word_https://x.example.com/n_", {domain("x.example.com")}},
      {"_https://x.example.com/o", {domain("x.example.com")}},
      {"bounce=x@mail.example.com", {email("x@mail.example.com")}},
      // A link macro inside passthrough marks.
      {"+https://x.example.com/w[Site]+", {url("https://x.example.com/w")}},
      // A link macro in emphasis, written with underscores too; underscores that close nothing
      // after its text still leave the URL unread.
      {"_https://www.example.com[Site]_", {url("https://www.example.com")}},
      {"_hxxps[://]cdn[.]example[.]com/download.php[Site]_",
       {url("https://cdn.example.com/download.php")}},
      {"_https://x.example.com/p[Site]_x", {domain("x.example.com")}},
      {"[source: https://x.example.com/y[Vendor]]", {url("https://x.example.com/y")}},
      {"abuse@a.example.com/security@b.example.com",
       {email("abuse@a.example.com"), email("security@b.example.com")}},
      {"a=@mail.example.com", {domain("mail.example.com")}},
      // The separator written whole in brackets; the URL's path holds no domain and no hash of
      // its own.
      {"C2 hxxps[://]c2[.]example[.]net/download.php, hxxp[://]198[.]51[.]100[.]4:8080/socks.go",
       {url("https://c2.example.net/download.php"), url("http://198.51.100.4:8080/socks.go")}},
      {"hxxps[://]c2[.]example[.]net/img/5109c46d40f801a862c96e628f83faca.png",
       {url("https://c2.example.net/img/5109c46d40f801a862c96e628f83faca.png")}},
      {"[hxxps[://]c2[.]example[.]net/a](hxxp[://]c2[.]example[.]net/b)",
       {url("https://c2.example.net/a"), url("http://c2.example.net/b")}},
      // Emphasis opened before other words and closed right after the value.
      {"**Request URL: hxxps://x.example.com/p?j=11**", {url("https://x.example.com/p?j=11")}},
      {"**See https://x.example.com/q.** and **https://x.example.com/r**?",
       {url("https://x.example.com/q"), url("https://x.example.com/r")}},
      {"_https://x.example.com/s_? _mail ops@x.example.com_",
       {url("https://x.example.com/s"), email("ops@x.example.com")}},
      // What closes nothing stays: "*" after a word opens no emphasis, and a run of another
      // length closes none.
      {"2*3 https://x.example.com/t* **a https://x.example.com/u*",
       {url("https://x.example.com/t*"), url("https://x.example.com/u*")}},
      {"{mail@x.example.com} page.htm#REDACTED@mail.example.org",
       {email("mail@x.example.com"), email("REDACTED@mail.example.org"), domain("page.htm")}},
      {"see 2001:db8::2fa: it, 2001:db8:: and |2001:db8::3:|",
       {ipv6("2001:db8::2fa"), ipv6("2001:db8::"), ipv6("2001:db8::3")}},
      {"\u8bbf\u95ee1.2.3.4\u7684 \u5730\u57402001:db8::5\u7684 "
       "\u54c8\u5e0cd41d8cd98f00b204e9800998ecf8427e\u3002",
       {ipv4("1.2.3.4"), ipv6("2001:db8::5"), md5("d41d8cd98f00b204e9800998ecf8427e")}},
      // "::" glued to other text is syntax: an AsciiDoc description list's marker after a
      // bracket, a scope before a brace, in code or a rule file.
      {"link:https://x.example.com/v[Report]:: the loader", {url("https://x.example.com/v")}},
      {"CLSID \"::{20d04fe0-3aea-1069-a2d8-08002b30309d}\" std::string (::) `::`", {}},
  };
  for (const Case& c : cases) {
    Found expected;
    for (const auto& pair : c.expected) expected.indicators.insert(pair);
    expected.observations = c.expected.size();
    EXPECT_EQ(found(scan(c.line)), expected) << c.line;
  }
}

// In a table written as text a comma or a semicolon ends a URL as a cell bar does, outside
// double quotes; in other text a comma is part of a URL.
TEST(ExtractionTest, TableSeparatorEndsAUrlOutsideQuotes) {
  const std::string sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct Case {
    std::string line;
    char separator;
    std::vector<std::pair<IndicatorKind, std::string>> expected;
  };
  const Case cases[] = {
      {"hxxp://host.example/ab/,2016-02-02 05:23:13," + sha256,
       ',',
       {{IndicatorKind::url, "http://host.example/ab/"}, {IndicatorKind::sha256, sha256}}},
      {"\"https://a.example/x?v=16,0,0,305\",https://b.example/y,z",
       ',',
       {{IndicatorKind::url, "https://a.example/x?v=16,0,0,305"},
        {IndicatorKind::url, "https://b.example/y"}}},
      {"https://a.example/x;ops@mail.example.com;https://b.example/;",
       ';',
       {{IndicatorKind::url, "https://a.example/x"},
        {IndicatorKind::url, "https://b.example/"},
        {IndicatorKind::email, "ops@mail.example.com"}}},
      {"see https://a.example/x?v=16,0,0,305 and https://a.example/p/{1,sq,sl}",
       0,
       {{IndicatorKind::url, "https://a.example/x?v=16,0,0,305"},
        {IndicatorKind::url, "https://a.example/p/{1,sq,sl}"}}},
      {"https://a.example/x;jsessionid=1,2", ';', {{IndicatorKind::url, "https://a.example/x"}}},
      // A cell bar ends a URL in such a table too.
      {"https://a.example/x|y,https://b.example/z",
       ',',
       {{IndicatorKind::url, "https://a.example/x"}, {IndicatorKind::url, "https://b.example/z"}}},
  };
  for (const Case& c : cases) {
    Found expected;
    for (const auto& pair : c.expected) expected.indicators.insert(pair);
    expected.observations = c.expected.size();
    EXPECT_EQ(found(scan(c.line, real_canonicalise, c.separator)), expected) << c.line;
  }
}

// A URL that the syntax ended is no invalid candidate: its link text is not read into it.
TEST(ExtractionTest, LinkMacroTextIsNoInvalidUrl) {
  EXPECT_EQ(scan("https://www.example.com[Site]"),
            (std::vector<Seen>{obs(IndicatorKind::url, "https://www.example.com",
                                   "https://www.example.com", "line 1, character 1")}));
}

TEST(ExtractionTest, OverlongUrlIsOneIssueAndHidesWhatItHolds) {
  std::string url = "https://a.example.com/";
  url += std::string(8193 - url.size() - 13, 'x') + "/1.2.3.4.html";
  ASSERT_EQ(url.size(), 8193u);
  EXPECT_EQ(scan(url), (std::vector<Seen>{issue(url, "line 1, character 1",
                                                "URL candidate exceeds the 8,192-byte limit; its "
                                                "complete original remains in the source")}));
  url.pop_back();
  EXPECT_EQ(scan(url),
            (std::vector<Seen>{obs(IndicatorKind::url, url, url, "line 1, character 1")}));
}

TEST(ExtractionTest, FailedCandidatesTakeTheirSpans) {
  const auto refuse_urls = [](std::string_view text, IndicatorKind kind) {
    if (kind == IndicatorKind::url) return base::Result<std::string>(base::Error("Invalid URL"));
    return canonicalise_candidate(text, kind);
  };
  std::vector<std::string> seen;
  auto status = scan_candidates("http://a.example.com/1.2.3.4 c.example.org", "line 2", refuse_urls,
                                [&](Candidate&& c) {
                                  seen.push_back(c.location + " " + c.message);
                                  return base::Status{};
                                });
  ASSERT_OK(status);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"line 2, character 1 Invalid URL candidate: Invalid URL",
                                      "line 2, character 30 "}));
}

TEST(ExtractionTest, StopsAtTheFirstRecordingError) {
  int calls = 0;
  auto status = scan_candidates("1.2.3.4 5.6.7.8", "line 1", real_canonicalise,
                                [&](Candidate&&) -> base::Status {
                                  ++calls;
                                  return base::Error("Review exceeds 250,000 observations");
                                });
  EXPECT_EQ(tallyport::testing::ErrorText(status), "Review exceeds 250,000 observations");
  EXPECT_EQ(calls, 1);
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

Spans pattern_spans(const re2::RE2& pattern, std::string_view text, bool with_colon_only) {
  Spans out;
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos < text.size() && pattern.Match(re2::StringPiece(text.data(), text.size()), pos,
                                            text.size(), re2::RE2::UNANCHORED, &match, 1)) {
    const auto start = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t end = start + match.size();
    if (!with_colon_only || match.find(':') != re2::StringPiece::npos) out.emplace_back(start, end);
    pos = end > start ? end : end + 1;
  }
  return out;
}

template <typename Scan>
Spans scanner_spans(Scan scan, std::string_view text) {
  Spans out;
  EXPECT_OK(scan(text, [&](std::size_t start, std::size_t end) {
    out.emplace_back(start, end);
    return base::Status{};
  }));
  return out;
}

void expect_scanners_match_patterns(std::string_view text) {
  const auto ipv6 = [](std::string_view t, auto&& visit) {
    return internal::for_each_ipv6_run(t, visit);
  };
  const auto hex = [](std::string_view t, auto&& visit) {
    return internal::for_each_hex_run(t, visit);
  };
  EXPECT_EQ(scanner_spans(ipv6, text), pattern_spans(ipv6_pattern(), text, true)) << text;
  EXPECT_EQ(scanner_spans(hex, text), pattern_spans(hash_pattern(), text, false)) << text;
  const auto ipv4 = [](std::string_view t, auto&& visit) {
    return internal::for_each_ipv4_match(t, visit);
  };
  EXPECT_EQ(scanner_spans(ipv4, text), pattern_spans(ipv4_pattern(), text, false)) << text;
}

// The domain pass searches its pattern only within windows; it must find what the pattern
// finds searched through the whole text.
void expect_domain_windows_find_the_matches(std::string_view text) {
  Spans windowed;
  const re2::RE2& pattern = domain_pattern();
  const re2::StringPiece input(text.data(), text.size());
  EXPECT_OK(internal::for_each_domain_match(
      text,
      [&](std::size_t start, std::size_t end, std::pair<std::size_t, std::size_t>& found) {
        re2::StringPiece match;
        if (!pattern.Match(input, start, end, re2::RE2::UNANCHORED, &match, 1)) return false;
        found.first = static_cast<std::size_t>(match.data() - text.data());
        found.second = found.first + match.size();
        return true;
      },
      [](std::size_t, std::size_t) { return false; },
      [&](std::size_t start, std::size_t end) {
        windowed.emplace_back(start, end);
        return base::Status{};
      }));
  EXPECT_EQ(windowed, pattern_spans(pattern, text, false)) << text;
}

TEST(ExtractionTest, DomainWindowsHoldWhatThePatternFinds) {
  const std::string cases[] = {
      "",
      ".",
      "a.",
      ".a",
      "a.b",
      "a..b",
      "a.b.",
      "a.b..c",
      "-a.b-",
      "a-.b",
      "evil[.]example(.)com{.}net and x[.].y",
      "a[.b a(.)- a{.}}b ab[.]",
      "[a.b] (c.d) {e.f}",
      "mail.2128@update709.files-static.net",
      "hxxps://cdn12[.]sync-login[.]com/files/1234.php.",
      "100.11.61.166:2971 and 1.2.3.4.",
      "caf\xC3\xA9"
      ".example.com b\xC3\xBC"
      "cher.de",
      "x.\xE2\x80\xA6 and \xE2\x80\xA6.y and \xFF.\xFE"
      "a.b",
      "r\xC3\xA9sum\xC3\xA9\xE3\x80\x80.com.\xE3\x80\x80x.y",
      "began. ended.\n next.line",
  };
  for (const std::string& text : cases) expect_domain_windows_find_the_matches(text);
  // Short texts over the bytes that matter, from a fixed seed.
  std::mt19937 random(20261219);
  const std::string_view alphabet[] = {"a",
                                       "Z",
                                       "7",
                                       "-",
                                       ".",
                                       "[",
                                       "]",
                                       "(",
                                       ")",
                                       "{",
                                       "}",
                                       " ",
                                       "@",
                                       "/",
                                       ":",
                                       "\xC3\xA9",
                                       "\xE3\x80\x80",
                                       "\xFF"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::size_t n = random() % 40; n > 0; --n)
      text += alphabet[random() % std::size(alphabet)];
    expect_domain_windows_find_the_matches(text);
  }
}

// The IPv6 and hash passes scan by hand; they must find what their patterns match.
TEST(ExtractionTest, TokenScannersFindWhatThePatternsMatch) {
  const std::string hex32(32, 'a');
  const std::string cases[] = {
      "",
      ":",
      "[:]",
      "[[:]]",
      "x[:]",
      "[:",
      ":]",
      "a[:]b[:]c",
      "fe80::1%eth0 and 2001:db8[:]:1.",
      "ab:[:]:]cd",
      "[:]:[:]",
      "::ffff:1.2.3.4.",
      "hxxps[:]//a[.]b:8080/c",
      "no colon in this prose at all, deadbeef",
      hex32,
      hex32.substr(1),
      "x" + hex32 + "g",
      hex32 + ":" + hex32,
      std::string(31, 'F') + " " + std::string(33, 'F'),
      "g" + std::string(63, '0') + "G" + std::string(64, 'e'),
      hex32 + hex32.substr(1) + "\n" + hex32,
      "1.2.3.4",
      "1.2.3.4.5.6.7.8.9",
      "1.2.3 4.5.6.7",
      "12[.]34(.)56{.}78 and 1[.2.3.4 and 1.2.3.[4",
      "1..2.3.4.5",
      "01.002.3.4000000",
      "1.2.3.",
      "1(.)2[.]3{.}",
      "1.2.3x.4.5.6.7 and 9[.1.2.3.4",
      "1{.}2{.}3{.}4{.}5 and 8.8(.8.8",
  };
  for (const std::string& text : cases) expect_scanners_match_patterns(text);

  // Short texts over the bytes that matter, from a fixed seed.
  std::mt19937 random(20240611);
  const std::string_view alphabet = "aF9:.[]g x\n";
  const std::string_view dotted = "17.[](){}x";
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 80, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    // Runs long enough to be hashes.
    if (round % 3 == 0)
      text.insert(random() % (text.size() + 1), std::string(30 + random() % 6, 'c'));
    expect_scanners_match_patterns(text);
    for (char& c : text) c = dotted[random() % dotted.size()];
    expect_scanners_match_patterns(text);
  }
}

TEST(ExtractionTest, TrimsProsePunctuation) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x).", "x"},     {"(x).", "(x)"},  {"a[b]]", "a[b]"}, {"x!,;.", "x"},  {"x)a", "x)a"},
      {"{x}}.", "{x}"}, {"x))(", "x))("}, {"x)(", "x)("},    {"(x))", "(x)"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_prose_punctuation(in), out) << in;
}

TEST(ExtractionTest, BoundaryTests) {
  EXPECT_TRUE(is_left_boundary("a", 0));
  EXPECT_FALSE(is_left_boundary("_a", 1));
  EXPECT_FALSE(is_left_boundary("\u00e9a", 2));  // a letter beyond ASCII
  EXPECT_FALSE(is_left_boundary("\u0663a", 2));  // an Arabic-Indic digit
  EXPECT_TRUE(is_left_boundary("\u00a0a", 2));
  EXPECT_TRUE(is_token_boundary("(ab)", 1, 3));
  EXPECT_FALSE(is_token_boundary("ab-", 0, 2));
  EXPECT_FALSE(is_domain_boundary(".ab", 1, 3));
  EXPECT_FALSE(is_domain_boundary("ab.c", 0, 2));
  EXPECT_FALSE(is_domain_boundary("ab.-", 0, 2));
  EXPECT_TRUE(is_domain_boundary("ab.", 0, 2));
  EXPECT_TRUE(is_domain_boundary("ab. c", 0, 2));
}

TEST(ExtractionTest, LooksLikeIpv6) {
  EXPECT_TRUE(looks_like_ipv6("::"));
  EXPECT_TRUE(looks_like_ipv6("fe80[:][:]1"));
  EXPECT_TRUE(looks_like_ipv6("1:2:3:4:5:6:7:8"));
  EXPECT_FALSE(looks_like_ipv6("1:2:3:4:5:6"));
  EXPECT_FALSE(looks_like_ipv6("12:34:56"));
}

TEST(ExtractionTest, ContextWindows) {
  const std::string before(1000, 'b');
  const std::string after(1000, 'c');
  const std::string line = before + "1.2.3.4" + after;
  const std::string ctx = observation_context(line, before.size(), true);
  EXPECT_TRUE(ctx ==
              "\u2026" + std::string(160, 'b') + "1.2.3.4" + std::string(471, 'c') + "\u2026");
  EXPECT_EQ(observation_context(line, before.size(), false), line);

  const std::string near_start = std::string(100, 'b') + "1.2.3.4" + after;
  EXPECT_TRUE(observation_context(near_start, 100, true) ==
              std::string(100, 'b') + "1.2.3.4" + std::string(471, 'c') + "\u2026");

  const std::string short_line(640, 'x');
  EXPECT_EQ(observation_context(short_line, 600, true), short_line);

  // Limits count characters, not bytes.
  const auto repeat = [](std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::string mixed = repeat("\u00e9", 400) + "z" + repeat("\u00e9", 600);
  EXPECT_TRUE(observation_context(mixed, 800, true) ==
              "\u2026" + repeat("\u00e9", 160) + "z" + repeat("\u00e9", 477) + "\u2026");
}

TEST(ExtractionTest, LocationCursorCountsIncrementally) {
  LocationCursor cursor;
  const std::string_view text = "\u00e9\u00e9abc";
  EXPECT_EQ(match_location(cursor, "row 2, column 1", text, 4), "row 2, column 1, character 3");
  EXPECT_EQ(match_location(cursor, "row 2, column 1", text, 6), "row 2, column 1, character 5");
  EXPECT_EQ(match_location(cursor, "line 9", text, 0), "line 9, character 1");
}

model::SourceInput text_source() {
  return model::SourceInput::make("notes.txt", "", model::InputFormat::text);
}

TEST(ExtractCandidatesTest, WindowsOnlyTheScanTextItself) {
  const model::Profile profile;
  ExtractionState state(profile, true, kExtractionClock);
  const auto src = text_source();
  const std::string line = std::string(1000, 'b') + " 192.0.2.1 " + std::string(1000, 'c');
  ASSERT_OK(extract_candidates(state, src, line, "line 3", EvidenceText(line)));
  const std::string copy = line;
  ASSERT_OK(extract_candidates(state, src, line, "row 1, column 1", EvidenceText(copy)));

  ASSERT_EQ(state.indicators.size(), 1u);
  const auto& seen = state.indicators.begin()->second.observations;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].location, "line 3, character 1002");
  EXPECT_EQ(seen[0].raw, "192.0.2.1");
  EXPECT_TRUE(seen[0].context ==
              "\u2026" + std::string(159, 'b') + " 192.0.2.1 " + std::string(468, 'c') + "\u2026");
  EXPECT_EQ(seen[0].decision_evidence_sha256, base::sha256_hex(line));
  EXPECT_EQ(seen[0].source_id, src.id);
  EXPECT_TRUE(seen[1].context == std::string(639, 'b') + "\u2026");
  EXPECT_EQ(seen[1].location, "row 1, column 1, character 1002");
}

TEST(ExtractCandidatesTest, KindsTheProfileRefusesStillTakeTheirSpans) {
  model::Profile profile;
  profile.allowed_types = {IndicatorKind::ipv4, IndicatorKind::domain};
  ExtractionState state(profile, true, kExtractionClock);
  const auto src = text_source();
  const std::string line =
      "https://a.example.com/1.2.3.4 https://b.example.com:99999/ c.example.org).";
  ASSERT_OK(extract_candidates(state, src, line, "line 1", EvidenceText(line)));
  ASSERT_EQ(state.indicators.size(), 1u);
  EXPECT_EQ(state.indicators.begin()->second.value, "c.example.org");
  ASSERT_EQ(state.issues.size(), 1u);
  EXPECT_EQ(state.issues[0].source_name, "notes.txt");
  EXPECT_EQ(state.issues[0].location, "line 1, character 31");
  EXPECT_EQ(state.issues[0].raw, "https://b.example.com:99999/");
  EXPECT_EQ(state.issues[0].message, "Invalid URL candidate: Invalid URL");
}

TEST(ExtractCandidatesTest, TrimmedUrlGetsOneFinding) {
  const model::Profile profile;
  ExtractionState state(profile, true, kExtractionClock);
  const auto src = text_source();
  const std::string line = "(see https://a.example.com/x). and https://a.example.com/x.";
  ASSERT_OK(extract_candidates(state, src, line, "line 1", EvidenceText(line)));
  ASSERT_EQ(state.indicators.size(), 1u);
  const model::Indicator& url = state.indicators.begin()->second;
  EXPECT_EQ(url.value, "https://a.example.com/x");
  ASSERT_EQ(url.observations.size(), 2u);
  EXPECT_EQ(url.observations[0].raw, "https://a.example.com/x).");
  ASSERT_EQ(url.findings.size(), 1u);
  EXPECT_EQ(url.findings[0].code, "prose_punctuation");
}

double seconds_to_extract(const std::string& text, std::size_t* observations, std::size_t* issues,
                          char cell_separator = 0) {
  const model::Profile profile;
  ExtractionState state(profile, true, kExtractionClock);
  const auto src = text_source();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_OK(extract_candidates(state, src, text, "line 1", EvidenceText(text), cell_separator));
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *observations = state.observation_count;
  *issues = state.issues.size();
  return secs;
}

constexpr std::size_t k20MiB = 20 * 1024 * 1024;

TEST(ExtractionSlowTest, TwentyMebibyteLinesScanInLinearTime) {
  std::string letters(k20MiB, 'x');
  for (std::size_t i = 0; i < letters.size(); i += 7) letters[i] = static_cast<char>('a' + i % 26);
  std::string dotted;
  dotted.reserve(k20MiB);
  while (dotted.size() < k20MiB) dotted += "a.a.a.";
  // Local-part characters without a dot, then "@": no candidate anywhere, but a
  // backtracking e-mail pattern retries the whole run from every start.
  std::string local_part(k20MiB, 'a');
  for (std::size_t i = 0; i < local_part.size(); i += 5)
    local_part[i] = "!#$%&'*+/=?^_`{|}~-"[i % 19];
  local_part += "@";
  // One hexadecimal run of 20 MiB: a single hash-length issue.
  std::string hex_run(k20MiB, 'a');
  // One match of the URL pattern that the syntax cuts into URLs glued to a word, again and
  // again: looking for each from its start to the match's end would be quadratic.
  std::string cells, macros;
  while (cells.size() < k20MiB) cells += "xhttps://a|";
  while (macros.size() < k20MiB) macros += "xhttps://a[b";

  // The same with a table's comma, outside quotes and inside them, and emphasis opened and
  // closed again and again.
  std::string commas, quoted, emphasis;
  while (commas.size() < k20MiB) commas += "xhttps://a,";
  while (quoted.size() < k20MiB) quoted += "\"xhttps://a,";
  while (emphasis.size() < k20MiB) emphasis += "**a _b xhttps://a** ::{_ ";

  for (const std::string* text :
       {&letters, &dotted, &local_part, &hex_run, &cells, &macros, &commas, &quoted, &emphasis}) {
    std::size_t observations = 0, issues = 0;
    const char separator = text == &commas || text == &quoted ? ',' : 0;
    const double secs = seconds_to_extract(*text, &observations, &issues, separator);
    EXPECT_LT(secs, 5.0) << text->substr(0, 12);
    EXPECT_EQ(observations, 0u) << text->substr(0, 12);
    EXPECT_EQ(issues, text == &hex_run ? 1u : 0u) << text->substr(0, 12);
    std::printf("%.12s...: %.2f s, %zu issues\n", text->c_str(), secs, issues);
  }
}

}  // namespace
}  // namespace tallyport::engine
