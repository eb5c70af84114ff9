// The relationship graph across the team over 50 shared workflows of 2,000 indicators each
// (prepared runs as the server stores them, a CSV feed and a text report per workflow, a third
// of the indicators decided by members). Prints the time of one graph answer (best and median
// of the runs, wall and CPU), what the answer covers (its counts and truncation) with the SHA-256
// of its compact text (`generated_at` blanked, so builds can be compared), what loading the
// same 50 runs whole takes for comparison, and peak memory.
//
//   graph_bench [RUNS]   (7 by default)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/executor.h"
#include "base/json/writer.h"
#include "base/temp_file.h"
#include "model/json_record.h"
#include "server/api/query.h"
#include "server/collaboration/graph.h"
#include "server/store/team_database.h"
#include "server/workflows/shared_workflow.h"
#include "workflow/preparation.h"

using namespace tallyport;
using Clock = std::chrono::steady_clock;

namespace {

// value_of() adds the workflow number to an IPv4 octet and main() adds it to a seconds field, so
// raising this count means checking both ranges.
constexpr int kWorkflows = 50;
constexpr int kIndicators = 2000;

// The source names match the inputs main() passes to the preparation, and the field mapping names
// the two columns of the CSV header written there. Change either side together with the other.
workflow::WorkflowConfig config_of(int w) {
  workflow::WorkflowConfig config;
  config.id = "wf-" + std::to_string(w);
  config.name = "Feed " + std::to_string(w);
  config.policy.client_id = "acme";
  config.sources = {
      {"report", model::InputFormat::text, true, std::nullopt},
      {"feed", model::InputFormat::csv, true, model::FieldMapping{"ioc", "type", std::nullopt}},
  };
  return config;
}

std::string value_of(int w, int i) {
  switch (i % 4) {
    case 0:
      return "host-" + std::to_string(w) + "-" + std::to_string(i) + ".bench-feed.net";
    case 1:
      return "https://files-" + std::to_string(i) + ".cdn-drop.org/w" + std::to_string(w);
    case 2:
      return "user" + std::to_string(i) + ".w" + std::to_string(w) + "@mail-relay.com";
    default:
      return "45." + std::to_string(76 + w) + "." + std::to_string(i / 250) + "." +
             std::to_string(i % 250);
  }
}

// Sums the CPU time of all threads in the process, so a step spread over the executor's workers
// can show more CPU than wall time. Only the difference between two readings is used.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so the timing vectors always hold an
  // entry for front() and the median.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  base::Executor executor(base::Executor::machine_workers());
  auto dir =
      base::TempDir::create(std::filesystem::temp_directory_path(), "tallyport-graph-bench-");
  // The comma expression prints the error and then yields 1 as the exit code; the later failures
  // use the same form.
  if (!dir) return std::fprintf(stderr, "%s\n", dir.error().to_string().c_str()), 1;
  auto opened = server::open_team_database(dir->path());
  if (!opened) return std::fprintf(stderr, "%s\n", opened.error().to_string().c_str()), 1;
  // The two users inserted next are the ones the actors JSON names as deciders.
  base::SqliteConnection db = std::move(*opened);
  (void)db.execute(
      "INSERT INTO users(id,name,role,token_hash,created_at,revoked_at,kind) VALUES"
      "('u-rita','Rita','reviewer','x1','2026-01-01T00:00:00+00:00',NULL,'human'),"
      "('u-rob','Rob','reviewer','x2','2026-01-01T00:00:00+00:00',NULL,'human')");

