/*
 * Tests the JSON reader on three roads: text read into values, text read straight into a record,
 * and records and enums taken from values already built. Errors are compared as complete text,
 * with line and column where there is a text, and often with a failure class that separates broken
 * JSON from a value that doesn't fit. Further tests read under harder conditions: text arriving in
 * pieces through a Supply, overwritten through a Releaser once read, or split over threads through
 * an ElementReader. There a plain read of the whole text usually serves as the measure.
 */
#include "base/json/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>

#include "base/executor.h"
#include "base/json/record.h"
#include "base/json/writer.h"
#include "support/test_executor.h"
#include "support/test_support.h"

namespace tallyport::base::json {
namespace {

struct Case {
  std::string input;
  std::string error;  // whole text; empty for success
  FailureClass failure = FailureClass::text;
};

// Gives a text `step` bytes at a time into a buffer that holds NUL bytes past what it has
// given, so that any look past them reads what no JSON text holds.
class TricklingSupply final : public JsonReader::Supply {
 public:
  // The buffer has its full size from the start and never grows, so the view that the reader takes
  // of it stays valid while bytes are filled in. The text itself is held only as a view and has to
  // outlive the supply.
  TricklingSupply(std::string_view text, std::size_t step)
      : text_(text), buffer_(text.size(), '\0'), step_(step) {}
  std::string_view buffer() const { return buffer_; }
  // Returns the total now present, not the increase. Seven bytes in steps of three give 3, 6, 7
  // and then 7 again, and that unchanged total tells the reader that the text has ended. The
  // reader must pass back the last total it was given, which the expectation checks.
  std::size_t more(std::size_t have) override {
    EXPECT_EQ(have, given_);
    const std::size_t to = std::min(text_.size(), given_ + step_);
    std::copy(text_.begin() + static_cast<std::ptrdiff_t>(given_),
              text_.begin() + static_cast<std::ptrdiff_t>(to),
              buffer_.begin() + static_cast<std::ptrdiff_t>(given_));
    given_ = to;
    return given_;
  }

 private:
  std::string_view text_;
  std::string buffer_;
  std::size_t step_;
  std::size_t given_ = 0;
};

// The value read from `input`, as compact text, or the error; with `step`, the text arrives
// that many bytes at a time.
std::string read_as_value(std::string_view input, FailureClass* failure = nullptr,
                          std::size_t step = 0) {
  std::optional<TricklingSupply> supply;
  if (step != 0) supply.emplace(input, step);
  JsonReader r(supply ? supply->buffer() : input);
  if (supply) r.set_supply(&*supply, 0);
  auto v = r.read_value();
  if (v) {
    // A complete value may still be followed by other text: for "{} x" the value reads well and
    // finish reports the trailing characters.
    if (auto s = r.finish(); !s) {
      if (failure) *failure = s.error().failure_class;
      return s.error().to_string();
    }
    // Success gives an empty string, the same as the empty error of a case that should pass.
    return "";
  }
  if (failure) *failure = v.error().failure_class;
  return v.error().to_string();
}

TEST(JsonReaderTest, TextErrorsCarryTheirPlace) {
  // Columns count bytes, not characters: in the quoted é followed by x, the two-byte letter fills
  // columns 2 and 3, so x stands in column 5. A line feed starts the next line at column 0, which
  // is where a text of just one line feed ends. Too large a number is an error, while 1e-400, too
  // small for a double, is accepted.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  ", ""},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[1e-400]", ""},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD83D\\uDE00\"", ""},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"a\xFF"
       "b\"",
       "invalid unicode code point at line 1 column 3"},
      {"\"\xC3\xA9\"x", "trailing characters at line 1 column 5"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_as_value(c.input), c.error) << c.input;
    // The same text read as it arrives, one byte or a few at a time.
    EXPECT_EQ(read_as_value(c.input, nullptr, 1), c.error) << c.input;
    EXPECT_EQ(read_as_value(c.input, nullptr, 3), c.error) << c.input;
  }
}

