#pragma once

// What every command that runs with the opened store is handed: the store, the two output
// streams and the services the store's operations take from outside.

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "main/console.h"
#include "main/environment.h"
#include "model/validation.h"
#include "service/data_directory.h"
#include "service/store_context.h"

namespace tallyport::main {

// What a command has finished with but leaves to the end of the process. The program's entry
// ends without freeing these: the system takes the address space back at once, while freeing
// a large review piece by piece costs about as long as writing it.
class HeldUntilExit {
 public:
  template <class T>
  void hold(T&& value) {
    held_.push_back(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
  }

 private:
  std::vector<std::shared_ptr<void>> held_;
};

struct CommandContext {
  service::DataDirectory& store;
  Console& console;
  const model::ReviewValidationServices& engine;
  const service::StoreContext& services;
  const Environment& environment;
  // The status the process ends with when the command succeeds: a workflow command that has
  // printed its own refusal sets 2, 3 or 5 here.
  int exit_status = 0;
  // Where a command puts its large structures when it is done; absent, they are freed as usual.
  HeldUntilExit* held_until_exit = nullptr;
};

// Hands `value` over to be freed with the process, when the process allows it.
template <class T>
void hold_until_exit(CommandContext& context, T& value) {
  if (context.held_until_exit != nullptr) context.held_until_exit->hold(std::move(value));
}

}  // namespace tallyport::main
