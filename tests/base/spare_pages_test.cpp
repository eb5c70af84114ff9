#include "base/internal/spare_pages.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <string>

#include "base/fs.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::base::internal {
namespace {

// Eight pages of anonymous memory, the first four filled with 'a' to 'd', a letter a page.
class Pages {
 public:
  Pages() {
    data_ = static_cast<char*>(::mmap(nullptr, 8 * page_size(), PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    for (std::size_t i = 0; i < 4; ++i) fill(i, static_cast<char>('a' + i));
  }
  ~Pages() { ::munmap(data_, 8 * page_size()); }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  char* data() const { return data_; }
  std::size_t at(std::size_t page) const { return page * page_size(); }
  void fill(std::size_t page, char c) { std::memset(data_ + at(page), c, page_size()); }
  // Each page as the byte it is filled with, '.' for zeros, '?' for a mix.
  std::string map() const {
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
      const std::string_view page(data_ + at(i), page_size());
      const char c = page.find_first_not_of(page[0]) != std::string_view::npos ? '?' : page[0];
      out += c == '\0' ? '.' : c;
    }
    return out;
  }

 private:
  char* data_;
};

class RefusedMoves {
 public:
  explicit RefusedMoves(bool refuse) { spare_pages_refuse_moves_for_testing(refuse); }
  ~RefusedMoves() { spare_pages_refuse_moves_for_testing(false); }
};

// Pages done with take the next bytes where the kernel moves them; where it refuses, every
// spare page is given back at the first refusal, and each one after as it comes.
TEST(SparePagesTest, SparePagesAreMovedWhereTheKernelCanAndGivenBackWhereItCannot) {
  const struct {
    bool refuse;
    std::string placed;   // after pages 0-3 are spare and 4-5 are placed
    std::string trimmed;  // after nothing is left to read
    std::string more;     // after page 4, read into, is spare too
  } cases[] = {
      {false, "..cdab..", "....ab..", "....eb.."},
      {true, "........", "........", "........"},
  };
  for (const auto& c : cases) {
    RefusedMoves refused(c.refuse);
    Pages pages;
    SparePages spare(pages.data());
    spare.add({0, pages.at(4)});
    EXPECT_EQ(pages.map(), "abcd....") << c.refuse;
    spare.place(pages.at(4), 2 * page_size() - 100);
    EXPECT_EQ(pages.map(), c.placed) << c.refuse;
    // Not at a page boundary: fresh pages.
    spare.place(pages.at(6) + 1, 100);
    EXPECT_EQ(pages.map(), c.placed) << c.refuse;
    spare.trim(page_size());
    EXPECT_EQ(pages.map(), c.placed)
        << c.refuse << ": two spare pages may take a page still to read";
    spare.trim(0);
    EXPECT_EQ(pages.map(), c.trimmed) << c.refuse;
    pages.fill(4, 'e');
    spare.add({pages.at(4), pages.at(5)});
    EXPECT_EQ(pages.map(), c.more) << c.refuse;
  }
}

// A document read ahead where the kernel refuses to move pages arrives whole and in order.
TEST(SparePagesTest, AFileReadAheadWithoutMovesArrivesWholeAndInOrder) {
  tallyport::testing::ScratchDir dir("tallyport-spare-pages-test-");
  std::string content;
  for (std::size_t line = 0; content.size() < (std::size_t{4} << 20) + 77; ++line) {
    content += fmt::format("line {:08}\n", line);
  }
  std::ofstream(dir.path() / "doc", std::ios::binary) << content;
  RefusedMoves refused(true);
  auto fd = open_regular_file(dir.path() / "doc", Links::refuse);
  ASSERT_OK(fd);
  auto file = ReadAheadFile::start(std::move(*fd), content.size(), std::size_t{1} << 20);
  ASSERT_OK(file);
  std::string read;
  while (read.size() < content.size()) {
    const std::size_t in = (*file)->wait_beyond(read.size());
    ASSERT_GT(in, read.size());
    read += (*file)->view().substr(read.size(), in - read.size());
    (*file)->release_before(read.size());
  }
  EXPECT_TRUE((*file)->read_whole());
  EXPECT_TRUE(read == content);
}

}  // namespace
}  // namespace tallyport::base::internal
