// Compiles a substring warning list of 100,000 entries and 20 MiB, then matches indicator-sized
// texts against it. Prints build time, matching throughput and peak memory.
//
//   warning_list_bench [random|urls]
//
// "random": entries of random printable bytes (few shared prefixes, the most trie nodes);
// "urls": URL-like entries that share long prefixes, as real lists do.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/substring_matcher.h"

namespace {

constexpr std::size_t kEntries = 100'000;
constexpr std::size_t kTotalBytes = 20'971'520;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::vector<std::string> make_entries(bool url_like) {
  std::mt19937_64 random(20240607);
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/";
  std::vector<std::string> entries;
  entries.reserve(kEntries);
  std::size_t remaining = kTotalBytes;
  for (std::size_t i = 0; i < kEntries; ++i) {
    std::size_t length = remaining / (kEntries - i);
    std::string entry;
    entry.reserve(length);
    if (url_like) {
      entry = "https://cdn" + std::to_string(i % 97) + ".tracker-" + std::to_string(i % 1000) +
              ".example.net/assets/";
    }
    while (entry.size() < length) entry += kAlphabet[random() % (sizeof(kAlphabet) - 1)];
    entry.resize(length);
    remaining -= length;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  const bool url_like = argc > 1 && std::strcmp(argv[1], "urls") == 0;
  std::vector<std::string> entries = make_entries(url_like);
  std::size_t bytes = 0;
  for (const auto& e : entries) bytes += e.size();
  std::vector<std::string_view> patterns(entries.begin(), entries.end());
  const long rss_before = peak_rss_kib();

  const std::clock_t cpu_start = std::clock();
  const auto start = std::chrono::steady_clock::now();
  auto matcher = tallyport::engine::SubstringMatcher::build(patterns);
  const auto built = std::chrono::steady_clock::now();
  const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  if (!matcher) {
    std::fprintf(stderr, "build failed: %s\n", matcher.error().to_string().c_str());
    return 1;
  }
  const long rss_after = peak_rss_kib();

  // Indicator-sized texts: half contain an entry, half do not.
  std::mt19937_64 random(7);
  std::vector<std::string> texts;
  std::size_t text_bytes = 0;
  for (int i = 0; i < 200'000; ++i) {
    std::string text = "https://www.example.org/download/" + std::to_string(random());
    if (i % 2 == 0) text += entries[random() % entries.size()].substr(0, 300);
    text_bytes += text.size();
    texts.push_back(std::move(text));
  }
  const auto match_start = std::chrono::steady_clock::now();
  std::size_t hits = 0;
  for (const auto& text : texts) hits += matcher->matches(text) ? 1 : 0;
  const auto match_end = std::chrono::steady_clock::now();

  auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::printf("data set:            %s\n", url_like ? "urls" : "random");
  std::printf("entries:             %zu (%zu bytes)\n", entries.size(), bytes);
  std::printf("trie nodes:          %zu\n", matcher->node_count());
  std::printf("build time:          %.3f s wall, %.3f s CPU\n", seconds(start, built), cpu_seconds);
  std::printf("peak RSS before:     %.1f MiB (the entries themselves)\n", rss_before / 1024.0);
  std::printf("peak RSS after:      %.1f MiB (build added %.1f MiB)\n", rss_after / 1024.0,
              (rss_after - rss_before) / 1024.0);
  std::printf("matching:            %zu texts, %zu hits, %.1f MB/s, %.0f texts/s\n", texts.size(),
              hits, text_bytes / 1e6 / seconds(match_start, match_end),
              texts.size() / seconds(match_start, match_end));
  return 0;
}