// Long strings are scanned many bytes at a time: every place of the byte that ends a run
// (quote, control, invalid or multi-byte UTF-8, escape) within and across those blocks.
TEST(JsonReaderTest, LongStringsStopAtEveryPlace) {
  // Spaces after the string leave the scan full blocks to read past the closing quote; finish
  // skips them, so they don't change the outcome.
  const std::string pad(40, ' ');
  for (std::size_t p = 0; p < 40; ++p) {
    const std::string run(p, 'a');
    const std::string tail(40 - p, 'b');
    // The quote is column 1 and the run fills columns 2 to p + 1, so the byte after it is in
    // column p + 2; with p = 5 that is 7.
    const std::string col = std::to_string(p + 2);
    const std::string plain_text = "\"" + run + "\"" + pad;
    JsonReader plain(plain_text);
    auto v = plain.read_value();
    ASSERT_TRUE(v.has_value()) << p;
    EXPECT_EQ(v->as_string(), run);
    EXPECT_EQ(
        read_as_value("\"" + run + "\x01" + tail + "\"" + pad),
        "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + col)
        << p;
    EXPECT_EQ(read_as_value("\"" + run + "\xFF" + tail + "\"" + pad),
              "invalid unicode code point at line 1 column " + col)
        << p;
    EXPECT_EQ(read_as_value("\"" + run + "\xC3\xA9\"" + pad), "") << p;
    // A lead byte with a quote where its second byte belongs: the error is placed on the lead
    // byte, and the quote must not be taken as part of the character.
    EXPECT_EQ(read_as_value("\"" + run + "\xC3\"" + pad),
              "invalid unicode code point at line 1 column " + col)
        << p;
    const std::string escaped_text = "\"" + run + "\\n" + tail + "\"" + pad;
    JsonReader escaped(escaped_text);
    auto e = escaped.read_value();
    ASSERT_TRUE(e.has_value()) << p;
    EXPECT_EQ(e->as_string(), run + "\n" + tail);
  }
  // A multi-byte character before an escape and a bad byte after it.
  const std::string mixed =
      "\"\xC3\xA9" + std::string(18, 'a') + "\\n" + std::string(18, 'a') + "\xFF" + "b\"" + pad;
  // Opening quote in column 1, the two-byte character in 2 and 3, 18 letters up to 21, the escape
  // in 22 and 23, 18 letters up to 41, then the bad byte in 42.
  EXPECT_EQ(read_as_value(mixed), "invalid unicode code point at line 1 column 42");
  EXPECT_EQ(read_as_value("\"" + std::string(37, 'a')),
            "EOF while parsing a string at line 1 column 38");
  // Without padding, the last bytes of the text are scanned in one block that overlaps those
  // already passed over.
  for (std::size_t p = 0; p < 40; ++p) {
    EXPECT_EQ(read_as_value("\"" + std::string(p, 'a') + "\xFF\""),
              "invalid unicode code point at line 1 column " + std::to_string(p + 2))
        << p;
    // Escapes followed by the bytes just above the quote and the backslash.
    const std::string escapes = "\"" + std::string(p, 'a') + "\\\"#\\\\]\"";
    // In the common search that subtracts one from each byte of a word, the borrow from a match
    // can mark the next byte too if it is one higher. # is one above the quote and ] one above the
    // backslash, so a scan with that slip would stop early.
    JsonReader reader(escapes);
    auto read = reader.read_value();
    ASSERT_TRUE(read.has_value()) << p;
    EXPECT_EQ(read->as_string(), std::string(p, 'a') + "\"#\\]") << p;
  }
}

// A text read as it arrives gives the values the whole text gives, however it is cut.
TEST(JsonReaderTest, ATextArrivingInPiecesReadsAsTheWholeText) {
  // Between them these hold the largest unsigned 64-bit number, a number of 30 digits, an escaped
  // surrogate pair, and a run of 70 letters, longer than the largest step of 64, so a cut falls
  // within it at every step size.
  const std::string texts[] = {
      R"({"a": [1, -2.5e3, 0, 1E+2, true, false, null], "b": {"c": [], "d": {}}, "e": 18446744073709551615})",
      "[\"" + std::string(70, 'a') + "\\\"\\u00e9\\ud83d\\ude00\xC3\xA9" + std::string(70, 'b') +
          "\", \"\\n\"]",
      "  [0.5 ,\n\t-0 , 123456789012345678901234567890 ]  ",
  };
  for (const std::string& text : texts) {
    JsonReader whole(text);
    auto expected = whole.read_value();
    ASSERT_TRUE(expected.has_value()) << text;
    for (std::size_t step : {1, 2, 5, 17, 64}) {
      TricklingSupply supply(text, step);
      JsonReader arriving(supply.buffer());
      arriving.set_supply(&supply, 0);
      auto got = arriving.read_value();
      ASSERT_TRUE(got.has_value()) << text << " in steps of " << step;
      EXPECT_EQ(to_compact(*got), to_compact(*expected)) << step;
      EXPECT_TRUE(arriving.finish().has_value()) << step;
    }
  }
}

TEST(JsonReaderTest, TextHoldingSkipsTheUtf8Check) {
  // With this holding the reader takes the bytes as valid UTF-8; 0xFF, refused elsewhere as an
  // invalid code point, comes through unchanged. Checking the text is then up to the caller.
  JsonReader r("\"a\xFF\"", JsonReader::Holding::text);
  auto v = r.read_value();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_string(), "a\xFF");
}

