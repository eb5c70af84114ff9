#pragma once

// `tallyport serve`: everything between the command line handing over its options and the
// process ending.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "agent_provider/chat_completions.h"
#include "base/result.h"
#include "base/time.h"
#include "server/http/app_state.h"
#include "server/http/http_server.h"
#include "server/http/public_origin.h"
#include "server/intel/enrichment_endpoints.h"
#include "service/data_directory.h"

namespace tallyport::server::http {

struct TeamServerOptions {
  BindAddress bind;
  std::optional<std::string> public_origin;
  // Where the first administrator's credentials go when the database has no account yet.
  std::filesystem::path credential_path;
  // How the managed agents' provider requests are made.
  agent_provider::ProviderSettings provider;
  // Where the workflow enrichment lookups find their provider keys.
  EnrichmentSettings enrichment;
};

// The origin rules, the team database (migrated, owner-only, first administrator created
// when there is no account) and the permit pools. The origin is checked before the database
// is touched.
base::Result<AppState> open_app_state(service::DataDirectory data_directory,
                                      const TeamServerOptions& options, const base::Clock& clock,
                                      std::ostream& err);

// Binds, opens the state, prints the start-up lines on `err`, starts the managed-agent runner
// and serves until SIGINT or SIGTERM; returns once every connection has finished and the
// runner has stopped. Every time the server records is read
// from `clock`, and the routes' parallel work runs on `executor`. `timeouts` is for tests.
base::Status run_team_server(service::DataDirectory data_directory,
                             const TeamServerOptions& options, const base::Clock& clock,
                             base::Executor& executor, std::ostream& err,
                             const ServeTimeouts& timeouts = {});

}  // namespace tallyport::server::http
