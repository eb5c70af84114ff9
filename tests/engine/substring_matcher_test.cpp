/*
 * Tests a matcher that is built once from a set of patterns and then says whether a text contains
 * at least one of them. Hand-picked cases cover failure links, prefixes, empty patterns and high
 * bytes. Random pattern sets are then compared with a plain find over each pattern, and a set of
 * 5,000 long patterns with a common prefix comes last.
 */
#include "engine/substring_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tallyport::engine {
namespace {

// The patterns are views, so the strings behind them must live at least until this returns. A
// failed build is reported here, before the value is taken out.
SubstringMatcher build(const std::vector<std::string_view>& patterns) {
  auto matcher = SubstringMatcher::build(patterns);
  EXPECT_OK(matcher);
  return std::move(matcher).value();
}

TEST(SubstringMatcherTest, FindsAnyOccurrence) {
  auto m = build({"he", "she", "his", "hers", "evil"});
  struct Case {
    const char* text;
    bool expected;
  };
  // "ushers" holds both "she" and "hers", while "xhxex" has an h and an e that never meet. "eviL
  // evil" and "hhhhe" need the search to recover after a partial match.
  const Case cases[] = {
      {"ushers", true},    {"h", false},    {"this", true},     {"xhxex", false},
      {"", false},         {"EVIL", false}, {"devilish", true}, {"evi", false},
      {"eviL evil", true}, {"hhhhe", true}, {"sshh", false},
  };
  for (const auto& c : cases) EXPECT_EQ(m.matches(c.text), c.expected) << c.text;
}

TEST(SubstringMatcherTest, FailureLinksReachPatternsInsideOthers) {
  // "bcd" ends inside the branch for "abcx"; only its failure link finds it.
  auto m = build({"abcx", "bcd"});
  EXPECT_TRUE(m.matches("abcd"));
  EXPECT_TRUE(m.matches("zzabcx"));
  // After "abc" the next b fits neither pattern's continuation, so the search starts again and
  // ends on "bc", one byte short of "bcd".
  EXPECT_FALSE(m.matches("abcbc"));
  // A pattern that is a prefix of another cuts the longer one short.
  auto prefix = build({"evil", "evilcorp"});
  EXPECT_TRUE(prefix.matches("an evil"));
  // The root plus e, v, i and l. "evilcorp" adds no nodes, because a text that holds it has
  // already matched at "evil".
  EXPECT_EQ(prefix.node_count(), 5u);
}

TEST(SubstringMatcherTest, EmptySetAndEmptyPattern) {
  // No patterns match nothing, whereas one empty pattern matches every text, even an empty one.
  EXPECT_FALSE(build({}).matches("anything"));
  auto all = build({"x", ""});
  EXPECT_TRUE(all.matches(""));
  EXPECT_TRUE(all.matches("y"));
}

TEST(SubstringMatcherTest, BytesAboveAsciiAndDuplicates) {
  // The explicit length keeps the zero byte in the first pattern; a bare literal would end before
  // it. The repeated pattern must not upset the build.
  auto m =
      build({std::string_view("\xff\x00", 2), "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\x80"});
  EXPECT_TRUE(m.matches(std::string("a\xff\x00", 3)));
  EXPECT_FALSE(m.matches("a\xff"));
  EXPECT_TRUE(m.matches("l'\xc3\xa9t\xc3\xa9"));
  EXPECT_TRUE(m.matches("\x80"));
}

TEST(SubstringMatcherTest, EveryByteValue) {
  // All 256 byte values in use, in patterns long enough to reach the chains.
  std::vector<std::string> owned;
  for (int b = 0; b < 256; ++b) owned.push_back(std::string(10, static_cast<char>(b)) + "x");
  // The views are taken only once owned is full: growing the vector moves the strings, and short
  // ones carry their characters with them.
  std::vector<std::string_view> patterns(owned.begin(), owned.end());
  auto m = build(patterns);
  for (int b = 0; b < 256; ++b) {
    const std::string run(10, static_cast<char>(b));
    EXPECT_TRUE(m.matches("<" + run + "x>")) << b;
    // The full run followed by the wrong last byte must fail for b = 'x' too, where the pattern is
    // eleven x's and the text has only ten.
    EXPECT_FALSE(m.matches("<" + run + "y>")) << b;
  }
}

// Against the naive search on random sets over small alphabets, where patterns overlap a lot:
// short ones exercise the breadth-first part, long ones the chains and the links between them.
void check_against_naive_search(unsigned alphabet, std::size_t max_patterns,
                                std::size_t max_pattern_length, std::size_t max_text_length,
                                int rounds) {
  // The fixed seed gives the same words on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  auto word = [&](std::size_t max_length) {
    // Lengths run from 1 to max_length, so no pattern is empty and trivially matches.
    std::string out(1 + random() % max_length, 'a');
    for (char& c : out) c = static_cast<char>('a' + random() % alphabet);
    return out;
  };
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> owned;
    for (std::size_t i = 0, n = 1 + random() % max_patterns; i < n; ++i) {
      owned.push_back(word(max_pattern_length));
    }
    std::vector<std::string_view> patterns(owned.begin(), owned.end());
    auto m = build(patterns);
    for (int t = 0; t < 30; ++t) {
      std::string text = word(max_text_length);
      bool expected = false;
      for (auto p : patterns) expected = expected || text.find(p) != std::string::npos;
      // Stops at the first disagreement and prints the text that caused it.
      ASSERT_EQ(m.matches(text), expected) << text;
    }
  }
}

TEST(SubstringMatcherTest, AgreesWithNaiveSearchOnShortPatterns) {
  // Three letters, up to 12 patterns of at most 6 bytes, texts of at most 20, 300 rounds.
  check_against_naive_search(3, 12, 6, 20, 300);
}

TEST(SubstringMatcherTest, AgreesWithNaiveSearchOnLongPatterns) {
  check_against_naive_search(2, 200, 40, 200, 200);
}

TEST(SubstringMatcherTest, LongPatternsSharingPrefixes) {
  std::vector<std::string> owned;
  for (int i = 0; i < 5000; ++i) {
    // The numbers are multiples of 7919, so 7919 itself (i = 1) is in the set and 7918 is not,
    // though it differs only in its last digit.
    owned.push_back("https://downloads.example.net/releases/" + std::to_string(i * 7919) + "/x");
  }
  std::vector<std::string_view> patterns(owned.begin(), owned.end());
  auto m = build(patterns);
  EXPECT_TRUE(m.matches("see https://downloads.example.net/releases/7919/x.tar.gz"));
  EXPECT_FALSE(m.matches("https://downloads.example.net/releases/7918/x"));
  EXPECT_FALSE(m.matches("https://downloads.example.net/releases/"));
  EXPECT_TRUE(m.matches(owned.back()));
}

}  // namespace
}  // namespace tallyport::engine
