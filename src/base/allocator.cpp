#include "base/allocator.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace tallyport::base {
namespace {

// Blocks from this size up are mappings of their own (the threshold below), filled once from
// start to end: a run's text, a detail's answer, SQLite's copy of a row.
constexpr std::size_t kLargeBlock = std::size_t{4} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// Asks the kernel to back the block's whole 2 MiB pages with huge pages. A block of hundreds
// of megabytes otherwise takes a page fault for each 4 KiB when it is first written, which on
// a virtual machine costs more than the writing itself (135 MB: 0.45 s of faults against 0.01 s
// of copying). Only the block's own pages are named, so nothing next to it changes.
void prefer_huge_pages(void* block, std::size_t size) {
  if (block == nullptr || size < kLargeBlock) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > first) {
    // Advice only: a kernel without huge pages refuses it and the block works as before.
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
}

}  // namespace

void* large_aware_malloc(std::size_t size) {
  void* block = std::malloc(size);
  prefer_huge_pages(block, size);
  return block;
}

namespace {

// SQLite's allocations go through the same C library, with the same advice for the large ones
// (the record it builds of a row's values, as long as the row).
void* sqlite_malloc(int size) { return large_aware_malloc(static_cast<std::size_t>(size)); }
void sqlite_free(void* block) { std::free(block); }
void* sqlite_realloc(void* block, int size) {
  void* grown = std::realloc(block, static_cast<std::size_t>(size));
  prefer_huge_pages(grown, static_cast<std::size_t>(size));
  return grown;
}
int sqlite_size(void* block) { return static_cast<int>(malloc_usable_size(block)); }
int sqlite_roundup(int size) { return (size + 7) & ~7; }
int sqlite_init(void*) { return SQLITE_OK; }
void sqlite_shutdown(void*) {}

}  // namespace

void tune_allocator() {
  // Heaps grow and shrink by 16 MiB at a time instead of 128 KiB. Each step is a brk or
  // mprotect call holding the address-space lock for writing, which stalls every other thread
  // taking a page fault meanwhile: reading a large review made about ten thousand of them.
  // Pages the heap reserves but nobody touches cost no memory; pages freed at the top of a
  // heap are kept up to that much, so a larger step keeps more of them.
  mallopt(M_TOP_PAD, 16 << 20);
  // Setting the pad also stops the C library from raising its mapping threshold as large
  // blocks are freed, which would leave it at 128 KiB: every block from there on (a JSON
  // writer's buffer, one for each of 100,000 fingerprints) would be a mmap and a munmap of its
  // own, and each munmap stops every thread of the process to flush its TLB. Blocks up to 4 MiB
  // come from the heaps; larger texts still get mappings of their own, which go back to the
  // system as soon as they are freed.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
  static const sqlite3_mem_methods methods = {sqlite_malloc,   sqlite_free,    sqlite_realloc,
                                              sqlite_size,     sqlite_roundup, sqlite_init,
                                              sqlite_shutdown, nullptr};
  // Before SQLite's first use; a process that used it already keeps SQLite's own allocator.
  (void)sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
}

void return_free_memory() { malloc_trim(0); }

}  // namespace tallyport::base

// Sanitizers bring allocators of their own, which these replacements would stand in front of.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TALLYPORT_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TALLYPORT_SANITIZED_ALLOCATOR 1
#endif

#if !defined(TALLYPORT_SANITIZED_ALLOCATOR)
// Every C++ allocation of the program: the standard behaviour, with the advice above for large
// blocks. The standard's other forms (arrays, nothrow) call this one; deletion stays free().
void* operator new(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = tallyport::base::large_aware_malloc(size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
#endif
