#pragma once

// The desktop application's one entry, for the command line's `gui` and for
// `tallyport-desktop`.

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "base/time.h"
#include "model/review.h"
#include "service/data_directory.h"

namespace tallyport::gui {

inline constexpr std::string_view kWindowTitle = "Tallyport";

// Opens the window and runs the desktop until it closes. The store (and with it the
// data-directory lock) belongs to the desktop from here on and is released when it ends.
// With a screenshot path the window closes after capturing one frame into that PNG file.
// Every time the desktop records is read from `clock`; its parallel work runs on `executor`.
base::Status run_gui(service::DataDirectory store, std::optional<model::Review> review,
                     std::optional<std::filesystem::path> screenshot, const base::Clock& clock,
                     base::Executor& executor);

// "Could not open the native interface: {}" with the window layer's text.
base::Error native_interface_error(const base::Error& failure);

}  // namespace tallyport::gui
