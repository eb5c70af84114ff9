#include "server/http/team_server.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "base/fs.h"
#include "server/agents/managed_runner.h"
#include "server/http/router.h"
#include "server/http/team_handlers.h"
#include "server/store/server_store.h"

namespace tallyport::server::http {
namespace {

std::string display(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  return base::path_text(ec ? path : resolved);
}

// A stop after which every request open at the stop signal was answered says nothing; one
// whose drain deadline closed connections unfinished says so, since its requests were cut.
std::string stopped_line(std::size_t cut, std::chrono::milliseconds drain) {
  if (cut == 0) return {};
  const bool one = cut == 1;
  return "Tallyport team server stopped; " + std::to_string(cut) +
         (one ? " connection" : " connections") + " still open " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(drain).count()) +
         " s after the stop signal " + (one ? "was" : "were") + " closed unfinished\n";
}

}  // namespace

base::Result<AppState> open_app_state(service::DataDirectory data_directory,
                                      const TeamServerOptions& options, const base::Clock& clock,
                                      std::ostream& err) {
  TP_TRY_ASSIGN(ServerOrigin origin, resolve_public_origin(options.public_origin, options.bind));
  TP_TRY_ASSIGN(ServerStore store,
                open_server_store(std::move(data_directory), options.credential_path, clock, err));
  auto checkpointer = base::SqliteCheckpointer::open(store.db);
  if (!checkpointer) return std::move(checkpointer).error().context("Open the team database");
  AppState state;
  state.store = std::make_shared<SharedStore>(
      std::make_unique<StoreAccess>(std::move(store), std::move(*checkpointer)));
  state.public_origin = std::move(origin.public_origin);
  state.allowed_hosts = std::move(origin.allowed_hosts);
  state.clock = &clock;
  state.enrichment = std::make_shared<const EnrichmentSettings>(options.enrichment);
  return state;
}

base::Status run_team_server(service::DataDirectory data_directory,
                             const TeamServerOptions& options, const base::Clock& clock,
                             base::Executor& executor, std::ostream& err,
                             const ServeTimeouts& timeouts) {
  raise_open_file_limit();
  TeamHttpServer server(timeouts);
  TP_TRY_STATUS(server.bind(options.bind.ip(), options.bind.port));
  // With port 0 the system chose one; the origin and the Host values must name that one.
  TeamServerOptions bound = options;
  if (options.bind.port == 0) bound.bind = options.bind.with_port(server.port());
  const std::filesystem::path directory = data_directory.path();
  TP_TRY_ASSIGN(AppState state, open_app_state(std::move(data_directory), bound, clock, err));
  state.executor = &executor;
  state.releases_ahead = std::make_shared<ReleasesAhead>(executor);
  state.error_log = std::make_shared<InternalErrorLog>(err);
  err << "Team data directory: " << display(directory) << "\n" << std::flush;
  Router router = build_router(state);
  const std::shared_ptr<SharedStore> store = state.store;
  server.install(std::move(state), std::move(router));
  err << "Tallyport team server listening on " << bound.bind.text << "\n" << std::flush;
  ManagedAgentRunner runner(
      store, clock, [settings = options.provider](agent_provider::ProviderCall call) {
        return agent_provider::call_chat_completions(std::move(call), settings);
      });
  runner.start();
  // The request threads: a pool of the server's own, which waits on the network and the store.
  // They only read requests and write answers (the store's work runs on the blocking pool), so
  // a few are enough; each one more is one more to wake for work that another would have taken,
  // and waking an idle core costs more than the request itself on a virtual machine: with a
  // thread for each of 15 cores, 304 feed answers over 8 connections came at about half the
  // rate they come at with four.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  auto served = server.run(threads, true);
  // The service has ended; a tick still running records its outcome before this returns.
  runner.stop();
  if (!served) return std::move(served).error().context("Run the team HTTP service");
  err << stopped_line(server.connections_cut_by_drain(), timeouts.drain) << std::flush;
  return {};
}

}  // namespace tallyport::server::http
