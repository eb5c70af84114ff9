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
}

void return_free_memory() { malloc_trim(0); }

}  // namespace tallyport::base
