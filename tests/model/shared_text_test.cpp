#include "model/shared_text.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace tallyport::model
