#include "model/shared_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/json/writer.h"

namespace tallyport::model {
namespace {

TEST(SharedTextTableTest, EqualTextsShareOneBuffer) {
  SharedTextTable table;
  const std::string text = "evil.example.com";
  const SharedText first = table.share(text);
  const SharedText again = table.share(std::string(text));
  EXPECT_EQ(first.view(), text);
  EXPECT_EQ(first.data(), again.data());
  EXPECT_NE(table.share("other.example.com").data(), first.data());
  EXPECT_TRUE(table.share("").empty());
}

TEST(SharedTextTableTest, NewTextIsKeptAsItsHolder) {
  SharedTextTable table;
  const SharedText line("9dc1f5600160624bbf6ef9afec01e13e98835e7e");
  // A text the table lacks takes the holder's buffer, and later askers get that one.
  const SharedText kept = table.share(line.view(), SharedTextTable::hash_of(line.view()), line);
  EXPECT_EQ(kept.data(), line.data());
  EXPECT_EQ(table.share(std::string(line.view())).data(), line.data());
  // A text the table holds already keeps its own buffer, whoever else holds the bytes.
  const SharedText copy(line.view());
  const SharedText found = table.share(copy.view(), SharedTextTable::hash_of(copy.view()), copy);
  EXPECT_EQ(found.data(), line.data());
}

// Whether a text needs no JSON escape is found once and holds for every copy, made before or
// after the look; a text written as a member with what was found keeps the bytes of a key and a
// string written apart.
TEST(SharedTextTest, JsonPlainHoldsForEveryCopyAndWritesTheSameBytes) {
  const struct {
    std::string text;
    bool plain;
  } cases[] = {
      {"", true},
      {"bb519c7f-2ee7-406d-9d80-dcb45923fa3e", true},
      {"caf\xC3\xA9 \x7F /", true},
      {"a \"quoted\" name", false},
      {"C:\\reports", false},
      {"tab\there", false},
      {std::string(40, 'x') + "\x1F", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SharedText text(c.text);
    const SharedText before = text;
    EXPECT_EQ(text.json_plain(), c.plain);
    const SharedText after = text;
    EXPECT_EQ(before.json_plain(), c.plain);
    EXPECT_EQ(after.json_plain(), c.plain);
    EXPECT_EQ(after.view(), c.text);

    std::string hinted, apart;
    base::json::JsonWriter a(hinted, base::json::JsonWriter::Style::pretty);
    base::json::JsonWriter b(apart, base::json::JsonWriter::Style::pretty);
    a.begin_object();
    b.begin_object();
    a.member_string("source_name", text, text.json_plain());
    b.key("source_name");
    b.string(text);
    a.end_object();
    b.end_object();
    EXPECT_EQ(hinted, apart);
  }
}

// Copies made, asked and dropped on several threads at once leave the count right: the last
// copy frees the text (which the sanitizers check), and what was found is the same for all.
TEST(SharedTextTest, CopiesOnThreadsKeepTheirCountBesideWhatWasFound) {
  SharedText plain("198.51.100.7"), escaped("line\nbreak");
  std::vector<std::thread> threads;
  std::vector<int> found(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        const SharedText a = plain;
        const SharedText b = escaped;
        found[static_cast<std::size_t>(t)] += (a.json_plain() ? 1 : 0) + (b.json_plain() ? 2 : 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const int f : found) EXPECT_EQ(f, 1000);
  EXPECT_EQ(plain.view(), "198.51.100.7");
  EXPECT_EQ(escaped.view(), "line\nbreak");
}

}  // namespace
}  // namespace tallyport::model