TEST(JsonReaderTest, NestingLimitIs127Levels) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(read_as_value(ok), "");
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(read_as_value(deep), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReaderTest, ValuesKeepNumberKindsAndLastDuplicate) {
  JsonReader r(R"({"b":1,"a":-2,"c":1.5,"a":18446744073709551616,"d":"\u00e9\/"})");
  auto v = r.read_value();
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  EXPECT_TRUE((*v)["b"].is_u64());
  // The later "a" replaces -2. It is 2^64, one more than the unsigned 64-bit range holds, so it
  // becomes a double.
  EXPECT_TRUE((*v)["a"].is_f64());
  EXPECT_EQ((*v)["a"].as_f64(), 18446744073709551616.0);
  EXPECT_EQ((*v)["d"].as_string(), "\xC3\xA9/");
  // Members come out ordered by name, not in the order read, and the escaped slash and é are
  // written plainly.
  EXPECT_EQ(to_compact(*v), R"({"a":18446744073709551616.0,"b":1,"c":1.5,"d":"é/"})");
  EXPECT_EQ((*v)["a"].describe(), "floating point `18446744073709552000.0`");
}

// A small record standing in for a finding: code, severity, message, optional list.
constexpr std::array<std::string_view, 3> kSeverities = {"info", "warning", "error"};
// The position in this array is the index that member callbacks receive, and also the place of the
// member when a record is written as an array. The switch in read_rec and the tests on values
// depend on this order.
constexpr MemberSpec kMembers[] = {{"code", Presence::required},
                                   {"severity", Presence::required},
                                   {"message", Presence::required},
                                   {"list", Presence::optional}};
constexpr RecordShape kShape{"Finding", kMembers};

struct Rec {
  std::string code, message;
  std::size_t severity = 0;
  std::optional<std::string> list;
};

std::string read_rec(std::string_view input, Rec* out = nullptr, FailureClass* failure = nullptr) {
  JsonReader r(input);
  Rec rec;
  // read_document finds the member's index and then calls this with the reader at the value; each
  // branch has to consume that one value. An error returned here ends the read and becomes the
  // result.
  JsonStatus s = read_document(r, kShape, [&](std::size_t i, JsonReader& rd) -> JsonStatus {
    switch (i) {
      case 0: {
        auto v = rd.read_string();
        if (!v) return std::move(v).error();
        rec.code = *v;
        return {};
      }
      case 1: {
        auto v = rd.read_enum(kSeverities);
        if (!v) return std::move(v).error();
        rec.severity = *v;
        return {};
      }
      case 2: {
        auto v = rd.read_string();
        if (!v) return std::move(v).error();
        rec.message = *v;
        return {};
      }
      default: {
        auto v = rd.read_optional_string();
        if (!v) return std::move(v).error();
        rec.list = *v;
        return {};
      }
    }
  });
  if (!s) {
    if (failure) *failure = s.error().failure_class;
    return s.error().to_string();
  }
  // Filled only after success, so a failed read leaves the caller's record as it was.
  if (out) *out = rec;
  return "";
}

