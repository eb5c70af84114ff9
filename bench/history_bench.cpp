// Records one review of 100,000 indicators in a fresh history index, then records it again
// (which replaces the entry), and prints the times, throughput and peak memory.

#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "history/history_fixture.h"
#include "history/history_index.h"

namespace {

using tallyport::history::testing::AcceptingServices;
using tallyport::history::testing::HistoryFixture;
using tallyport::history::testing::IndicatorSpec;

// Both the number of generated indicators and the numerator of the throughput printed for each
// pass, so changing it keeps the rate correct.
constexpr int kIndicators = 100'000;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::vector<IndicatorSpec> specs;
  specs.reserve(kIndicators);
  for (int i = 0; i < kIndicators; ++i) {
    // The index makes each value distinct, from host-0.example to host-99999.example.
    specs.push_back({.value = fmt::format("host-{}.example", i),
                     .state = tallyport::model::DecisionState::keep,
                     .reason = "seen in the intrusion"});
  }
  // Built once, outside the timed region, and passed unchanged to both passes; the second one
  // replaces the entry because it records the same review.
  const auto review =
      tallyport::history::testing::make_review("bench", "2024-05-01T12:00:00Z", specs);

  // The fixture must outlive the loop: its database carries the first pass's entry into the
  // second.
  HistoryFixture fixture;
  AcceptingServices services;
  for (const char* pass : {"first recording", "recording again"}) {
    const auto start = std::chrono::steady_clock::now();
    auto entry = tallyport::history::record_review_history(
        fixture.db(), review, fixture.review_file(), {}, services, tallyport::base::system_clock());
    // Read before the error check and the printing, so neither counts towards the time.
    const double elapsed = seconds_since(start);
    if (!entry) {
      std::fprintf(stderr, "%s\n", entry.error().to_string().c_str());
      return 1;
    }
    fmt::print("{}: {} indicators in {:.3f} s ({:.0f} indicators/s)\n", pass, kIndicators, elapsed,
               kIndicators / elapsed);
  }
  // On Linux ru_maxrss is in KiB, hence the division by 1024. It is the high-water mark of the
  // whole process, so building the specs and the review counts too.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  fmt::print("peak memory: {:.1f} MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
