#include "base/json/writer.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/json/value.h"
#include "support/test_support.h"

namespace tallyport::base::json {
namespace {

TEST(JsonWriterTest, EscapesOnlyQuoteBackslashAndControls) {
  EXPECT_EQ(quote("\x01\x1f\x7f/\xC3\xA9\t\"\\\n\r\b\f"),
            "\"\\u0001\\u001f\x7f/\xC3\xA9\\t\\\"\\\\\\n\\r\\b\\f\"");
}

// Long strings are scanned in blocks: each escaped byte at every place within and across
// them, with bytes that stay as they are (0x7F, 0x20, "/", é) around it.
TEST(JsonWriterTest, LongStringsEscapeAtEveryPlace) {
  const std::pair<std::string, std::string> escapes[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\x01", "\\u0001"}, {"\x1F", "\\u001f"}, {"\n", "\\n"}};
  const std::string keep = "\x7F /\xC3\xA9";
  for (std::size_t p = 0; p < 40; ++p) {
    for (const auto& [raw, written] : escapes) {
      const std::string before = keep + std::string(p, 'a');
      const std::string after = std::string(40 - p, 'b') + keep;
      EXPECT_EQ(quote(before + raw + after + raw), "\"" + before + written + after + written + "\"")
          << p << " " << written;
    }
  }
}

void write_sample(JsonWriter& w) {
  w.begin_object();
  w.key("a");
  w.u64(1);
  w.key("list");
  w.begin_array();
  w.begin_object();
  w.key("x");
  w.null();
  w.end_object();
  w.string("s");
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("obj");
  w.begin_object();
  w.end_object();
  w.key("n");
  w.i64(-5);
  w.end_object();
}

TEST(JsonWriterTest, CompactAndPrettyLayouts) {
  std::string compact, pretty;
  JsonWriter c(compact, JsonWriter::Style::compact);
  write_sample(c);
  JsonWriter p(pretty, JsonWriter::Style::pretty);
  write_sample(p);
  EXPECT_EQ(compact, R"({"a":1,"list":[{"x":null},"s"],"empty":[],"obj":{},"n":-5})");
  EXPECT_EQ(pretty,
            "{\n"
            "  \"a\": 1,\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"x\": null\n"
            "    },\n"
            "    \"s\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"obj\": {},\n"
            "  \"n\": -5\n"
            "}");
}

TEST(JsonWriterTest, StreamedDigestEqualsDigestOfCompactBytes) {
  std::string compact;
  JsonWriter c(compact, JsonWriter::Style::compact);
  write_sample(c);
  Sha256Sink sink;
  JsonWriter s(sink, JsonWriter::Style::compact);
  write_sample(s);
  ASSERT_OK(s.flush());
  EXPECT_EQ(sink.finish_hex(), sha256_hex(compact));
  // Literal bytes digested with sha256sum outside the project.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(JsonWriterTest, DoublesAreShortestWithPointWhenIntegral) {
  EXPECT_EQ(format_double(1.0), "1.0");
  EXPECT_EQ(format_double(0.1), "0.1");
  EXPECT_EQ(format_double(-2.5), "-2.5");
  EXPECT_EQ(format_double(1e300), "1e+300");
  EXPECT_EQ(describe_double(1e-7), "0.0000001");
  EXPECT_EQ(describe_double(1000.0), "1000.0");
}

TEST(JsonWriterTest, ValuesWriteObjectsInByteOrderOfKeys) {
  Value v;
  v["b"] = 1;
  v["a"] = Value(Value::Array{Value(true), Value()});
  v["\xC3\xA9"] = "x";
  v["A"] = 0.5;
  EXPECT_EQ(to_compact(v), "{\"A\":0.5,\"a\":[true,null],\"b\":1,\"\xC3\xA9\":\"x\"}");
}

}  // namespace
}  // namespace tallyport::base::json
