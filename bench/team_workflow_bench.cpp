// The shared-workflow layer of the team server on a run of 100,000 indicators prepared from
// 20 MB of snapshots: the workflow detail, the publication gate and a decide-shaped save, each
// cold (nothing remembered) and warm (the memo holding what a read before it learnt).
//
//   team_workflow_bench DIR setup [N] prepares a run of N indicators (100,000 unless given)
//                                     into DIR/base.sqlite3
//   team_workflow_bench DIR PHASE     detail, gate, decide (50,000 ids, or half a smaller run)
//                                     or decide1 (one id), on a copy of that database
//   team_workflow_bench DIR store     the bare SQLite writes of a save and of a publication
//   team_workflow_bench DIR publish   every indicator decided, then the publication, each as
//                                     the server runs them (a memo kept between requests)
//
// Each phase runs in a process of its own and prints its seconds and the process's peak memory;
// the digests it prints of the answers are not part of the seconds.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/allocator.h"
#include "base/digest.h"
#include "base/executor.h"
#include "base/time.h"
#include "server/store/accounts.h"
#include "server/store/team_database.h"
#include "server/workflows/analysis_currency.h"
#include "server/workflows/publication_gate.h"
#include "server/workflows/release_publication.h"
#include "server/workflows/revision_save.h"
#include "server/workflows/shared_workflow.h"
#include "server/workflows/workflow_context.h"
#include "server/workflows/workflow_detail.h"
#include "workflow/decisions.h"
#include "workflow/preparation.h"

using namespace tallyport;
namespace fs = std::filesystem;

