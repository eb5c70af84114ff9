#pragma once

// What every fuzz target asserts with: a property that fails prints why and aborts, so
// libFuzzer keeps the input as a crash, whatever the build's NDEBUG setting.

#include <cstdio>
#include <cstdlib>

#define TP_FUZZ_CHECK(condition, what)                                                    \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "%s:%d: property failed: %s (%s)\n", __FILE__, __LINE__, what, \
                   #condition);                                                           \
      std::abort();                                                                       \
    }                                                                                     \
  } while (false)
