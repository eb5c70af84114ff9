#pragma once

// The pages of a read-ahead buffer that its reader is done with, kept to take the next bytes
// read instead of fresh pages, which the system would have to fault in and clear first: reading
// a large document spent about as long on those as on copying its bytes. The pages are moved
// with mremap(MREMAP_DONTUNMAP), not copied, and the range they leave stays mapped (empty, as
// pages given back are). Where the kernel cannot move them, they are given back as they come.

#include <cstddef>
#include <utility>

namespace tallyport::base::internal {

// The system's page size.
std::size_t page_size();

// Gives the pages of [first, second) of `data` back to the system; they read as zeros after.
// Advice only: where it fails, the pages stay until the whole buffer goes.
void give_back_pages(char* data, std::pair<std::size_t, std::size_t> range);

// Used by one thread: the read-ahead's reading thread.
class SparePages {
 public:
  explicit SparePages(char* data) : data_(data) {}

  // Takes the pages of `range` (whole pages of `data`), which nothing reads any more. A range
  // that does not follow the spare ones gives those back first.
  void add(std::pair<std::size_t, std::size_t> range);

  // Moves spare pages to hold the `length` bytes from `at`, a page boundary, where as many are
  // spare; otherwise the bytes go to fresh pages. The first move the kernel refuses gives back
  // every spare page, and from then on pages are given back as they come.
  void place(std::size_t at, std::size_t length);

  // Gives back what no read still to come can take: all of it once `left` bytes remain to read
  // and the spare pages hold more.
  void trim(std::size_t left);

  void give_back_all();

 private:
  char* data_;
  std::size_t from_ = 0;
  std::size_t to_ = 0;
  bool moving_ = true;
};

// For tests: the moves tried after this call meet a kernel that refuses them (true), or the real
// one again (false).
void spare_pages_refuse_moves_for_testing(bool refuse);

}  // namespace tallyport::base::internal
