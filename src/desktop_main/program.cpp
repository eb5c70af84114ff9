// The `tallyport-desktop` executable: arguments are not used, and the status is always 0.

#include "base/allocator.h"
#include "base/time.h"
#include "desktop_main/desktop_main.h"

int main() {
  tallyport::base::tune_allocator();
  // The one clock of the process.
  tallyport::desktop_main::desktop_main(tallyport::base::system_clock());
  return 0;
}