TEST(JsonRecordTest, MemberFailuresAndTheirPlaces) {
  using F = FailureClass;
  // Missing members are reported where the object ends, duplicates before their value is read,
  // even when the colon is lacking. A variant is either a string or an object with that name as
  // its only key and null as its value. In the cut message the column still counts the whole
  // string: 24 bytes up to its opening quote, 300 letters and the closing quote make 325. As an
  // array, a record may leave out the optional last member but not a required one.
  const Case cases[] = {
      {"{}", "missing field `code` at line 1 column 2", F::member},
      {R"({"severity":"info","message":"m"})", "missing field `code` at line 1 column 33",
       F::member},
      {R"({"code":"a","code":"a"})", "duplicate field `code` at line 1 column 18", F::member},
      {R"({"list":null,"list":null})", "duplicate field `list` at line 1 column 19", F::member},
      {"{\"code\":\"a\",\"code\"  }", "duplicate field `code` at line 1 column 21", F::member},
      {R"({"code":"a","severity":"bad","message":"m"})",
       "unknown variant `bad`, expected one of `info`, `warning`, `error` at line 1 column 28",
       F::member},
      {R"({"code":"a","severity":"Info ","message":"m"})",
       "unknown variant `Info `, expected one of `info`, `warning`, `error` at line 1 column 30",
       F::member},
      // Outside text quoted in a message is cut after 256 characters.
      {R"({"code":"a","severity":")" + std::string(300, 'x') + R"(","message":"m"})",
       "unknown variant `" + std::string(256, 'x') +
           "\u2026`, expected one of `info`, `warning`, `error` at line 1 column 325",
       F::member},
      {R"({"code":5})", "invalid type: integer `5`, expected a string at line 1 column 9",
       F::member},
      {R"({"code":{}})", "invalid type: map, expected a string at line 1 column 8", F::member},
      {R"({"code":null})", "invalid type: null, expected a string at line 1 column 12", F::member},
      {"null", "invalid type: null, expected struct Finding at line 1 column 4", F::member},
      {R"(["c","info"])",
       "invalid length 2, expected struct Finding with 4 elements at line 1 column 12", F::member},
      {"[]", "invalid length 0, expected struct Finding with 4 elements at line 1 column 2",
       F::member},
      {R"(["c","info","m",null,1])", "trailing characters at line 1 column 22", F::text},
      {R"(["c","info","m",null,])", "trailing comma at line 1 column 22", F::text},
      {R"(["c","info","m"])", "", F::text},
      {R"({"code":"c","severity":{"info":null},"message":"m","Code":1})", "", F::text},
      {R"({"code":"c","severity":{ "info" : null },"message":"m"})", "", F::text},
      // Well-formed values of the wrong shape for a variant do not fit: member failures.
      {R"({"code":"c","severity":{},"message":"m"})", "expected value at line 1 column 25",
       F::member},
      {R"({"code":"c","severity":{"info":[]},"message":"m"})",
       "invalid type: sequence, expected unit at line 1 column 31", F::member},
      {R"({"code":"c","severity":{"info":null,"error":null}})",
       "expected value at line 1 column 35", F::text},
      {R"({"code":"c","severity":{"nope" 1}})",
       "unknown variant `nope`, expected one of `info`, `warning`, `error` at line 1 column 30",
       F::member},
      {R"({"code":"c","severity":{"info" 1}})", "expected `:` at line 1 column 32", F::text},
      {R"({"code":"c","severity":0})", "expected value at line 1 column 24", F::member},
      {R"({"code":"c","severity":true})", "expected value at line 1 column 24", F::member},
      {R"({"code":"c","severity":[1,2]})", "expected value at line 1 column 24", F::member},
      {R"({"code":"c","severity":tru})", "expected ident at line 1 column 27", F::text},
  };
  for (const auto& c : cases) {
    FailureClass failure = F::text;
    EXPECT_EQ(read_rec(c.input, nullptr, &failure), c.error) << c.input;
    if (!c.error.empty()) {
      EXPECT_EQ(failure, c.failure) << c.input;
    }
  }
}

TEST(JsonRecordTest, UndeclaredValuesAreSkippedWithoutChecks) {
  Rec rec;
  // 200 levels are more than the 127 that reading a value allows, so this passes only if skipping
  // doesn't apply that limit.
  const std::string nested = std::string(200, '[') + std::string(200, ']');
  // The first "x", "y" and "z" would each fail if they were read: too deep, bad UTF-8, a number
  // out of range. The repeated "x" shows that duplicates are looked for among declared members
  // only.
  const std::string input = "{\"x\":" + nested + ",\"y\":\"\xFF\",\"z\":1e400,\"x\":1," +
                            R"("code":"c","severity":"error","message":"m"})";
  EXPECT_EQ(read_rec(input, &rec), "");
  EXPECT_EQ(rec.code, "c");
  EXPECT_EQ(rec.severity, 2u);
  EXPECT_FALSE(rec.list.has_value());
}

