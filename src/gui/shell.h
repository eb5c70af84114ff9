#pragma once

// What every part of the desktop may use: the services the App was made with, the modal
// stack the dialogs stand on, the status strip's message and the current view. Only the GUI
// thread touches it.

#include <functional>
#include <memory>
#include <string>

#include "base/time.h"
#include "gui/background_threads.h"
#include "gui/browser.h"
#include "gui/file_dialogs.h"
#include "gui/fonts.h"
#include "gui/frame.h"
#include "gui/modal.h"
#include "gui/status.h"
#include "gui/view.h"
#include "model/validation.h"
#include "service/store_context.h"

namespace tallyport::gui {

struct Shell {
  const Fonts& fonts;
  float scale = 1.0f;  // the window's content scale
  std::shared_ptr<Waker> waker;
  std::shared_ptr<BackgroundThreads> threads;
  std::shared_ptr<FileDialogs> file_dialogs;
  // Engine checks and re-analysis for opening, analysing and saving reviews.
  const model::ReviewValidationServices* validation = nullptr;
  // The clock of every time the desktop records, and the identifiers of case, profile and
  // publication writes.
  const base::Clock* clock = nullptr;
  std::function<std::string()> new_id;
  // The browsers opened from the desktop, reaped at each frame start.
  std::shared_ptr<LaunchedBrowsers> browsers = std::make_shared<LaunchedBrowsers>();

  ModalStack modals;
  StatusLine status;
  ViewId view = ViewId::review;
  // Set when the desktop has decided to close; the frame then closes the window.
  bool exit_confirmed = false;

  service::StoreContext store_context() const {
    service::StoreContext context{*validation, *clock};
    context.new_id = new_id;
    return context;
  }
};

}  // namespace tallyport::gui