  const auto made = Clock::now();
  std::size_t stored_bytes = 0;
  for (int w = 0; w < kWorkflows; ++w) {
    const workflow::WorkflowConfig config = config_of(w);
    std::string feed = "ioc,type\n";
    std::string report = "Incident notes.\n";
    // Indexed by i % 4, so the order must follow the cases of value_of().
    static constexpr const char* kinds[] = {"domain", "url", "email", "ipv4"};
    for (int i = 0; i < kIndicators; ++i) {
      feed += value_of(w, i) + "," + kinds[i % 4] + "\n";
      // Every third value, 667 of 2,000, is written to the report as well, so it occurs in both
      // sources.
      if (i % 3 == 0) report += "Seen " + value_of(w, i) + " in the proxy log.\n";
    }
    // The run's time is a fixed string and not the clock's, so it brings no difference between
    // builds into the digest printed later.
    auto run = workflow::prepare_workflow_run(
        config,
        {model::SourceInput::make("report", report, model::InputFormat::text),
         model::SourceInput::make("feed", feed, model::InputFormat::csv)},
        nullptr, nullptr, "2026-03-01T08:00:00Z", executor);
    if (!run) return std::fprintf(stderr, "%s\n", run.error().to_string().c_str()), 1;
    // Builds a JSON object by hand that maps each decided indicator's id to the member who decided
    // it.
    std::string actors = "{";
    // Steps through the indicators the preparation produced, not kIndicators. Even positions are
    // kept by Rita and odd ones excluded by Rob, so 0 is kept, 3 excluded and 6 kept.
    for (std::size_t i = 0; i < run->review.indicators.size(); i += 3) {
      model::Indicator& indicator = run->review.indicators[i];
      indicator.decision.state = i % 2 ? model::DecisionState::exclude : model::DecisionState::keep;
      indicator.decision.reason = "triaged";
      // A length above 1 means an entry already follows the opening brace, so commas fall only
      // between entries.
      if (actors.size() > 1) actors += ',';
      actors += base::json::quote(indicator.id) + (i % 2 ? R"(:"u-rob")" : R"(:"u-rita")");
    }
    actors += "}";
    // Serialised after the loop above, so the stored run includes the decisions.
    const std::string run_json = model::to_compact(*run);
    stored_bytes += run_json.size();
    auto insert = db.prepare(
        "INSERT INTO workflows(id,name,revision,config_json,run_json,actors_json,updated_at) "
        "VALUES(?1,?2,2,?3,?4,?5,?6)");
    // The bound values follow ?1 to ?6; revision is the literal 2 in the SQL and takes no
    // parameter. The seconds run from 10 to 59 for 50 workflows, which keeps them two digits,
    // valid and distinct.
    if (!insert ||
        !insert->bind_all(config.id, config.name, model::to_compact(config), run_json, actors,
                          "2026-03-01T08:00:" + std::to_string(10 + w)) ||
        !insert->run()) {
      return std::fprintf(stderr, "insert failed\n"), 1;
    }
  }
  std::printf("%d workflows of %d indicators: %.1f MiB of stored runs, made in %.1f s\n",
              kWorkflows, kIndicators, static_cast<double>(stored_bytes) / 1048576.0,
              seconds_since(made));

  const base::Clock& clock = base::system_clock();
  std::vector<double> times;
  std::vector<double> cpu_times;
  std::string answer_text;
  base::json::Value answer_value;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    auto answer = server::build_graph_response(db, server::api::GraphQuery{}, clock, executor);
    if (!answer) return std::fprintf(stderr, "%s\n", answer.error().body().c_str()), 1;
    // Turning the answer into text comes before both clocks are read, so it counts towards the
    // measured time.
    answer_text = base::json::to_compact(*answer);
    times.push_back(seconds_since(start));
    cpu_times.push_back(cpu_seconds() - cpu_start);
    // Moved after the clocks are read. Each round replaces the last, so the counts and digest
    // below describe the final run.
    answer_value = std::move(*answer);
  }
  // Wall and CPU times are sorted separately, so the best of each may come from different runs.
  // With 7 runs the median is index 3; an even number takes the upper middle.
  std::sort(times.begin(), times.end());
  std::sort(cpu_times.begin(), cpu_times.end());
  std::printf(
      "graph across the team (250 nodes): best %.3f s, median %.3f s (CPU best %.3f s, median "
      "%.3f s); answer %zu bytes\n",
      times.front(), times[times.size() / 2], cpu_times.front(), cpu_times[cpu_times.size() / 2],
      answer_text.size());
  // Both pointers lead into answer_value, so the counts are printed before set() changes it below.
  const base::json::Value* counts = answer_value.find("counts");
  const base::json::Value* truncation = answer_value.find("truncation");
  std::printf(
      "answer covers: scanned_workflows %llu, workflows_not_scanned %llu, matched_iocs %llu, "
      "shown_iocs %llu, nodes %llu, edges %llu, omitted_edges %llu\n",
      static_cast<unsigned long long>(counts->find("scanned_workflows")->as_u64()),
      static_cast<unsigned long long>(truncation->find("workflows_not_scanned")->as_u64()),
      static_cast<unsigned long long>(counts->find("matched_iocs")->as_u64()),
      static_cast<unsigned long long>(counts->find("shown_iocs")->as_u64()),
      static_cast<unsigned long long>(counts->find("nodes")->as_u64()),
      static_cast<unsigned long long>(counts->find("edges")->as_u64()),
      static_cast<unsigned long long>(truncation->find("omitted_edges")->as_u64()));
  // The value is serialised again because answer_text still holds the real time; the byte count
  // printed above is of that unblanked text.
  answer_value.set("generated_at", "");
  std::printf("answer SHA-256 (generated_at blanked): %s\n",
              base::sha256_hex(base::json::to_compact(answer_value)).c_str());

  // A single pass, not a median. The ids repeat the pattern of config_of(), and each loaded
  // workflow is dropped before the next.
  const auto whole = Clock::now();
  for (int w = 0; w < kWorkflows; ++w) {
    auto loaded = server::load_shared_workflow(db, "wf-" + std::to_string(w), executor);
    if (!loaded) return std::fprintf(stderr, "%s\n", loaded.error().body().c_str()), 1;
  }
  std::printf("for comparison, loading the 50 runs whole: %.3f s\n", seconds_since(whole));

  rusage usage{};
  // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB. The peak covers the whole
  // process, including making the data.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