TEST(JsonRecordTest, SkipsAMillionLevelsWithoutRecursion) {
  std::string input = "{\"deep\":";
  input.append(1000000, '[');
  input.append(1000000, ']');
  input += R"(,"code":"c","severity":"info","message":"m","list":"l"})";
  Rec rec;
  EXPECT_EQ(read_rec(input, &rec), "");
  // Reading the members after the deep value shows that the skip stopped at the matching bracket.
  EXPECT_EQ(rec.list, "l");
}

TEST(JsonRecordTest, RefusedUnknownFieldsNameTheExpectedKeys) {
  static constexpr MemberSpec two[] = {{"a", Presence::required}, {"b", Presence::optional}};
  // The third field makes unknown members an error; kShape leaves it out, and there they are
  // skipped.
  static constexpr RecordShape shape{"Two", two, true};
  JsonReader r(R"({"c":1})");
  JsonStatus s = read_document(
      r, shape, [](std::size_t, JsonReader& rd) -> JsonStatus { return rd.skip_value(); });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().to_string(), "unknown field `c`, expected `a` or `b` at line 1 column 4");
}

TEST(JsonValueRoadTest, EnumsAndRecordsFromValues) {
  // Values carry no place in a text, so these messages end without line and column.
  auto enum_error = [](Value v) {
    auto r = value_read_enum(std::move(v), kSeverities);
    return r ? std::string("ok:") + std::string(kSeverities[*r]) : r.error().to_string();
  };
  Value single;
  single["warning"] = nullptr;
  EXPECT_EQ(enum_error(single), "ok:warning");
  EXPECT_EQ(enum_error(Value(Value::Object{})),
            "invalid value: map, expected map with a single key");
  Value wrong_payload;
  wrong_payload["info"] = Value(Value::Array{});
  EXPECT_EQ(enum_error(wrong_payload), "invalid type: sequence, expected unit");
  EXPECT_EQ(enum_error(Value(true)), "invalid type: boolean `true`, expected string or map");
  EXPECT_EQ(enum_error(Value("csv")),
            "unknown variant `csv`, expected one of `info`, `warning`, `error`");

  auto read = [](Value v) {
    Rec rec;
    // The same shape and indices as in read_rec, but each member is handed over as a value to be
    // moved from. Just the status is kept, as these cases test the errors.
    JsonStatus s = read_record_value(std::move(v), kShape, [&](std::size_t i, Value&& m) {
      if (i == 1) {
        auto e = value_read_enum(std::move(m), kSeverities);
        return e ? JsonStatus{} : JsonStatus(std::move(e).error());
      }
      if (i == 3) {
        auto o = value_read_optional_string(std::move(m));
        return o ? JsonStatus{} : JsonStatus(std::move(o).error());
      }
      auto t = value_read_string(std::move(m));
      return t ? JsonStatus{} : JsonStatus(std::move(t).error());
    });
    return s ? std::string() : s.error().to_string();
  };
  // Five elements for four members: from text the same surplus is a trailing characters error,
  // while here the length is known and is named.
  Value array(Value::Array{Value("c"), Value("info"), Value("m"), Value(), Value(1)});
  EXPECT_EQ(read(array), "invalid length 5, expected fewer elements in array");
  Value obj;
  // The required "code" is missing too, but the wrong type is met first, as missing members are
  // looked for after the given ones.
  obj["message"] = 1;
  EXPECT_EQ(read(obj), "invalid type: integer `1`, expected a string");
  Value missing;
  missing["severity"] = "info";
  EXPECT_EQ(read(missing), "missing field `code`");
  EXPECT_EQ(read(Value(Value::Array{})),
            "invalid length 0, expected struct Finding with 4 elements");
}

