// A stand-in for getrandom(2), loaded with LD_PRELOAD by the workflow memory bench, so that the
// random ids a command writes are the same on every run and two builds can be compared by the
// digests of their outputs. Never for anything but measuring.
//
// Requests of 16 bytes (identifiers) and of other sizes (temporary file names) draw from two
// separate streams: a build that makes a temporary file more or fewer times still writes the
// same ids.
#define _GNU_SOURCE
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static uint64_t streams[2] = {0x9e3779b97f4a7c15ull, 0xd1b54a32d192ed03ull};

static uint64_t splitmix64(uint64_t* state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  (void)flags;
  unsigned char* out = buffer;
  pthread_mutex_lock(&lock);
  uint64_t* state = &streams[length == 16 ? 0 : 1];
  for (size_t i = 0; i < length; i += 8) {
    uint64_t word = splitmix64(state);
    for (size_t j = 0; j < 8 && i + j < length; ++j) out[i + j] = (unsigned char)(word >> (8 * j));
  }
  pthread_mutex_unlock(&lock);
  return (ssize_t)length;
}
