#include "base/json/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "base/executor.h"
#include "base/json/value.h"
#include "support/test_executor.h"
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
  // Short texts, scanned a few bytes at a time: each escape at every place of every length,
  // followed by each byte just above a stop byte, which must stay as it is.
  for (std::size_t length = 2; length < 20; ++length) {
    for (std::size_t p = 0; p + 1 < length; ++p) {
      for (const auto& [raw, written] : escapes) {
        for (const char* next : {" ", "!", "#", "]", "\x7F"}) {
          const std::string before(p, 'a'), after(length - p - 2, '\xA9');
          EXPECT_EQ(quote(before + raw + next + after),
                    "\"" + before + written + next + after + "\"")
              << length << " " << p << " " << written << " " << next;
        }
      }
    }
  }
  EXPECT_EQ(quote(std::string("1e\xE3\x02\x00\x00\x00 1 :", 11)),
            "\"1e\xE3\\u0002\\u0000\\u0000\\u0000 1 :\"");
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

// Pretty text indents two spaces a level at any depth, deeper than the writer's ready-made
// indentation too.
TEST(JsonWriterTest, PrettyIndentsEveryLevel) {
  constexpr std::size_t kDepth = 80;
  std::string pretty;
  JsonWriter w(pretty, JsonWriter::Style::pretty);
  for (std::size_t d = 0; d < kDepth; ++d) {
    w.begin_object();
    w.key("k");
  }
  w.u64(1);
  for (std::size_t d = 0; d < kDepth; ++d) w.end_object();
  std::string expected;
  for (std::size_t d = 0; d < kDepth; ++d) {
    expected += "{\n" + std::string(2 * (d + 1), ' ') + "\"k\": ";
  }
  expected += "1";
  for (std::size_t d = kDepth; d-- > 0;) expected += "\n" + std::string(2 * d, ' ') + "}";
  EXPECT_EQ(pretty, expected);
}

// Keys are escaped like strings whatever their length; a short plain key takes a shorter way
// out than the others, with the same bytes.
TEST(JsonWriterTest, KeysOfEveryKindKeepTheirSeparatorsAndEscapes) {
  const std::string long_key(65, 'k');
  const std::pair<std::string, std::string> keys[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {std::string(64, 'p'), "\"" + std::string(64, 'p') + "\""},
      {long_key, "\"" + long_key + "\""},
      {"a\"b", "\"a\\\"b\""},
      {"tab\there", "\"tab\\there\""},
      {"\xC3\xA9\x01", "\"\xC3\xA9\\u0001\""},
  };
  for (const auto& [key, quoted] : keys) {
    std::string compact, pretty;
    for (auto [out, style] : {std::pair{&compact, JsonWriter::Style::compact},
                              std::pair{&pretty, JsonWriter::Style::pretty}}) {
      JsonWriter w(*out, style);
      w.begin_object();
      w.key(key);
      w.u64(1);
      w.key("b");
      w.begin_object();
      w.key(key);
      w.null();
      w.end_object();
      w.end_object();
    }
    EXPECT_EQ(compact, "{" + quoted + ":1,\"b\":{" + quoted + ":null}}") << key;
    EXPECT_EQ(pretty, "{\n  " + quoted + ": 1,\n  \"b\": {\n    " + quoted + ": null\n  }\n}")
        << key;
  }
}

// A member written at once is the key and the string written one after the other, whatever
// their lengths, escapes and depth, as the first member or a later one.
TEST(JsonWriterTest, MemberStringsWriteAsAKeyAndAString) {
  const std::pair<std::string, std::string> members[] = {
      {"", ""},
      {"raw", "10.0.0.1"},
      {std::string(64, 'k'), std::string(512, 't')},
      {std::string(65, 'k'), "t"},
      {"k", std::string(513, 't')},
      {"k", "a\"b\\c"},
      {"tab\there", "t"},
      {"k", std::string(511, 't') + "\n"},
  };
  for (const auto& [key, text] : members) {
    for (const auto style : {JsonWriter::Style::compact, JsonWriter::Style::pretty}) {
      for (const int depth : {1, 63, 64}) {
        std::string at_once, apart;
        for (std::string* out : {&at_once, &apart}) {
          JsonWriter w(*out, style);
          for (int d = 0; d < depth; ++d) w.begin_array();
          w.begin_object();
          for (int i = 0; i < 2; ++i) {
            if (out == &at_once) {
              // The second time as a text the caller knows to need no escape, where it does.
              w.member_string(key, text, i == 1 && needs_no_escape(text));
            } else {
              w.key(key);
              w.string(text);
            }
          }
          w.end_object();
          for (int d = 0; d < depth; ++d) w.end_array();
        }
        EXPECT_EQ(at_once, apart) << key.size() << " " << text.size() << " " << depth;
      }
    }
  }
}

