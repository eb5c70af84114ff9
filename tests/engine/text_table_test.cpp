#include "engine/text_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tallyport::engine {
namespace {

std::string repeat(std::string_view line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

TEST(TextTableTest, SameSeparatorCountOnEveryLineMakesATable) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    char separator;
  };
  const Case cases[] = {
      {"hxxp://a.example/x/,2016-02-02 05:23:13,abc\nhxxp://b.example/,2016-02-03,def\n", ','},
      // Empty lines do not count, with or without a carriage return; one that holds a space does.
      {"a,b\n\n\r\nc,d\r\n", ','},
      {"a,b\n \nc,d\n", 0},
      // At least two lines, each with at least one separator.
      {"a,b\n", 0},
      {"a b\nc d\n", 0},
      {"", 0},
      {"a,b\nc,d,e\n", 0},
      // Separators inside double quotes are a cell's text.
      {"\"x,y\",b\nc,d\n", ','},
      {"\"x,y,z\nc,d\n", 0},
      {"a;b\nc;d\n", ';'},
      {"a,b;c\nd,e\n", ','},
      {"a;b,c\nd;e,f,g\n", ';'},
      // Only the first 100 lines decide.
      {repeat("a,b\n", 100) + "a,b,c\n", ','},
      {repeat("a,b\n", 99) + "a,b,c\n", 0},
      {"a,b\nc,d", ','},
  };
  for (const Case& c : cases) {
    const TextShape shape = read_text_shape(c.text);
    EXPECT_EQ(shape.cell_separator, c.separator) << c.text;
    EXPECT_FALSE(shape.has_nul) << c.text;
  }
}

TEST(TextTableTest, FindsANulByteWhereverTheLinesStopBeingRead) {
  using namespace std::string_literals;
  for (const std::string& text :
       {"a,b\nc\0,d\n"s, "plain\n\0"s, repeat("a,b\n", 150) + "\0"s, "\0"s}) {
    EXPECT_TRUE(read_text_shape(text).has_nul) << text.size();
  }
  // An empty source's content may have no buffer at all.
  const TextShape none = read_text_shape(std::string_view());
  EXPECT_FALSE(none.has_nul);
  EXPECT_EQ(none.cell_separator, 0);
}

// A 20 MiB line is the whole sample: read once, in linear time.
TEST(TextTableSlowTest, TwentyMebibyteLineIsReadOnce) {
  std::string line;
  while (line.size() < 20u * 1024 * 1024) line += "https://a.example/x?v=1,\"2,3\";";
  const auto start = std::chrono::steady_clock::now();
  const TextShape shape = read_text_shape(line + "\n" + line);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(secs, 2.0);
  EXPECT_EQ(shape.cell_separator, ',');
  EXPECT_EQ(read_text_shape(line).cell_separator, 0);
}

}  // namespace
}  // namespace tallyport::engine
