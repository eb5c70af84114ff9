/*
 * Loads the review if one was named, then starts the desktop with the store, clock and executor of
 * the context. A review that fails to load ends the command before the store is handed over.
 */
#include "main/gui_command.h"

#include <optional>
#include <utility>

#include "gui/run_gui.h"
#include "service/review_service.h"

namespace tallyport::main {

base::Result<model::Review> load_review_for_gui(std::filesystem::path path,
                                                const model::ReviewValidationServices& engine) {
  return service::load_review_file(path, engine);
}

base::Status run_gui_command(const cli::Command::Gui& command, CommandContext& context) {
  std::optional<model::Review> review;
  if (command.review) {
    TP_TRY_ASSIGN(review, load_review_for_gui(*command.review, context.engine));
  }
  // The store is given away here, so context.store must not be used afterwards.
  return gui::run_gui(std::move(context.store), std::move(review), command.screenshot,
                      context.services.clock, context.engine.executor());
}

}  // namespace tallyport::main
