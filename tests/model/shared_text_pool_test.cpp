#include "model/shared_text_pool.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tallyport::model {
namespace {

class SkippedRecent {
 public:
  explicit SkippedRecent(bool skip) { shared_text_pools_skip_recent_for_testing(skip); }
  ~SkippedRecent() { shared_text_pools_skip_recent_for_testing(false); }
};

// Which of the texts given share one buffer: for each, the index of the first that it shares
// with.
std::vector<std::size_t> sharing(const std::vector<SharedText>& texts) {
  std::map<const char*, std::size_t> first;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out.push_back(texts[i].empty() ? i : first.emplace(texts[i].data(), i).first->second);
  }
  return out;
}

// Texts found among the recent ones, texts that the clock's hand passed and the table finds
// again, texts too long to be looked for, and the empty text: each is given back as it was read
// and shares a buffer exactly where the table alone shares one.
TEST(SharedTextPoolTest, RecentTextsShareAsTheTableAloneShares) {
  const std::string long_text(5000, 'x');
  std::vector<std::string> read;
  for (int round = 0; round < 3; ++round) {
    // Three texts that every observation repeats, then ones of its own, more than the pool
    // keeps in view.
    for (int k = 0; k < 12; ++k) {
      read.insert(read.end(), {"source-1", "a.txt", std::string(64, 'f')});
      read.push_back("line " + std::to_string(k % 5));
      read.push_back("192.0.2." + std::to_string((k * 7 + round) % 11));
      read.push_back(k % 4 == 0 ? "" : "context " + std::to_string(k));
    }
    read.push_back(long_text);
  }
  std::vector<std::size_t> expected;
  for (bool skip : {true, false}) {
    SkippedRecent skipped(skip);
    SharedTextPool pool;
    std::vector<SharedText> texts;
    for (const std::string& text : read) texts.push_back(pool.share(text));
    for (std::size_t i = 0; i < read.size(); ++i) ASSERT_EQ(texts[i].view(), read[i]) << i;
    if (skip) {
      expected = sharing(texts);
    } else {
      EXPECT_EQ(sharing(texts), expected);
    }
  }
  // Those repeated share one buffer; the long ones were each copied.
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i] == "source-1") {
      EXPECT_EQ(expected[i], 0u) << i;
    } else if (read[i] == long_text) {
      EXPECT_EQ(expected[i], i);
    }
  }
}

// Where pools share one table, a text with many copies gets a buffer of the reading pool's own,
// so that the threads do not all change one count; a pool new to the text gets the table's.
// Without the recent texts, every pool gets the table's.
TEST(SharedTextPoolTest, AWidelySharedTextGetsAPoolsOwnBuffer) {
  for (bool skip : {true, false}) {
    SkippedRecent skipped(skip);
    ConcurrentSharedTextTable table;
    const SharedText first = table.share("source-1");
    SharedTextPool reading(nullptr, &table, nullptr);
    std::vector<SharedText> held;
    for (int i = 0; i < 3000; ++i) {
      held.push_back(reading.share("source-1"));
      held.push_back(reading.share("line " + std::to_string(i % 3)));
    }
    for (std::size_t i = 0; i < held.size(); i += 2) ASSERT_EQ(held[i].view(), "source-1");
    EXPECT_EQ(held.front().data(), first.data()) << skip;
    EXPECT_EQ(held[held.size() - 2].data() == first.data(), skip) << skip;
    SharedTextPool other(nullptr, &table, nullptr);
    EXPECT_EQ(other.share("source-1").data(), first.data()) << skip;
  }
}

}  // namespace
}  // namespace tallyport::model