TEST(JsonReaderTest, UnsignedMembers) {
  // The limit is 2^32 - 1 and one more is refused. A fraction or exponent makes a number floating
  // point even when its value is whole, as with 1.0 and 1e3. 1e400 can't be held at all and stays
  // an error of the text, not of the member.
  const Case cases[] = {
      {"4294967295", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10",
       FailureClass::member},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2", FailureClass::member},
      {"1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3",
       FailureClass::member},
      {"1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 3",
       FailureClass::member},
      {"\"1\"", "invalid type: string \"1\", expected u32 at line 1 column 3",
       FailureClass::member},
      {"\"" + std::string(300, '1') + "\"",
       "invalid type: string \"" + std::string(256, '1') +
           "\u2026\", expected u32 at line 1 column 302",
       FailureClass::member},
      {"1e400", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    JsonReader r(c.input);
    auto v = r.read_unsigned("u32", 4294967295u);
    EXPECT_EQ(v ? std::string() : v.error().to_string(), c.error) << c.input;
    if (!v) {
      EXPECT_EQ(v.error().failure_class, c.failure) << c.input;
    }
  }
}

// A caller that words a refusal for its own input tells it by its fault, never by its message.
TEST(JsonReaderTest, ANumberNoDoubleHoldsIsToldByItsFault) {
  // A double ends near 1.8e308, so -2.5e308 is out of range despite its plain look. The malformed
  // numbers 1e and -x are errors of another kind and must not carry this fault.
  const struct {
    std::string_view input;
    bool out_of_range;
  } cases[] = {
      {"1e400", true}, {"[1, -2.5e308]", true}, {"{\"a\":9e99999}", true},
      {"1e", false},   {"-x", false},           {"[1 2]", false},
  };
  for (const auto& c : cases) {
    JsonReader r(c.input);
    auto v = r.read_value();
    ASSERT_FALSE(v) << c.input;
    EXPECT_EQ(v.error().text_fault == TextFault::number_out_of_range, c.out_of_range) << c.input;
  }
  JsonReader r("1e400");
  auto u = r.read_unsigned("u32", 4294967295u);
  ASSERT_FALSE(u);
  EXPECT_TRUE(u.error().text_fault == TextFault::number_out_of_range)
      << "a record reader keeps the fault of the text it read";
}

}  // namespace
}  // namespace tallyport::base::json

namespace tallyport::base::json {
namespace {

// Overwrites what it is given back, so that any later look at those bytes reads nonsense.
class ScribblingReleaser final : public JsonReader::Releaser {
 public:
  explicit ScribblingReleaser(std::string& text) : text_(text) {}
  // Offsets count from the start of the text and may not go back. Only the bytes not yet
  // overwritten are touched: after 4, a call with 9 scribbles over 4 to 8.
  void release_before(std::size_t offset) override {
    EXPECT_GE(offset, released);
    for (std::size_t i = released; i < offset; ++i) text_[i] = '#';
    released = offset;
  }
  std::size_t released = 0;

