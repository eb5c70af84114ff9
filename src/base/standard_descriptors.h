#pragma once

// Descriptors 0, 1 and 2 held open from the start. A program started with one of them closed
// would otherwise hand that number to the first file it opens (the data directory's lock file),
// and what it prints would land in that file.

namespace tallyport::base {

// Which of the three were closed when the process started.
struct ClosedStandardDescriptors {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before anything else is
// opened; the program entry calls it first. A stream found closed is still treated as closed by
// the caller (writes to it fail as they would have).
ClosedStandardDescriptors hold_standard_descriptors();

}  // namespace tallyport::base
