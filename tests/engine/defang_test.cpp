#include "engine/defang.h"

#include <gtest/gtest.h>

#include <string>

namespace tallyport::engine {
namespace {

using model::IndicatorKind;

TEST(DefangTest, CanonicalValuesRoundTrip) {
  struct Case {
    IndicatorKind kind;
    const char* value;
    const char* defanged;
  };
  const Case cases[] = {
      {IndicatorKind::ipv4, "192.0.2.1", "192[.]0[.]2[.]1"},
      {IndicatorKind::ipv6, "::1", "[:][:]1"},
      {IndicatorKind::ipv6, "::ffff:192.0.2.1", "[:][:]ffff[:]192.0.2.1"},
      {IndicatorKind::domain, "www.example.com", "www[.]example[.]com"},
      {IndicatorKind::url, "https://user.name:p.w@www.example.com:8443/a.b?q=1.2#f.g",
       "hxxps[:]//user.name:p.w@www[.]example[.]com:8443/a.b?q=1.2#f.g"},
      {IndicatorKind::url, "http://a@b@c.example/x", "hxxp[:]//a@b@c[.]example/x"},
      {IndicatorKind::url, "http://[2001:db8::1]:80/", "hxxp[:]//[2001:db8::1]:80/"},
      {IndicatorKind::url, "ftp://files.example.com/x.y", "ftp[:]//files[.]example[.]com/x.y"},
      {IndicatorKind::url, "http://example.com", "hxxp[:]//example[.]com"},
      {IndicatorKind::email, "first.last@mail.example.com", "first.last[@]mail[.]example[.]com"},
      {IndicatorKind::md5, "d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427e"},
      {IndicatorKind::sha256, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
       nullptr},
  };
  for (const auto& c : cases) {
    std::string expected = c.defanged ? c.defanged : c.value;
    std::string defanged = defang_value(c.value, c.kind);
    EXPECT_EQ(defanged, expected) << c.value;
    EXPECT_EQ(refang_value(defanged, c.kind), c.value) << c.value;
  }
}

TEST(DefangTest, DefangEdgeCases) {
  EXPECT_EQ(defang_value("HTTPS://Example.com/", IndicatorKind::url), "hxxps[:]//Example[.]com/");
  EXPECT_EQ(defang_value("HtTp://a.b", IndicatorKind::url), "hxxp[:]//a[.]b");
  EXPECT_EQ(defang_value("example.com/x.y", IndicatorKind::url), "example.com/x.y");
  EXPECT_EQ(defang_value("nobody.example", IndicatorKind::email), "nobody.example");
  EXPECT_EQ(defang_value("a@b@c.d", IndicatorKind::email), "a@b[@]c[.]d");
  // A URL written with "[://]" is shown with the one defanged separator.
  EXPECT_EQ(defang_value(refang_value("hxxps[://]a[.]b/c", IndicatorKind::url), IndicatorKind::url),
            "hxxps[:]//a[.]b/c");
}

TEST(DefangTest, RefangEdgeCases) {
  struct Case {
    IndicatorKind kind;
    const char* input;
    const char* refanged;
  };
  const Case cases[] = {
      {IndicatorKind::url, "hxxp[:]//a[.]b/c[.]d?e[.]f", "http://a.b/c[.]d?e[.]f"},
      {IndicatorKind::url, "HXXPS://a[.]b", "https://a.b"},
      {IndicatorKind::url, "hXxPs[:]//a(.)b{.}c", "https://a.b.c"},
      {IndicatorKind::url, "HTTP[:]//a[.]b", "HTTP://a.b"},  // scheme case is canonical's job
      {IndicatorKind::url, "ftp[:]//u[.]v@a[.]b/", "ftp://u[.]v@a.b/"},
      {IndicatorKind::url, "hxxps[://]a[.]b/c[.]d", "https://a.b/c[.]d"},
      {IndicatorKind::url, "HXXP[://]a[.]b", "http://a.b"},
      {IndicatorKind::url, "ftp[://]a[.]b/", "ftp://a.b/"},
      {IndicatorKind::url, "hxxp[:/]/a[.]b", "hxxp[:/]/a[.]b"},  // no separator it knows
      {IndicatorKind::url, "hxxp[:]/a[.]b", "hxxp[:]/a[.]b"},    // no "//": unchanged
      {IndicatorKind::url, "hxxps//a[.]b", "hxxps//a[.]b"},      // no "://" after the prefix
      {IndicatorKind::email, "user(at)example[.]com", "user@example.com"},
      {IndicatorKind::email, "user[@]example(.)com", "user@example.com"},
      {IndicatorKind::email, "user(AT)example[.]com", "user(AT)example[.]com"},
      {IndicatorKind::email, "first[.]last[@]example[.]com", "first[.]last@example.com"},
      {IndicatorKind::ipv4, "10[.]0[.]0[.]1", "10.0.0.1"},
      {IndicatorKind::domain, "a[(.)]b", "a[.]b"},  // each pattern runs once, in order
      {IndicatorKind::domain, "a([.])b", "a.b"},
      {IndicatorKind::ipv6, "fe80[:][:]1", "fe80::1"},
      {IndicatorKind::sha1, "ab[.]cd", "ab[.]cd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refang_value(c.input, c.kind), c.refanged) << c.input;
  }
}

TEST(DefangTest, TextReplacements) {
  EXPECT_EQ(replace_text_with_char("[:][:]:[:", "[:]", ':'), ":::[:");
  EXPECT_EQ(replace_text_with_char("aaaa", "aa", 'b'), "bb");
  EXPECT_EQ(replace_text_with_char("abc", "", 'x'), "abc");
  EXPECT_EQ(replace_char_with_text("a.b.", '.', "[.]"), "a[.]b[.]");
  EXPECT_EQ(defang_host_dots("u.v@a.b:80", DefangDirection::defang), "u.v@a[.]b:80");
  EXPECT_EQ(defang_host_dots("u[.]v@a[.]b", DefangDirection::refang), "u[.]v@a.b");
  EXPECT_EQ(refang_dots("[.](.){.}"), "...");
}

}  // namespace
}  // namespace tallyport::engine