 private:
  std::string& text_;
};

// Reads a list of lists of strings, with or without giving back what has been read every
// `step` bytes; the strings joined, or the error.
std::string read_nested_lists(std::string text, std::size_t step, std::size_t* released) {
  // text is a copy of its own, as the releaser overwrites it while the reader still works on it.
  JsonReader r(text);
  ScribblingReleaser releaser(text);
  if (step != 0) r.set_releaser(&releaser, step);
  std::string joined;
  JsonStatus read = r.read_list([&](JsonReader& outer) {
    return outer.read_list([&](JsonReader& inner) -> JsonStatus {
      std::string_view s;
      if (auto got = inner.read_string_view(s); !got) return got;
      // Copied at once: the view may point into text that is given back as soon as the reader
      // moves on.
      joined.append(s).append(" ");
      return {};
    });
  });
  if (read) read = r.finish();
  if (released != nullptr) *released = releaser.released;
  return read ? joined : read.error().to_string() + " at " + read.error().path_text();
}

TEST(JsonReaderTest, GivingBackReadTextChangesNeitherValuesNorErrorPlaces) {
  std::string body;
  for (int i = 0; i < 40; ++i) body += "[\"a" + std::to_string(i) + "\",\n \"b\\n\"],\n";
  // The faults come last, after 40 elements with two line feeds each, so their line and column
  // have to be right although the line feeds before them may be overwritten by then.
  const std::string cases[] = {
      "[" + body + "[]]",
      "[" + body + "[\"c\", 1]]",
      "[" + body + "[\"\\ud800x\"]]",
      "[" + body + "[\"c\"]\n\n  x]",
      "[" + body + "[\"c\"]] x",
      "[" + body + "[\"c\"",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(text.size() - 20));
    std::size_t released = 0;
    const std::string plain = read_nested_lists(text, 0, nullptr);
    EXPECT_EQ(read_nested_lists(text, 1, &released), plain);
    // Guards against a pass without any effect: more than half of the text must really have been
    // given back.
    EXPECT_GT(released, body.size() / 2);
    EXPECT_EQ(read_nested_lists(text, 64, &released), plain);
  }
}

// Reads each element, a list of strings, into a text of its own, in batches on up to three
// helpers.
class JoiningElements final : public JsonReader::ElementReader {
 public:
  JoiningElements(std::vector<std::string>& out, Executor& executor)
      : out_(out), executor_(executor) {}
  Executor& executor() override { return executor_; }
  std::size_t threads() const override { return 3; }
  JsonReader::Context* context(std::size_t) override { return nullptr; }
  // The pointer handed out must stay valid while later batches are added. Adding at the end of a
  // deque leaves its elements in place; a vector could move them.
  void* begin_batch(std::size_t count) override {
    batches_.emplace_back().reserve(count);
    return &batches_.back();
  }
  // batch is what begin_batch returned, cast back to its type. The element is added before it is
  // read, so a failed one leaves a partial entry behind.
  JsonStatus read(void* batch, JsonReader& part) override {
    return read_strings(part, static_cast<std::vector<std::string>*>(batch)->emplace_back());
  }
  // Joins the batches in the order they were begun and drops whatever lies beyond the first
  // complete elements. With batches of 3 and 3 and complete at 4, it takes 3 and then 1. Counting
  // by the size of out_ relies on that vector being empty beforehand.
  void finish(std::size_t complete) override {
    for (auto& batch : batches_) {
      for (auto& element : batch) {
        if (out_.size() < complete) out_.push_back(std::move(element));
      }
    }
    batches_given = batches_.size();
  }
  static JsonStatus read_strings(JsonReader& r, std::string& out) {
    return r.read_list([&](JsonReader& inner) -> JsonStatus {
      std::string_view s;
      if (auto got = inner.read_string_view(s); !got) return got;
      out.append(s).append(" ");
      return {};
    });
  }
  std::size_t batches_given = 0;

 private:
  std::vector<std::string>& out_;
  Executor& executor_;
  std::deque<std::vector<std::string>> batches_;
};

// A list of lists of strings read one element after another, or on several threads; the text
// given back (and scribbled over) every 4 KiB or, with `trickle`, arriving 4 KiB at a time. The
// strings joined, or the error with its place.
std::string read_list_of_lists(std::string text, Executor* parallel, bool trickle,
                               std::size_t* batches = nullptr) {
  std::optional<TricklingSupply> supply;
  if (trickle) supply.emplace(text, 4096);
  JsonReader r(supply ? supply->buffer() : std::string_view(text));
  ScribblingReleaser releaser(text);
  if (supply) {
    r.set_supply(&*supply, 0);
  } else {
    // Either the supply or the releaser is set, never both; the supply still copies from text,
    // which the releaser would overwrite.
    r.set_releaser(&releaser, 4096);
  }
  std::vector<std::string> elements;
  // Appends to the same vector as JoiningElements::finish, so elements read one by one and those
  // from batches end up in one list.
  auto read_element = [&](JsonReader& rd) {
    return JoiningElements::read_strings(rd, elements.emplace_back());
  };
  Executor none(0);
  JoiningElements joining(elements, parallel != nullptr ? *parallel : none);
  JsonStatus read =
      parallel ? r.read_list_in_parallel(joining, read_element) : r.read_list(read_element);
  if (read) read = r.finish();
  if (batches != nullptr) *batches = joining.batches_given;
  std::string joined;
  for (const auto& e : elements) joined += e + "|";
  return read ? joined : read.error().to_string() + " at " + read.error().path_text();
}

// Each text read on several threads (with helpers on free workers, and with none to be had:
// the document's thread then reads every batch), whole and arriving in pieces, reads as one
// element after another; those longer than `body_bytes` in two batches or more.
template <std::size_t N>
void expect_read_as_one_by_one(const std::string (&cases)[N], std::size_t body_bytes) {
  // busy has two workers, kept occupied by held until the end of this function, so no helper gets
  // to run there. held is declared last and is thus destroyed first, before the executor it refers
  // to.
  Executor free(3), busy(2);
  const tallyport::testing::BusyWorkers held(busy);
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size() > 60 ? text.substr(text.size() - 30) : text);
    const std::string one_by_one = read_list_of_lists(text, nullptr, false);
    for (Executor* executor : {&free, &busy}) {
      std::size_t batches = 0;
      EXPECT_EQ(read_list_of_lists(text, executor, false, &batches), one_by_one);
      // Without this a reader that quietly fell back to one thread would pass too. The trickled
      // run has no such check.
      if (text.size() > body_bytes) {
        EXPECT_GE(batches, 2u);
      }
      EXPECT_EQ(read_list_of_lists(text, executor, true), one_by_one);
    }
  }
}

