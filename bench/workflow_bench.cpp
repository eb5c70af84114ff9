// Prepares a workflow run from 20 MiB of sources holding 100,000 indicators, then checks
// it as every later operation does, and prints the seconds of each and the peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/executor.h"
#include "workflow/preparation.h"
#include "workflow/validation.h"

using namespace tallyport;

// Builds one text with an indicator at the start of each line, wraps it as the single input of a
// one-source workflow, and hands it to prepare_workflow_run. The resulting run then goes to
// check_run_analysis on the same executor, which is created before the first time stamp so that
// its setup is not measured. A failure in either step prints the error and returns 1 before any
// figures appear.
int main() {
  constexpr std::size_t kIndicators = 100'000;
  constexpr std::size_t kBytes = 20 * 1024 * 1024;
  std::string text;
  text.reserve(kBytes);
  const std::string padding =
      " was observed beaconing at a fixed interval with jitter, consistent with the kit; ";
  // Half domains, half IPv4 addresses, each seen once, padded to fill the input.
  const std::size_t per_line = (kBytes - 64) / kIndicators - 1;
  // per_line is 20,971,456 / 100,000 - 1 = 208, so with its newline each line takes 209 bytes and
  // the text ends at 20,900,000, within the reserved size.
  for (std::size_t i = 0; i < kIndicators; ++i) {
    std::string line;
    if (i % 2 == 0) {
      line = "host" + std::to_string(i) + ".bench-example.net";
    } else {
      // Halving the odd i gives consecutive n, so no address repeats: i = 99,999 gives n = 49,999
      // and 10.0.195.79.
      const std::size_t n = i / 2;
      line = "10." + std::to_string(n >> 16) + "." + std::to_string((n >> 8) & 255) + "." +
             std::to_string(n & 255);
    }
    while (line.size() < per_line) line += padding;
    line.resize(per_line);
    line[line.size() - 1] = ' ';
    text += line;
    text += '\n';
  }
  // Measured here because the text is moved into the input below.
  const double mb = static_cast<double>(text.size()) / 1e6;

  workflow::WorkflowConfig config;
  config.id = "bench";
  config.name = "Bench";
  config.sources = {{"report", model::InputFormat::text, true, std::nullopt}};
  std::vector<model::SourceInput> inputs;
  inputs.push_back(model::SourceInput::make("report", std::move(text), model::InputFormat::text));

  base::Executor executor(base::Executor::machine_workers());
  const auto t0 = std::chrono::steady_clock::now();
  auto run = workflow::prepare_workflow_run(config, std::move(inputs), nullptr, nullptr,
                                            "2025-03-01T08:00:00Z", executor);
  const auto t1 = std::chrono::steady_clock::now();
  if (!run) {
    std::fprintf(stderr, "%s\n", run.error().to_string().c_str());
    return 1;
  }
  // t1 also starts this measurement; only the error test lies between.
  auto checked = workflow::check_run_analysis(*run, executor);
  const auto t2 = std::chrono::steady_clock::now();
  if (!checked) {
    std::fprintf(stderr, "%s\n", checked.error().to_string().c_str());
    return 1;
  }
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("input %.1f MB: %zu indicators\n", mb, run->review.indicators.size());
  std::printf("prepare_workflow_run: %.2f s\n", std::chrono::duration<double>(t1 - t0).count());
  std::printf("check_run_analysis: %.2f s\n", std::chrono::duration<double>(t2 - t1).count());
  std::printf("peak RSS %ld MiB\n", ru.ru_maxrss / 1024);
  return 0;
}