namespace {

// Set by `setup`'s argument; the other phases read the run's own size.
std::size_t kIndicators = 100'000;
constexpr std::size_t kBytesPerIndicator = 200;
constexpr std::size_t kDecided = 50'000;

server::api::User bench_member(const char* id, const char* name, server::api::TeamRole role) {
  return {id,          name, role, server::api::AccountKind::human, "2026-01-01T00:00:00+00:00",
          std::nullopt};
}

const server::api::User kRita = bench_member("u-rita", "Rita", server::api::TeamRole::reviewer);

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

base::Executor& executor() {
  static base::Executor pool(base::Executor::machine_workers());
  return pool;
}

// Seconds the bench has spent on its own checks (the answers' digests), which the figures
// leave out: a route sends the answer, it does not hash it.
double own_seconds = 0;

// The size and SHA-256 of an answer's bytes, to compare answers across builds.
std::string answer_digest(const server::api::ApiResponse& answer) {
  const auto start = std::chrono::steady_clock::now();
  base::Sha256 digest;
  digest.update(answer.body);
  std::size_t size = answer.body.size();
  for (const auto& piece : answer.shared_body) {
    digest.update(*piece);
    size += piece->size();
  }
  std::string text = std::to_string(size) + " bytes, sha256 " + digest.finish_hex();
  own_seconds += seconds_since(start);
  return text;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// One indicator per line, of six kinds in turn, each in a sentence of its own.
std::string snapshot() {
  std::string text;
  text.reserve(kIndicators * kBytesPerIndicator + 4096);
  const std::string padding =
      " was observed beaconing at a fixed interval with jitter, consistent with the kit; ";
  const std::size_t per_line = kBytesPerIndicator - 1;
  for (std::size_t i = 0; i < kIndicators; ++i) {
    const std::string hash = base::sha256_hex(std::to_string(i));
    std::string line;
    switch (i % 6) {
      case 0:
        line = "host" + std::to_string(i) + ".bench-example.net";
        break;
      case 1:
        line = "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) +
               "." + std::to_string(i & 255);
        break;
      case 2:
        line = "2001:db8:" + std::to_string(i % 9000 + 1000) + "::" + std::to_string(i / 9000 + 1);
        break;
      case 3:
        line = hash.substr(0, 32);
        break;
      case 4:
        line = hash.substr(0, 40);
        break;
      default:
        line = hash;
        break;
    }
    while (line.size() < per_line) line += padding;
    line.resize(per_line);
    line.back() = ' ';
    text += line;
    text += '\n';
  }
  return text;
}

workflow::WorkflowConfig bench_config() {
  workflow::WorkflowConfig config;
  config.id = "bench";
  config.name = "Bench";
  config.sources = {{"report", model::InputFormat::text, true, std::nullopt}};
  return config;
}

template <typename R>
auto value_of(R result, const char* what) {
  if (!result) fail(what);
  return std::move(*result);
}

void check_ok(const base::Status& status, const char* what) {
  if (!status) fail(std::string(what) + ": " + status.error().to_string());
}

template <typename T>
void check_api(const server::api::ApiResult<T>& result, const char* what) {
  if (!result) fail(std::string(what) + ": " + result.error().body());
}

int setup(const fs::path& dir) {
  fs::create_directories(dir);
  fs::remove(dir / "team.sqlite3");
  auto db = value_of(server::open_team_database(dir), "open");
  check_ok(server::insert_user_row(db, kRita, "token"), "user");
  const workflow::WorkflowConfig config = bench_config();
  auto insert = value_of(db.prepare("INSERT INTO workflows VALUES(?1,?2,1,?3,NULL,'{}','t')"),
                         "prepare insert");
  check_ok(insert.bind_all(config.id, config.name, model::to_compact(config)), "bind");
  check_ok(insert.run(), "insert");
  std::vector<model::SourceInput> inputs;
  inputs.push_back(model::SourceInput::make("report", snapshot(), model::InputFormat::text));
  const auto start = std::chrono::steady_clock::now();
  auto run = value_of(workflow::prepare_workflow_run(config, std::move(inputs), nullptr, nullptr,
                                                     "2026-03-01T08:00:00Z", executor()),
                      "prepare");
  std::printf("prepare_workflow_run: %.2f s, %zu indicators\n", seconds_since(start),
              run.review.indicators.size());
  auto workflow = value_of(server::load_shared_workflow(db, "bench", executor()), "load");
  workflow.replace_run(std::move(run));
  check_ok(db.execute("BEGIN IMMEDIATE"), "begin");
  check_api(server::save_workflow_revision(db, workflow, kRita,
                                           server::api::AuditAction::workflow_prepare,
                                           base::json::Value::Object{}, base::system_clock()),
            "save");
  check_ok(db.execute("COMMIT"), "commit");
  check_ok(db.execute("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
  fs::copy_file(dir / "team.sqlite3", dir / "base.sqlite3", fs::copy_options::overwrite_existing);
  return 0;
}

// Runs `work` cold, then once more with the facts the cold run left in the memo.
void cold_and_warm(const char* name, server::WorkflowMemo& memo,
                   const std::function<void(server::WorkflowMemo*)>& work) {
  own_seconds = 0;
  auto start = std::chrono::steady_clock::now();
  work(nullptr);
  const double cold = seconds_since(start) - own_seconds;
  const double cold_peak = peak_mib();
  own_seconds = 0;
  work(&memo);  // fills the memo as a read before it would
  own_seconds = 0;
  start = std::chrono::steady_clock::now();
  work(&memo);
  const double warm = seconds_since(start) - own_seconds;
  std::printf("%s: cold %.3f s (peak %.0f MiB), warm %.3f s (peak %.0f MiB)\n", name, cold,
              cold_peak, warm, peak_mib());
}

// What SQLite alone takes to write what every save writes (the workflow's row with its whole
// run text, by the save's own statement) and what a publication adds (the release's row with a
// second copy of that text; an empty bundle, so the figure is a floor), each committed: the
// part of a decide or a publish that no work before the write can shorten. A decide's text
// differs from the stored one in its length, so SQLite writes every page of it again; a text of
// the stored length (a publication's save) has only its changed pages written.
void store_writes(base::SqliteConnection& db) {
  auto read = value_of(db.prepare("SELECT run_json,revision,actors_json,config_json,name FROM "
                                  "workflows WHERE id='bench'"),
                       "read");
  if (auto row = read.step(); !row || !*row) fail("read: no bench workflow");
  std::string run_json = read.column_text(0);
  std::int64_t revision = read.column_int64(1);
  const std::string actors_json = read.column_text(2);
  const std::string config_json = read.column_text(3);
  const std::string name = read.column_text(4);
  read.reset();
  const char* const rounds[] = {"a save of a text of another length",
                                "a save of a text of the stored length", "a publication"};
  for (int round = 0; round < 3; ++round) {
    if (round == 0) {
      run_json += ' ';
    } else {
      run_json[run_json.size() / 2] = round == 1 ? '\t' : ' ';
    }
    const auto start = std::chrono::steady_clock::now();
    check_ok(db.execute("BEGIN IMMEDIATE"), "begin");
    auto update = value_of(
        db.prepare("UPDATE workflows SET name=?1,revision=revision+1,config_json=?2,run_json=?3,"
                   "actors_json=?4,updated_at=?5 WHERE id=?6 AND revision=?7"),
        "prepare update");
    check_ok(update.bind_all(name, config_json), "bind");
    check_ok(update.bind_unowned(3, run_json), "bind");
    check_ok(update.bind(4, actors_json), "bind");
    check_ok(update.bind(5, "2026-03-01T08:00:0" + std::to_string(round) + "+00:00"), "bind");
    check_ok(update.bind(6, "bench"), "bind");
    check_ok(update.bind(7, revision), "bind");
    check_ok(update.run(), "update");
    ++revision;
    const double updated = seconds_since(start);
    double inserted = updated;
    if (round == 2) {
      auto insert = value_of(
          db.prepare("INSERT INTO releases(id,workflow_id,revision,actor_id,note,created_at,"
                     "release_json,run_json,bundle,content_hash) "
                     "VALUES('r-bench','bench',?1,?2,'','t','{}',?3,x'','h')"),
          "prepare insert");
      check_ok(insert.bind_all(revision, kRita.id), "bind");
      check_ok(insert.bind_unowned(3, run_json), "bind");
      check_ok(insert.run(), "insert");
      inserted = seconds_since(start);
    }
    check_ok(db.execute("COMMIT"), "commit");
    const double committed = seconds_since(start);
    std::printf("%s, %zu bytes: update %.3f s, release row %.3f s, commit %.3f s, in all %.3f s\n",
                rounds[round], run_json.size(), updated, inserted - updated, committed - inserted,
                committed);
  }
}

// The decisions of the whole run by one member and its publication by another, as the two
// routes make them: each a write of its own, with what the first learnt kept for the second.
void publish(base::SqliteConnection& db) {
  const server::api::User pia = bench_member("u-pia", "Pia", server::api::TeamRole::publisher);
  check_ok(server::insert_user_row(db, pia, "token-pia"), "user");
  // An hour after the run was prepared, so that nothing it keeps has expired yet.
  const base::FixedClock clock(value_of(base::parse_rfc3339("2026-03-01T09:00:00Z"), "time"));
  server::WorkflowMemo memo;
  server::WorkflowContext ctx{db, clock, executor(), &memo};
  const std::int64_t stored =
      value_of(db.query_int64("SELECT revision FROM workflows WHERE id='bench'"), "read");
  auto start = std::chrono::steady_clock::now();
  std::size_t decided_count = 0;
  auto decided = server::write_workflow<server::WorkflowDetail>(
      ctx, "bench", stored,
      [&](server::SharedWorkflow& workflow) -> server::api::ApiResult<server::WorkflowDetail> {
        std::vector<std::string> ids;
        for (const auto& indicator : workflow.run()->review.indicators) {
          ids.push_back(indicator.id);
        }
        decided_count = ids.size();
        check_ok(
            workflow::apply_workflow_decisions(workflow.edit_run(), ids, model::DecisionState::keep,
                                               "seen", workflow.checks()),
            "decide");
        for (const auto& id : ids) workflow.decision_actors[id] = kRita.id;
        check_api(server::save_workflow_revision(db, workflow, kRita,
                                                 server::api::AuditAction::review_decide,
                                                 base::json::Value::Object{}, clock),
                  "save");
        return server::workflow_detail(db, workflow, clock);
      });
  check_api(decided, "decide all");
  std::printf("decide all %zu ids: %.3f s\n", decided_count, seconds_since(start));
  server::api::PublishRequest body;
  body.expected_revision = stored + 1;
  auto digest = value_of(server::read_workflow<std::optional<std::string>>(
                             ctx, "bench",
                             [](server::SharedWorkflow& workflow) {
                               return server::current_candidate_digest(workflow);
                             }),
                         "digest");
  if (!digest) fail("no candidate digest");
  body.expected_digest = *digest;
  start = std::chrono::steady_clock::now();
  auto published = server::publish_workflow(ctx, pia, "bench", body);
  check_api(published, "publish");
  const server::api::ApiResponse answer = published->response();
  const double took = seconds_since(start);
  std::printf("publish: %.3f s (peak %.0f MiB; %s)\n", took, peak_mib(),
              answer_digest(answer).c_str());
}

int run_phase(const fs::path& dir, const std::string& phase) {
  fs::remove(dir / "team.sqlite3-wal");
  fs::remove(dir / "team.sqlite3-shm");
  fs::copy_file(dir / "base.sqlite3", dir / "team.sqlite3", fs::copy_options::overwrite_existing);
  auto db = value_of(server::open_team_database(dir), "open");
  const base::Clock& clock = base::system_clock();
  server::WorkflowMemo memo;
  // Loads are timed apart: a route loads before it works either way.
  auto loaded = [&](server::WorkflowMemo* with) {
    auto start = std::chrono::steady_clock::now();
    auto workflow = value_of(server::load_shared_workflow(db, "bench", executor(), with), "load");
    std::printf("  load %.3f s\n", seconds_since(start));
    return workflow;
  };
  if (phase == "detail") {
    cold_and_warm("workflow_detail", memo, [&](server::WorkflowMemo* with) {
      auto workflow = loaded(with);
      auto start = std::chrono::steady_clock::now();
      auto detail = value_of(server::workflow_detail(db, workflow, clock), "detail");
      // What the route sends: the large members shared, not joined.
      const server::api::ApiResponse answer = detail.response();
      const double took = seconds_since(start);
      std::printf("  detail %.3f s (%s)\n", took, answer_digest(answer).c_str());
      if (with) with->keep("bench", workflow.hand_over());
    });
  } else if (phase == "gate") {
    cold_and_warm("publication_gate", memo, [&](server::WorkflowMemo* with) {
      auto workflow = loaded(with);
      auto start = std::chrono::steady_clock::now();
      auto gate = value_of(server::publication_gate(workflow, clock), "gate");
      std::printf("  gate %.3f s (%zu blockers)\n", seconds_since(start), gate->blockers.size());
      if (with) with->keep("bench", workflow.hand_over());
    });
  } else if (phase == "decide" || phase == "decide1") {
    bool keep = true;
    const bool one = phase == "decide1";
    cold_and_warm(one ? "decide 1 id" : "decide 50,000 ids", memo, [&](server::WorkflowMemo* with) {
      check_ok(db.execute("BEGIN IMMEDIATE"), "begin");
      auto workflow = loaded(with);
      auto start = std::chrono::steady_clock::now();
      std::vector<std::string> ids;
      const auto& indicators = workflow.run()->review.indicators;
      const std::size_t count = one ? 1 : std::min(kDecided, indicators.size() / 2);
      for (std::size_t i = 0; i < count; ++i) ids.push_back(indicators[i * 2].id);
      workflow.edit_indicators(ids).as_of = workflow.run()->as_of;
      check_ok(workflow::apply_workflow_decisions(
                   workflow.edit_indicators(ids), ids,
                   keep ? model::DecisionState::keep : model::DecisionState::exclude, "seen",
                   workflow.checks()),
               "decide");
      keep = !keep;
      for (const auto& id : ids) workflow.decision_actors[id] = kRita.id;
      std::printf("  apply %.3f s\n", seconds_since(start));
      auto saved_at = std::chrono::steady_clock::now();
      check_api(server::save_workflow_revision(db, workflow, kRita,
                                               server::api::AuditAction::review_decide,
                                               base::json::Value::Object{}, clock),
                "save");
      std::printf("  save %.3f s\n", seconds_since(saved_at));
      auto detail_at = std::chrono::steady_clock::now();
      auto detail = value_of(server::workflow_detail(db, workflow, clock), "detail");
      const server::api::ApiResponse answer = detail.response();
      const double took = seconds_since(detail_at);
      std::printf("  detail %.3f s (%s)\n", took, answer_digest(answer).c_str());
      auto commit_at = std::chrono::steady_clock::now();
      check_ok(db.execute("COMMIT"), "commit");
      std::printf("  commit %.3f s; without the load %.3f s\n", seconds_since(commit_at),
                  seconds_since(start) - own_seconds);
      if (with) with->keep("bench", workflow.hand_over());
    });
  } else if (phase == "publish") {
    publish(db);
  } else if (phase == "store") {
    store_writes(db);
  } else {
    fail("phase: setup, detail, gate, decide, decide1, store or publish");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does at start.
  base::tune_allocator();
  if (argc != 3 && argc != 4) {
    fail("usage: team_workflow_bench DIR setup [N]|detail|gate|decide|decide1|store|publish");
  }
  const fs::path dir = argv[1];
  const std::string phase = argv[2];
  if (argc == 4) kIndicators = std::stoul(argv[3]);
  return phase == "setup" ? setup(dir) : run_phase(dir, phase);
}
