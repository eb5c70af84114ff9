#pragma once

#include <cstddef>

namespace tallyport::base {

// Sizes that several parts of the program share, named once so that they stay together.

// 20 MiB of text: the most that one review's sources hold together, and so the most text the
// program reads or makes in one piece (a fetched body, a tool's output, a warning list, a
// lookup file).
inline constexpr std::size_t kMaxTextBytes = 20 * 1024 * 1024;

}  // namespace tallyport::base