// An object of texts written at once is begin_object, each key with its string and end_object,
// whether it goes out in one piece (plain short texts) or not (a text to escape, a long text,
// keys that need escaping, indentation deeper than the ready-made one), at any place: alone,
// first or later in an array, after a key, alternating with other keys and depths.
TEST(JsonWriterTest, TextObjectsWriteAsTheirMembersOneByOne) {
  const TextKeys three({"source_id", "", "context"});
  const TextKeys escaped({"a\"b", "c"});
  const TextKeys long_key(
      {std::string_view("kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk")});
  const std::string big(40000, 'x');
  struct TextCase {
    const TextKeys* keys;
    std::vector<std::string> texts;
  };
  const TextCase cases[] = {
      {&three, {"a", "", "line 1, character 2"}},
      {&three, {"", "", ""}},
      {&three, {"tab\there", "q\"", "\\"}},
      {&three, {big, big, "x"}},
      {&escaped, {"1", "2"}},
      {&long_key, {"v"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> texts(c.texts.begin(), c.texts.end());
    bool plain[3] = {};
    for (std::size_t i = 0; i < texts.size(); ++i) plain[i] = needs_no_escape(texts[i]);
    for (const auto style : {JsonWriter::Style::compact, JsonWriter::Style::pretty}) {
      for (const int depth : {0, 1, 62, 63, 70}) {
        std::string at_once, apart;
        for (std::string* out : {&at_once, &apart}) {
          auto object = [&](JsonWriter& w) {
            if (out == &at_once) {
              w.text_object(*c.keys, texts, std::span<const bool>(plain, texts.size()));
              return;
            }
            w.begin_object();
            for (std::size_t i = 0; i < texts.size(); ++i) {
              w.key(c.keys->keys()[i]);
              w.string(texts[i]);
            }
            w.end_object();
          };
          JsonWriter w(*out, style);
          for (int d = 0; d < depth; ++d) w.begin_array();
          if (depth == 0) {
            object(w);
          } else {
            object(w);
            object(w);
            w.begin_object();
            w.key("k");
            object(w);
            w.key("other");
            w.begin_array();
            object(w);
            w.end_array();
            w.end_object();
            object(w);
          }
          for (int d = 0; d < depth; ++d) w.end_array();
        }
        EXPECT_EQ(at_once, apart) << c.texts[0].substr(0, 10) << " depth " << depth;
      }
    }
  }
}

// Streamed to a sink, objects written at once go out with the same bytes, in blocks.
TEST(JsonWriterTest, TextObjectsStreamWithTheirBytes) {
  class Collect final : public Sink {
   public:
    Status write(std::string_view bytes) override {
      text += bytes;
      ++writes;
      return {};
    }
    std::string text;
    int writes = 0;
  };
  const TextKeys keys({"raw", "context"});
  const std::string context(300, 'c');
  const std::string_view texts[] = {"10.0.0.1", context};
  const bool plain[] = {true, true};
  Collect sink;
  std::string expected;
  {
    JsonWriter w(sink, JsonWriter::Style::pretty);
    JsonWriter e(expected, JsonWriter::Style::pretty);
    w.begin_array();
    e.begin_array();
    for (int i = 0; i < 1000; ++i) {
      w.text_object(keys, texts, plain);
      e.begin_object();
      e.member_string("raw", texts[0]);
      e.member_string("context", texts[1]);
      e.end_object();
    }
    w.end_array();
    e.end_array();
    ASSERT_OK(w.flush());
  }
  EXPECT_EQ(sink.text, expected);
  EXPECT_GT(sink.writes, 1);
}

// An array of quoted texts is each text quoted between brackets and commas, in one piece or not.
TEST(JsonWriterTest, QuotedArraysQuoteEachText) {
  const std::vector<std::vector<std::string>> arrays = {
      {},
      {""},
      {"a", "", "line 1, character 2"},
      {"a", "b\"c", "d"},
      {std::string(1000, 'x'), std::string(1000, 'y')},
      {std::string(1000, 'x'), std::string(1100, 'y')},
      {"\x01", std::string(3000, 'z')},
  };
  for (const auto& texts : arrays) {
    std::string apart = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i) apart += ',';
      append_quoted(apart, texts[i]);
    }
    apart += ']';
    std::string at_once = "before";
    if (texts.empty()) {
      append_quoted_array(at_once, {});
    } else if (texts.size() == 1) {
      append_quoted_array(at_once, {texts[0]});
    } else if (texts.size() == 2) {
      append_quoted_array(at_once, {texts[0], texts[1]});
    } else {
      append_quoted_array(at_once, {texts[0], texts[1], texts[2]});
    }
    EXPECT_EQ(at_once, "before" + apart) << texts.size();
  }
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

// Keeps what it is sent, so the streamed text can be compared whole.
class TextSink final : public Sink {
 public:
  Status write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

// The same for a sink that takes several pieces at once, as a file does; slow to take them, so
// the blocks written meanwhile go out together.
class PiecesSink final : public Sink {
 public:
  Status write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  Status write_pieces(std::span<const std::string_view> pieces) override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (const std::string_view piece : pieces) text += piece;
    return {};
  }
  std::string text;
};

// A string far longer than the writer's buffer, streamed to a sink, keeps the bytes of writing
// it whole, with escapes and a two-byte character at every place around the points where it
// goes out, and is never sent in one piece.
TEST(JsonWriterTest, LongStringsStreamInPiecesWithTheirBytes) {
  class LargestWriteSink final : public Sink {
   public:
    Status write(std::string_view bytes) override {
      text += bytes;
      largest = std::max(largest, bytes.size());
      return {};
    }
    std::string text;
    std::size_t largest = 0;
  };
  const std::string keep = "\x7F /\xC3\xA9";
  std::string value;
  for (std::size_t i = 0; value.size() < (std::size_t{5} << 16); ++i) {
    value += keep;
    value += std::string(i % 7, 'a');
    value += i % 3 == 0 ? "\"" : i % 3 == 1 ? "\x01" : "\n";
  }
  LargestWriteSink sink;
  JsonWriter w(sink, JsonWriter::Style::compact);
  w.string(value);
  ASSERT_OK(w.flush());
  EXPECT_EQ(sink.text, quote(value));
  EXPECT_LT(sink.largest, value.size() / 2);
}

// A document of several long arrays whose elements differ in size (some hold long arrays of
// their own), between short arrays and members.
void write_arrays(JsonWriter& w, std::size_t rows) {
  auto row = [](JsonWriter& to, std::size_t i) {
    to.begin_object();
    to.key("i");
    to.u64(i);
    to.key("text");
    to.string(std::string(i % 97, 'x') + "\"\n");
    to.key("items");
    to.begin_array();
    to.elements(i % 50 == 0 ? 300 : i % 3, [](JsonWriter& inner, std::size_t k) { inner.u64(k); });
    to.end_array();
    to.end_object();
  };
  w.begin_object();
  w.key("rows");
  w.begin_array();
  w.elements(rows, row);
  w.end_array();
  w.key("short");
  w.begin_array();
  w.elements(3, [](JsonWriter& to, std::size_t i) { to.u64(i); });
  w.end_array();
  w.key("more");
  w.begin_array();
  w.string("first");
  w.elements(rows / 2 + 256, row);
  w.end_array();
  w.end_object();
}

// On executors of one and of several workers, and on one whose workers are all busy (the writer
// then writes every block itself).
TEST(JsonWriterTest, LongArraysWrittenInParallelKeepTheBytesOfOneByOne) {
  Executor one(1), several(3), busy(2);
  const tallyport::testing::BusyWorkers held(busy);
  for (Executor* executor : {&one, &several, &busy}) {
    for (const auto style : {JsonWriter::Style::compact, JsonWriter::Style::pretty}) {
      for (const std::size_t rows : {0, 255, 256, 5000}) {
        std::string expected;
        JsonWriter serial(expected, style);
        write_arrays(serial, rows);

        TextSink sink;
        PiecesSink pieces;
        for (const auto& [to, text] :
             {std::pair<Sink*, const std::string*>{&sink, &sink.text}, {&pieces, &pieces.text}}) {
          JsonWriter streamed(*to, style);
          streamed.write_long_arrays_in_parallel(*executor);
          write_arrays(streamed, rows);
          ASSERT_OK(streamed.flush());
          EXPECT_EQ(*text, expected) << rows << " rows, " << executor->workers() << " workers";
        }

        std::string kept;
        JsonWriter in_memory(kept, style);
        in_memory.write_long_arrays_in_parallel(*executor);
        write_arrays(in_memory, rows);
        EXPECT_EQ(kept, expected) << rows;
      }
    }
  }
}

// Elements far larger than the first ones measured: blocks stop at their size limit and the
// writer writes what they left, in order.
TEST(JsonWriterTest, ElementsThatGrowAfterTheFirstKeepTheirOrder) {
  auto grow = [](JsonWriter& to, std::size_t i) {
    to.begin_object();
    to.key("text");
    to.string(i < 16 ? std::string(1, 'a')
                     : std::string(20'000 + i, static_cast<char>('a' + i % 26)));
    to.key("items");
    to.begin_array();
    to.u64(i);
    to.end_array();
    to.end_object();
  };
  std::string expected;
  JsonWriter serial(expected, JsonWriter::Style::pretty);
  serial.begin_array();
  serial.elements(300, grow);
  serial.end_array();
  Executor executor(3);
  TextSink sink;
  JsonWriter streamed(sink, JsonWriter::Style::pretty);
  streamed.write_long_arrays_in_parallel(executor);
  streamed.begin_array();
  streamed.elements(300, grow);
  streamed.end_array();
  ASSERT_OK(streamed.flush());
  EXPECT_TRUE(sink.text == expected);
}

TEST(JsonWriterTest, ElementFailureOnAThreadReachesTheWriter) {
  for (const std::size_t failing : {3, 20, 4000}) {
    Executor executor(3);
    TextSink sink;
    JsonWriter w(sink, JsonWriter::Style::compact);
    w.write_long_arrays_in_parallel(executor);
    w.begin_array();
    EXPECT_THROW(w.elements(5000,
                            [&](JsonWriter& to, std::size_t i) {
                              if (i == failing) throw std::runtime_error("element");
                              to.string(std::string(100, 'y'));
                            }),
                 std::runtime_error)
        << failing;
  }
}

}  // namespace
}  // namespace tallyport::base::json
