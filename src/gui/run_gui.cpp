#include "gui/run_gui.h"

#include <fmt/format.h>

#include "base/mutex.h"
#include "engine/analysis.h"
#include "gui/app.h"
#include "gui/fonts.h"
#include "gui/portal_chooser.h"
#include "gui/window/event_loop.h"

namespace tallyport::gui {

namespace {

class AppClient final : public window::FrameClient {
 public:
  AppClient(const CreationContext& context, const RgbaImage& icon, AppOptions options)
      : app_(context, icon, std::move(options)) {}
  void update(Frame& frame) override { app_.update(frame); }

 private:
  App app_;
};

}  // namespace

base::Error native_interface_error(const base::Error& failure) {
  return base::Error(fmt::format("Could not open the native interface: {}", failure.to_string()));
}

base::Status run_gui(service::DataDirectory store, std::optional<model::Review> review,
                     std::optional<std::filesystem::path> screenshot, const base::Clock& clock,
                     base::Executor& executor) {
  const engine::EngineServices engine(clock, executor);
  auto slot = std::make_shared<ScreenshotSlot>();
  auto threads = std::make_shared<BackgroundThreads>();
  base::Result<RgbaImage> icon = decode_png(icon_png());
  if (!icon) return icon.error().context("Decode the bundled Tallyport icon");

  window::WindowSettings settings{std::string(kWindowTitle), 1360, 840, 1100, 680, &*icon};
  const bool screenshot_mode = screenshot.has_value();
  // The store moves into the App when the window exists; if the window never opens it is
  // dropped here, which releases the lock before the error is reported.
  std::optional<service::DataDirectory> pending(std::move(store));
  window::ClientFactory create = [&](const CreationContext& context) {
    AppOptions options{.store = std::move(*pending),
                       .review = std::move(review),
                       .screenshot = std::move(screenshot),
                       .screenshot_slot = slot,
                       .validation = &engine,
                       .file_dialogs = desktop_file_dialogs(),
                       .analysis_runner = analysis_worker,
                       .updates = updates::update_settings_from_environment(),
                       .update_checker = updates::UpdateChecker{},
                       .threads = threads,
                       .clock = &clock,
                       .new_id = {},
                       .lookups = std::nullopt,
                       .launch_browser = {}};
    pending.reset();
    return std::make_unique<AppClient>(context, *icon, std::move(options));
  };
  base::Status ran = window::run_event_loop(settings, create);
  pending.reset();
  // A worker that outlived the window owns all it touches, but it must not run on while the
  // process tears down its global state; none of them runs for long (the update check stops
  // within 10 seconds, and the window does not close during an import or analysis).
  threads->wait_all();
  if (!ran) return native_interface_error(ran.error());
  if (!screenshot_mode) return {};
  if (!slot->mutex.try_lock()) return base::Error("Screenshot state lock failed");
  const base::MutexLock lock(slot->mutex, std::adopt_lock);
  if (!slot->value) return base::Error("The screenshot was not captured");
  if (auto* failure = std::get_if<std::string>(&*slot->value)) return base::Error(*failure);
  return {};
}

}  // namespace tallyport::gui
