#include "base/text.h"

#include <gtest/gtest.h>

#include <set>

#include "base/digest.h"
#include "base/time.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "support/test_support.h"

namespace tallyport::base {
namespace {

TEST(Utf8Test, StrictValidation) {
  struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC3", false},              // truncated
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  EXPECT_EQ(utf8_valid_up_to("ab\xFF"
                             "c"),
            2u);
}

TEST(Utf8Test, LossyReplacesEachMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98"
                       "b"),
            "a" + r + "b");  // one truncated sequence
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), r + r);
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), r + r + r);
  EXPECT_EQ(utf8_lossy("\xE2\x82"
                       "x\xFF"),
            r + "x" + r);
  EXPECT_EQ(utf8_lossy("ok\xC3\xA9"), "ok\xC3\xA9");
}

// Each view ends inside a longer buffer whose next bytes would complete the sequence, so a
// decoder that reads past the view's end returns the whole character instead of U+FFFD.
TEST(Utf8Test, NextStaysInsideTheTextAndReplacesWhatIsNotUtf8) {
  struct {
    std::string buffer;
    std::size_t view;
    char32_t cp;
    std::size_t next;
  } cases[] = {
      {"A", 1, U'A', 1},
      {"\xC3\xA9", 2, 0xE9, 2},
      {"\xE2\x80\xA8", 3, 0x2028, 3},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
      {"\xC2\x85", 1, 0xFFFD, 1},          // 2-byte sequence cut after its lead
      {"\xE2\x80\xA8", 1, 0xFFFD, 1},      // 3-byte, cut after 1
      {"\xE2\x80\xA8", 2, 0xFFFD, 2},      // 3-byte, cut after 2
      {"\xF0\x9F\x98\x80", 1, 0xFFFD, 1},  // 4-byte, cut after 1, 2, 3
      {"\xF0\x9F\x98\x80", 2, 0xFFFD, 2},
      {"\xF0\x9F\x98\x80", 3, 0xFFFD, 3},
      {"\x80\x80", 2, 0xFFFD, 1},  // lone continuation bytes, one at a time
      {"\xBF", 1, 0xFFFD, 1},
      {"\xC0\xA0", 2, 0xFFFD, 1},      // overlong space
      {"\xED\xA0\x80", 3, 0xFFFD, 1},  // surrogate
      {"\xE2\x28\xA1", 3, 0xFFFD, 1},  // lead followed by a non-continuation
      {"\xFF", 1, 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(utf8_next(std::string_view(c.buffer).substr(0, c.view), pos), c.cp) << c.buffer;
    EXPECT_EQ(pos, c.next) << c.buffer;
  }
}

TEST(TextTest, TrimKeepsBytesThatAreNotUtf8) {
  // Views cut from "\xE2\x80\xA8" (U+2028, White_Space) and the like end inside a sequence.
  const std::string line_separator = "  \xE2\x80\xA8 ";
  const std::string nel = "x\xC2\x85";
  struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {std::string_view(line_separator).substr(2, 2), "\xE2\x80"},
      {std::string_view(line_separator).substr(0, 4), "\xE2\x80"},
      {std::string_view(nel).substr(0, 2), "x\xC2"},
      {"\x85 x \x80", "\x85 x \x80"},
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {" \x80\x80\x80\x80", "\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(TextTest, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\xC2\xA0 \tx y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not White_Space
  EXPECT_EQ(trim("\xE2\x80\xA8"), "");
  EXPECT_EQ(trim(""), "");
}

TEST(TextTest, UnicodeLowerUsesFullMappings) {
  EXPECT_EQ(unicode_lower("\xC3\x89MILE"), "\xC3\xA9mile");  // ÉMILE -> émile
  // Final sigma: ΟΔΟΣ -> οδος with ς at the end.
  EXPECT_EQ(unicode_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  // İ becomes i with a combining dot: one character to two.
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(unicode_lower("ANN "), "ann ");
}

TEST(TextTest, TerminalTextEscapesWhatCouldDriveTheTerminal) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain café → ok", "plain café → ok"},
      {"../\x1b]0;PWNED\x07\x1b[2J\x1b[31mFAKE\n.txt",
       "../\\x1b]0;PWNED\\x07\\x1b[2J\\x1b[31mFAKE\\x0a.txt"},
      {std::string("a\0b\tc\rd\x7f", 8), "a\\x00b\\x09c\\x0dd\\x7f"},
      {"\xc2\x9b"
       "31m \xc2\x85",
       "\\u{9b}31m \\u{85}"},  // C1 CSI and NEL as characters
      {"\xe2\x80\xaegpj.exe \xe2\x81\xa6x\xe2\x81\xa9", "\\u{202e}gpj.exe \\u{2066}x\\u{2069}"},
      {"\xe2\x80\x8f\xc2\xa0", "\xe2\x80\x8f\xc2\xa0"},  // RLM and NBSP are shown as they are
      {"b\xff\x9b.zip", "b\\xff\\x9b.zip"},              // bytes that are not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_text(c.in), c.out) << c.in;
}

TEST(TimeTest, FractionDigitsFollowTheInstant) {
  const std::int64_t t = 1740821400;  // 2025-03-01T09:30:00Z
  struct {
    std::uint32_t nanos;
    const char* text;
  } cases[] = {
      {0, "2025-03-01T09:30:00+00:00"},
      {500000000, "2025-03-01T09:30:00.500+00:00"},
      {250000000, "2025-03-01T09:30:00.250+00:00"},
      {1000, "2025-03-01T09:30:00.000001+00:00"},
      {250000, "2025-03-01T09:30:00.000250+00:00"},
      {1, "2025-03-01T09:30:00.000000001+00:00"},
  };
  for (const auto& c : cases) {
    FixedClock clock({t, c.nanos});
    EXPECT_EQ(now_rfc3339(clock), c.text);
  }
}

TEST(TimeTest, ParsesAnyOffsetAndFraction) {
  auto a = parse_rfc3339("2025-03-01T10:30:00.1234567891+01:00");
  ASSERT_OK(a);
  EXPECT_EQ(a->seconds, 1740821400);
  EXPECT_EQ(a->nanos, 123456789u);
  auto z = parse_rfc3339("2025-03-01T09:30:00Z");
  ASSERT_OK(z);
  EXPECT_EQ(z->seconds, 1740821400);
  for (const char* bad : {"2025-02-30T00:00:00Z", "2025-03-01T09:30:00", "2025-03-01 x",
                          "2025-03-01T09:30:00.Z", "2025-03-01T24:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
  EXPECT_EQ(format_rfc3339({-1, 0}), "1969-12-31T23:59:59+00:00");
  // Years past four digits keep every digit.
  EXPECT_EQ(format_rfc3339({253402300800, 5000}), "10000-01-01T00:00:00.000005+00:00");
}

// One at a time and in batches (past the first block of a batch's random bytes).
TEST(UuidTest, VersionFourShape) {
  std::set<std::string> seen;
  UuidBatch batch;
  for (int i = 0; i < 600; ++i) {
    const std::string u = i < 50 ? new_uuid() : batch.next();
    ASSERT_EQ(u.size(), 36u);
    for (std::size_t k = 0; k < u.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(u[k], '-');
      } else {
        EXPECT_TRUE(is_ascii_hex_digit(u[k]) && !(u[k] >= 'A' && u[k] <= 'F')) << u;
      }
    }
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 600u);
  const unsigned char zero[16] = {};
  EXPECT_EQ(uuid_v4_from_bytes(zero), "00000000-0000-4000-8000-000000000000");
  const unsigned char counting[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xf6, 0x07,
                                      0xf8, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0xff};
  EXPECT_EQ(uuid_v4_from_bytes(counting), "00010203-0405-4607-b809-0a0b0c0d0eff");
}

TEST(TextTest, EchoedTextIsCutToAReadableLength) {
  const struct {
    std::string text;
    std::size_t max;
    std::string shown;
  } cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9\u2026"},  // cut between scalars
      {"a\U0001F600b", 2, "a\U0001F600\u2026"},
      {"\xff\xfe\xfd\xfc", 2, "\xff\xfe\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(echoed_text(c.text, c.max), c.shown) << c.text;
  const std::string host(1 << 20, 'a');
  EXPECT_EQ(echoed_text(host), std::string(256, 'a') + "\u2026");
  EXPECT_EQ(echoed_text(std::string(253, 'h')), std::string(253, 'h'));
}

TEST(TextTest, QuotedTextEscapesItsQuotesAfterTheCut) {
  EXPECT_EQ(quoted_text(""), "\"\"");
  EXPECT_EQ(quoted_text("a \"b\" c"), "\"a \\\"b\\\" c\"");
  EXPECT_EQ(quoted_text("C:\\cases\\"), "\"C:\\\\cases\\\\\"");
  // 256 characters are kept and then "…"; the escapes do not count against them.
  EXPECT_EQ(quoted_text("\"" + std::string(299, 'x')),
            "\"\\\"" + std::string(255, 'x') + "\u2026\"");
}

TEST(DigestTest, StreamingEqualsOneShot) {
  Sha256 d;
  d.update("ab");
  d.update("c");
  EXPECT_EQ(d.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const Sha256Hex digits = sha256_hex_digits("abc");
  EXPECT_EQ(std::string_view(digits.data(), digits.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const Sha256Hex empty = sha256_hex_digits("");
  EXPECT_EQ(std::string_view(empty.data(), empty.size()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(TextTest, SameShortTextComparesEveryByte) {
  // Every length around the eight-byte steps, a difference at each place (the last bytes are
  // compared in an overlapping step), and texts of other lengths.
  for (std::size_t n = 0; n <= 25; ++n) {
    const std::string a(n, 'k');
    EXPECT_TRUE(same_short_text(a, std::string(n, 'k'))) << n;
    EXPECT_FALSE(same_short_text(a, std::string(n + 1, 'k'))) << n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = 'j';
      EXPECT_FALSE(same_short_text(a, b)) << n << " at " << i;
    }
  }
}

}  // namespace
}  // namespace tallyport::base
