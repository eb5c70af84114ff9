#pragma once

#include <cstdio>
#include <string>

namespace tallyport::testing {

// A canonical UUID numbered `n`, for the ids a client chooses (a chat message's, a job claim's).
inline std::string numbered_uuid(unsigned n) {
  char id[37];
  std::snprintf(id, sizeof id, "c1e00000-0000-4000-8000-%012x", n);
  return id;
}

}  // namespace tallyport::testing
