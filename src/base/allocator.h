#pragma once

namespace tallyport::base {

// Sets up the C library's allocator for this program's pattern of use: many threads filling
// large heaps at once. Call first thing in main, before any thread starts.
void tune_allocator();

}  // namespace tallyport::base
