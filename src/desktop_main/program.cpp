// The `tallyport-desktop` executable: arguments are not used, and the status is always 0.

#include "desktop_main/desktop_main.h"

int main() {
  tallyport::desktop_main::desktop_main();
  return 0;
}
