/*
 * Holds one contiguous run of used pages, [from_, to_), and remaps it piece by piece to where the
 * next bytes will land. Finished ranges join the run at its end through add, while place takes
 * pages from its start, so the pages freed first are reused first. An empty run is any state where
 * from_ equals to_, whatever their value.
 */
#include "base/internal/spare_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace tallyport::base::internal {
namespace {

// MREMAP_DONTUNMAP (Linux 5.7), which not every C library names yet.
constexpr int kMoveLeavingMapped = 4;

std::atomic<bool> moves_refused{false};

}  // namespace

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void give_back_pages(char* data, std::pair<std::size_t, std::size_t> range) {
  if (range.first < range.second) {
    (void)::madvise(data + range.first, range.second - range.first, MADV_DONTNEED);
  }
}

void SparePages::add(std::pair<std::size_t, std::size_t> range) {
  if (range.first >= range.second) return;
  // A single pair of offsets cannot describe a gap, so the old run is emptied before a detached
  // range starts a new one.
  if (from_ < to_ && range.first != to_) give_back_all();
  if (from_ == to_) from_ = range.first;
  to_ = range.second;
  if (!moving_) give_back_all();
}

void SparePages::place(std::size_t at, std::size_t length) {
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes take 8192.
  const std::size_t pages = (length + page_size() - 1) / page_size() * page_size();
  if (!moving_ || at % page_size() != 0 || to_ - from_ < pages) return;
  void* moved = moves_refused.load(std::memory_order_relaxed)
                    ? MAP_FAILED
                    : ::mremap(data_ + from_, pages, pages,
                               MREMAP_MAYMOVE | MREMAP_FIXED | kMoveLeavingMapped, data_ + at);
  if (moved == MAP_FAILED) {
    moving_ = false;
    give_back_all();
    return;
  }
  from_ += pages;
}

void SparePages::trim(std::size_t left) {
  if (to_ - from_ > left + page_size()) give_back_all();
}

void SparePages::give_back_all() {
  give_back_pages(data_, {from_, to_});
  from_ = to_;
}

void spare_pages_refuse_moves_for_testing(bool refuse) {
  moves_refused.store(refuse, std::memory_order_relaxed);
}

}  // namespace tallyport::base::internal
