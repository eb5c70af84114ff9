#include "base/allocator.h"

#include <malloc.h>

namespace tallyport::base {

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
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

void return_free_memory() { malloc_trim(0); }

}  // namespace tallyport::base
