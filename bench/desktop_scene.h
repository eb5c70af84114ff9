#pragma once

// What the desktop benches share: App options that never reach an update feed or a provider,
// and the App under the real window, set up as a scene asks before its first frame.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/allocator.h"
#include "base/json/reader.h"
#include "base/temp_file.h"
#include "engine/analysis.h"
#include "gui/app.h"
#include "gui/image.h"
#include "gui/walkthrough.h"
#include "gui/window/event_loop.h"
#include "model/json_record.h"
#include "service/data_directory.h"

namespace tallyport::bench {

// The process's peak resident memory so far, in KiB.
inline long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The record a bench's fake answer reads as, the way the team client's request reads it; a
// fixture that does not read leaves the record empty.
template <typename Record>
Record answer_record(std::string_view json) {
  auto parsed = base::json::parse_json_value(json);
  if (!parsed) return Record{};
  auto read = model::read_json_value<Record>(std::move(*parsed));
  return read ? std::move(*read) : Record{};
}

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The executor of a bench, as the programs have it.
inline base::Executor& bench_executor() {
  static base::Executor executor(base::Executor::machine_workers());
  return executor;
}

// The engine of the benches, on the real clock.
inline const engine::EngineServices& bench_engine() {
  static const engine::EngineServices engine(base::system_clock(), bench_executor());
  return engine;
}

inline gui::AppOptions bench_options(service::DataDirectory store,
                                     std::optional<model::Review> review,
                                     std::optional<std::filesystem::path> screenshot) {
  return gui::AppOptions{
      .store = std::move(store),
      .review = std::move(review),
      .screenshot = std::move(screenshot),
      .screenshot_slot = std::make_shared<gui::ScreenshotSlot>(),
      .validation = &bench_engine(),
      .file_dialogs = nullptr,
      .analysis_runner = nullptr,
      .updates = {},
      .update_checker =
          [] { return gui::updates::UpdateResult(base::Error("No update feed in the bench")); },
      .threads = nullptr,
      .clock = &base::system_clock(),
      .new_id = {},
      .lookups = std::nullopt,
      .launch_browser = {},
  };
}

class SceneClient final : public gui::window::FrameClient {
 public:
  SceneClient(const gui::CreationContext& context, const gui::RgbaImage& icon,
              gui::AppOptions options, std::function<void(gui::App&)> scene)
      : app_(context, icon, std::move(options)), scene_(std::move(scene)) {}
  void update(gui::Frame& frame) override {
    if (scene_) std::exchange(scene_, nullptr)(app_);
    app_.update(frame);
  }

 private:
  gui::App app_;
  std::function<void(gui::App&)> scene_;
};

// Runs the window until the scene's screenshot is written; 0 when it was, else 1 with the
// error on standard error.
inline int run_scene_window(const gui::window::WindowSettings& settings,
                            const gui::window::ClientFactory& create,
                            const std::filesystem::path& png) {
  base::Status ran = gui::window::run_event_loop(settings, create);
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().to_string().c_str());
    return 1;
  }
  std::printf("wrote %s\n", png.c_str());
  return 0;
}

// The frame client a bench drives, made in the window from its App options.
using BenchClientFactory = std::function<std::unique_ptr<gui::window::FrameClient>(
    const gui::CreationContext&, const gui::RgbaImage& icon, gui::AppOptions)>;

// Runs the desktop window with the client `make` gives, on a new data directory (walkthrough
// already seen) in a temporary folder named after `name`, with the allocator tuned as the
// desktop program tunes it; 0, or 1 with the error on standard error.
inline int run_bench_window(const char* name, const BenchClientFactory& make) {
  // As the desktop program starts: the heap's step, before SQLite's first use.
  base::tune_allocator();
  auto dir = base::TempDir::create(base::system_temp_directory(), name);
  if (!dir) return 1;
  auto store = service::open_store(dir->path() / "data");
  if (!store) return 1;
  std::ofstream(dir->path() / "data" / gui::kWalkthroughMarker) << "seen\n";
  auto icon = gui::decode_png(gui::icon_png());
  if (!icon) return 1;
  gui::window::WindowSettings settings{"Tallyport", 1360, 840, 1100, 680, &*icon};
  std::optional<service::DataDirectory> pending(std::move(*store));
  gui::window::ClientFactory create = [&](const gui::CreationContext& context) {
    return make(context, *icon, bench_options(std::move(*pending), std::nullopt, std::nullopt));
  };
  base::Status ran = gui::window::run_event_loop(settings, create);
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().to_string().c_str());
    return 1;
  }
  return 0;
}

}  // namespace tallyport::bench
