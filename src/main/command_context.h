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
};

}  // namespace tallyport::main
