#pragma once

// What every command that runs with the opened store is handed: the store, the two output
// streams and the services the store's operations take from outside.

#include "main/console.h"
#include "main/environment.h"
#include "model/validation.h"
#include "service/data_directory.h"
#include "service/store_context.h"

namespace tallyport::main {

struct CommandContext {
  service::DataDirectory& store;
  Console& console;
  const model::ReviewValidationServices& engine;
  const service::StoreContext& services;
  const Environment& environment;
  // The status the process ends with when the command succeeds: a workflow command that has
  // printed its own refusal sets 2, 3 or 5 here.
  int exit_status = 0;
};

}  // namespace tallyport::main
