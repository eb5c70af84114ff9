#pragma once

#include <cstddef>

namespace tallyport::base {

// Sets up the C library's allocator for this program's pattern of use: many threads filling
// large heaps at once. Call first thing in main, before any thread starts.
void tune_allocator();

// Gives the system back the pages the allocator holds free, in every thread's heap. A command
// calls it between phases of large work: what one phase freed (a parse's buffers, a worker's
// share of a result) would otherwise stay resident in heaps that the next phase's threads may
// never allocate from again.
void return_free_memory();

// malloc(), asking for huge pages for a large block.
void* large_aware_malloc(std::size_t size);

}  // namespace tallyport::base
