// Analyses a generated 20 MiB report-like text and prints MB/s and peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/executor.h"
#include "engine/analysis.h"

using namespace tallyport;

// Builds the input in memory from three rotating sentences and eight rotating endings, seven of
// which carry an indicator, then hands it to the engine as a single text source. The clock covers
// the start of the executor and the analysis, not the generation of the text. A failed analysis
// prints its error and returns 1. Otherwise the observations are summed over the indicators and
// set beside speed and peak memory.
int main() {
  std::string text;
  // 21 MiB is more than the loop below fills, so the string never regrows; a regrowth would hold
  // two copies for a moment and raise the peak memory reported at the end.
  text.reserve(21 << 20);
  const char* prose[] = {
      "The actor staged tooling on the host and moved laterally over SMB before exfiltration.",
      "Analysts observed beaconing at a fixed interval with jitter, consistent with the kit.",
      "No further activity was seen after the credentials were rotated by the response team."};
  std::size_t i = 0;
  while (text.size() < 20 * 1024 * 1024 - 400) {
    text += prose[i % 3];
    text += ' ';
    // The numbers wrap, so indicators repeat and gather many observations. In case 2, i % 4000
    // meets only values that leave 2 when divided by 8, which makes 500 different digests.
    switch (i % 8) {
      case 0:
        text += "C2 at hxxps://cdn" + std::to_string(i % 5000) + "[.]bad-example[.]net/x.php";
        break;
      case 1:
        text += "from 198.51." + std::to_string(i % 250) + "." + std::to_string(i % 200);
        break;
      case 2:
        text += "dropper md5 " + base::sha256_hex(std::to_string(i % 4000)).substr(0, 32);
        break;
      case 3:
        text += "sha256 " + base::sha256_hex(std::to_string(i % 4000));
        break;
      case 4:
        text += "mail from ops" + std::to_string(i % 3000) + "@phish[.]example";
        break;
      case 5:
        text += "resolver 2001:db8::" + std::to_string(i % 9000);
        break;
      case 6:
        text += "domain update" + std::to_string(i % 6000) + ".evil-cdn.com seen";
        break;
      default:
        text += "nothing notable in this paragraph at all";
        break;
    }
    text += (i % 4 == 3) ? "\n" : " ";
    ++i;
  }
  // Taken before the text is moved away below, and in units of 10^6 bytes; the last printf divides
  // by 1.048576 to compare MiB with MiB.
  const double mb = static_cast<double>(text.size()) / 1e6;
  // The text moves into the one source, so that peak memory counts one copy of the input
  // and the timing no copy of it.
  std::vector<model::SourceInput> sources;
  sources.push_back(
      model::SourceInput::make("report.txt", std::move(text), model::InputFormat::text));
  auto t0 = std::chrono::steady_clock::now();
  base::Executor executor(base::Executor::machine_workers());
  auto review = engine::analyse_sources(std::move(sources), model::Profile{}, "bench", nullptr,
                                        base::system_clock(), executor);
  auto t1 = std::chrono::steady_clock::now();
  if (!review) {
    std::fprintf(stderr, "%s\n", review.error().to_string().c_str());
    return 1;
  }
  std::size_t observations = 0;
  for (const auto& ind : review->indicators) observations += ind.observations.size();
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  const double secs = std::chrono::duration<double>(t1 - t0).count();
  std::printf("input %.1f MB: %zu indicators, %zu observations, %zu issues\n", mb,
              review->indicators.size(), observations, review->issues.size());
  std::printf("analyse_sources: %.2f s, %.1f MB/s; peak RSS %ld MiB (%.1fx input)\n", secs,
              mb / secs, ru.ru_maxrss / 1024,
              static_cast<double>(ru.ru_maxrss) / 1024.0 / (mb / 1.048576));
  return 0;
}