TEST(JsonReaderTest, AListReadOnSeveralThreadsReadsAsOneElementAfterAnother) {
  // About 1.3 MB: five batches and more.
  std::string middle, rest;
  // Two halves, so that a fault can be put between them, with whole elements before and after it.
  for (int i = 0; i < 30000; ++i) {
    (i < 15000 ? middle : rest) += "[\"a" + std::to_string(i) + "\",\n \"b\\n\"],\n";
  }
  const std::string body = middle + rest;
  const std::string cases[] = {
      "[" + body + "[]]",
      "[[\"x\"]]",
      "[]",
      "[" + middle + "[\"c\", 1],\n" + rest + "[]]",       // an element fails in the middle
      "[" + middle + "[\"\\ud800x\"],\n" + rest + "[]]",   // a bad escape there
      "[" + middle + "[\"c\"] [\"d\"],\n" + rest + "[]]",  // a missing separator
      "[" + middle + "[[\"c\"]],\n" + rest + "[]]",        // a list where a string belongs
      "[" + middle + "\"c\",\n" + rest + "[]]",            // not a list of strings
      "[" + body + "[\"c\"],]",                            // a trailing comma
      "[" + body + "[\"c\"]] x",
      "[" + body + "[\"c\"",
      "[" + body,
  };
  // Each text built from both halves is longer than body by at least the opening bracket and so
  // must take two batches; the short ones needn't.
  expect_read_as_one_by_one(cases, body.size());
}

TEST(JsonReaderTest, APrettyListReadOnSeveralThreadsReadsAsOneElementAfterAnother) {
  // The pretty form's separator (a comma, a line feed and the first element's indent) marks
  // where batches end; wherever it misleads, the result is still that of one reader.
  std::string middle, rest, unindented;
  for (int i = 0; i < 30000; ++i) {
    const std::string element = "[\"a" + std::to_string(i) + "\", \"b\\n\"],\n";
    (i < 15000 ? middle : rest) += "  " + element;
    if (i >= 15000) unindented += element;
  }
  const std::string body = middle + rest;
  const std::string cases[] = {
      "[\n" + body + "  []\n]",
      "[\n  [\"x\"]\n]",
      "[\n]",
      "[\n" + middle + "  [\"c\", 1],\n" + rest + "  []\n]",  // an element fails in the middle
      // The separator inside an element, where a list stands in place of a string.
      "[\n" + middle + "  [\"c\",\n  [\"d\"]],\n" + rest + "  []\n]",
      // White space before a comma: the batch does not end where the separator was found.
      "[\n" + middle + "  [\"c\"] ,\n" + rest + "  []\n]",
      // Elements with another indent: no separator is found among them.
      "[\n" + middle + unindented + "  []\n]",
      "[\n" + middle + unindented + "[\"c\", 1]\n]",
      // The separator after the list's end.
      "[\n" + middle + "  [\"c\"]\n],\n" + rest + "  []\n]",
      "[\n" + body + "  [\"c\"],\n]",
      "[\n" + body + "  [\"c\"",
      "[\n" + body,
  };
  // The texts with unindented elements are nearly 30000 bytes shorter than body, two for each of
  // 15000 elements, so no batch count is asked of them.
  expect_read_as_one_by_one(cases, body.size());
}

}  // namespace
}  // namespace tallyport::base::json
