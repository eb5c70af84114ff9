// The `tallyport-desktop` executable: arguments are not used, and the status is always 0.

#include "base/allocator.h"
#include "base/executor.h"
#include "base/standard_descriptors.h"
#include "base/time.h"
#include "desktop_main/desktop_main.h"

int main() {
  // First, so no file the application opens can take the number of a closed standard stream
  // (what the toolkits print would land in it).
  (void)tallyport::base::hold_standard_descriptors();
  tallyport::base::tune_allocator();
  // The one clock and the one executor of the process.
  tallyport::base::Executor executor(tallyport::base::Executor::machine_workers());
  tallyport::desktop_main::desktop_main(tallyport::base::system_clock(), executor);
  return 0;
}
