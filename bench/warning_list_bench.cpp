// Validates and compiles a substring warning list of 100,000 entries and 20 MiB, then matches
// indicator-sized values against it. Prints times, matching throughput and peak memory.
//
//   warning_list_bench [random|urls]
//
// "random": entries of random printable bytes (few shared prefixes, the most trie nodes);
// "urls": URL-like entries that share their first few dozen bytes, as real lists do.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "engine/warning_list.h"

namespace {

using tallyport::engine::WarningListMatcher;
using tallyport::model::ListKind;
using tallyport::model::WarningList;

// make_list builds the entries, and main passes that one list first to validate_warninglist and
// then to build_warninglist_matcher, ending with exit code 1 if either fails. Each of these steps
// has its own Clock, created just before the call and printed after it succeeds. Peak memory is
// read before the first step and after the second, so the difference covers both. Matching comes
// last, over values built beforehand from the same list.
constexpr std::size_t kEntries = 100'000;
constexpr std::size_t kTotalBytes = 20'971'520;

// Linux gives ru_maxrss in KiB, hence the division. It is a high-water mark that never falls, so
// two readings show growth of the peak, not memory still in use.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

WarningList make_list(bool url_like) {
  // The fixed seed gives the same entries on every run, so timings can be compared.
  std::mt19937_64 random(20240607);
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/";
  WarningList list;
  list.name = url_like ? "bench urls" : "bench random";
  list.type = ListKind::Substring;
  list.list.reserve(kEntries);
  std::size_t remaining = kTotalBytes;
  for (std::size_t i = 0; i < kEntries; ++i) {
    // Dividing what is left by the entries left spreads the rounding: lengths start at 20,971,520
    // / 100,000 = 209, later become 210, and the last entry takes the exact remainder.
    const std::size_t length = remaining / (kEntries - i);
    std::string entry;
    entry.reserve(length);
    if (url_like) {
      entry = "https://cdn" + std::to_string(i % 97) + ".tracker-" + std::to_string(i % 1000) +
              ".example.net/assets/";
    }
    while (entry.size() < length) entry += kAlphabet[random() % (sizeof(kAlphabet) - 1)];
    entry.resize(length);
    remaining -= length;
    list.list.push_back(std::move(entry));
  }
  return list;
}

// Both clocks start at construction. std::clock counts the CPU time of the whole process, so CPU
// above wall time means that several threads worked at once.
struct Clock {
  std::clock_t cpu = std::clock();
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  void print(const char* what) const {
    std::printf("%-20s %.3f s wall, %.3f s CPU\n", what,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(),
                static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool url_like = argc > 1 && std::strcmp(argv[1], "urls") == 0;
  const WarningList list = make_list(url_like);
  std::size_t bytes = 0;
  for (const auto& e : list.list) bytes += e.size();
  std::printf("data set:            %s, %zu entries, %zu bytes\n", url_like ? "urls" : "random",
              list.list.size(), bytes);
  const double rss_before = peak_rss_mib();

  Clock validating;
  if (auto status = tallyport::engine::validate_warninglist(list); !status) {
    std::fprintf(stderr, "invalid: %s\n", status.error().to_string().c_str());
    return 1;
  }
  validating.print("validation:");

  Clock compiling;
  auto compiled = tallyport::engine::build_warninglist_matcher(list);
  if (!compiled) {
    std::fprintf(stderr, "compile failed: %s\n", compiled.error().to_string().c_str());
    return 1;
  }
  compiling.print("compilation:");
  const WarningListMatcher& matcher = *compiled;
  // Read before the values below are allocated, so that they do not count towards the matcher's
  // memory.
  const double rss_after = peak_rss_mib();
  std::printf("trie nodes:          %zu\n", matcher.automaton->node_count());
  std::printf("peak RSS:            %.1f MiB before (the list itself), %.1f MiB after (+%.1f)\n",
              rss_before, rss_after, rss_after - rss_before);

  // Indicator-sized values: half contain an entry, half do not.
  std::mt19937_64 random(7);
  std::vector<std::string> values;
  std::size_t value_bytes = 0;
  for (int i = 0; i < 200'000; ++i) {
    std::string value = "https://www.example.org/download/" + std::to_string(random());
    // Entries are 209 or 210 bytes long, so the limit of 300 keeps them whole.
    if (i % 2 == 0) value += list.list[random() % list.list.size()].substr(0, 300);
    value_bytes += value.size();
    values.push_back(std::move(value));
  }
  const auto start = std::chrono::steady_clock::now();
  std::size_t hits = 0;
  for (const auto& value : values) {
    hits += tallyport::engine::match_warning_list(matcher, value, std::nullopt, std::nullopt);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("matching:            %zu values, %zu hits, %.1f MB/s, %.0f values/s\n",
              values.size(), hits, static_cast<double>(value_bytes) / 1e6 / seconds,
              static_cast<double>(values.size()) / seconds);
  return 0;
}
