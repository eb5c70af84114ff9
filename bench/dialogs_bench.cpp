// Times the Cases view over a store of many cases and the profile editor over a profile with
// many warning lists, as whole App frames in the headless harness. Prints milliseconds.
//
//   dialogs_bench [--cases N] [--frames N]
//
// With --screenshots DIR it instead opens the real window three times (a display is needed,
// e.g. Xvfb) and writes DIR/import.png (the import dialog with staged files and pasted text),
// DIR/cases.png (the Cases view with an open case, its reviews and a publication) and
// DIR/profiles.png (the profile editor with warning lists and custom columns).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/temp_file.h"
#include "desktop_scene.h"
#include "engine/analysis.h"
#include "gui/app.h"
#include "gui/headless.h"
#include "gui/image.h"
#include "gui/run_gui.h"
#include "gui/window/event_loop.h"
#include "service/case_publication.h"
#include "service/case_store.h"
#include "service/data_directory.h"
#include "service/review_service.h"
#include "service/store_context.h"

namespace {

using namespace tallyport;
using namespace tallyport::bench;
using Clock = std::chrono::steady_clock;

// Runs `text` through the shared bench engine as a single text source under the default profile. A
// failed analysis aborts the process, so callers get a review without checking for an error.
model::Review analysed(std::string title, std::string text) {
  std::vector<model::SourceInput> sources;
  sources.push_back(
      model::SourceInput::make("proxy-export.txt", std::move(text), model::InputFormat::text));
  auto review =
      bench_engine().analyse_sources(std::move(sources), model::Profile::default_profile(), title);
  if (!review) std::abort();
  return std::move(*review);
}

// Starts from a default-constructed profile and changes its allowed types, warning lists and
// export columns. Both the editor scene and timing() use it, and timing() repeats its first
// warning list, so that list must exist.
model::Profile edited_profile() {
  model::Profile profile;
  profile.id = "phishing";
  profile.name = "Phishing wave triage";
  // Erases by position, so it relies on the default order of allowed_types and on there being at
  // least two entries.
  profile.allowed_types.erase(profile.allowed_types.begin() + 1);  // no ipv6
  for (int i = 0; i < 3; ++i) {
    model::WarningList list;
    list.name = fmt::format("Known sinkholes {}", i + 1);
    list.description = "Addresses our registrar points seized domains at";
    list.type = i == 1 ? model::ListKind::Cidr : model::ListKind::Hostname;
    // The lists grow with i: 10, 20 and 30 entries, each the same value repeated.
    list.list.assign(static_cast<std::size_t>(10 * (i + 1)), "sinkhole.example");
    // A version is a JSON value, so the first list carries text, the second the number 7, and the
    // third keeps its default.
    if (i == 0) list.version = base::json::Value(std::string("2026-12"));
    if (i == 1) list.version = base::json::Value(std::uint64_t{7});
    profile.warning_lists.push_back(std::move(list));
  }
  profile.export_settings.columns.push_back({"first_source", "first seen in"});
  return profile;
}

// A case of two reviews, the first published, and two more cases.
std::string fill_cases(const service::DataDirectory& store, const std::filesystem::path& dir) {
  // The same engine and clock serve every store call below.
  service::StoreContext services{bench_engine(), base::system_clock()};
  for (const char* name : {"Credential phishing, finance", "Commodity loader sweep"}) {
    if (!service::create_case(store, name, model::Profile::default_profile(), services)) {
      std::abort();
    }
  }
  // Made apart from the two cases above because its handle is needed to save and publish reviews,
  // and its id is what the caller opens.
  auto created =
      service::create_case(store, "Phishing wave", model::Profile::default_profile(), services);
  if (!created) std::abort();
  model::Review first = analysed("Monday triage",
                                 "beacon 203.0.113.7 login.evil-example.com "
                                 "https://cdn.bad.example/a.js 198.51.100.23");
  // Decisions are addressed by position in first.indicators: 0 and 1 are kept here, and the loop
  // below gathers everything from 2 on to be excluded, so no indicator is decided twice.
  std::vector<std::size_t> two{0, 1};
  if (!service::decide_indicators(first, two, model::DecisionState::keep, "C2 in proxy log",
                                  base::system_clock())) {
    std::abort();
  }
  std::vector<std::size_t> rest;
  for (std::size_t i = 2; i < first.indicators.size(); ++i) rest.push_back(i);
  if (!service::decide_indicators(first, rest, model::DecisionState::exclude, "",
                                  base::system_clock()))
    std::abort();
  model::Review second = analysed("Tuesday follow-up",
                                  "beacon 203.0.113.7 192.0.2.44 https://drop.bad.example/stage2");
  // Copied after the decisions are made and before `first` is moved into the case, because
  // publishing needs the decided review once more.
  const model::Review published = first;
  // The calls run left to right and stop at the first failure, so the publication is attempted
  // only after both reviews are saved.
  if (!service::save_review_to_case(store, *created, std::move(first), services) ||
      !service::save_review_to_case(store, *created, std::move(second), services) ||
      !service::publish_case_review(store, *created, published, dir / "phishing-wave-1.zip",
                                    services)) {
    std::abort();
  }
  return created->id;
}

// Selects both the data screenshot() prepares and the App state set before the first frame.
enum class Scene { import, cases, profiles };

// Builds a fresh store in its own temporary folder for each picture, so one scene's data does not
// show in another. The factory and scene lambdas hold references to locals here, which works
// because the event loop finishes before this function returns. Setup failures return 1.
int screenshot(const std::filesystem::path& png, Scene which) {
  auto dir = base::TempDir::create(base::system_temp_directory(), "dialogs-scene");
  if (!dir) return 1;
  auto store = service::open_store(dir->path() / "data");
  if (!store) return 1;
  // The unnamed stream closes at the end of the statement, so the marker is on disk before the App
  // is built. An ofstream creates no folders, so the data folder has to exist by this point.
  std::ofstream(dir->path() / "data" / gui::kWalkthroughMarker) << "seen\n";
  std::string case_id;
  // Filled while the store is still owned here; further down it is moved towards the App. In the
  // other scenes case_id stays empty.
  if (which == Scene::cases) case_id = fill_cases(*store, dir->path());
  std::vector<std::filesystem::path> evidence;
  for (const char* name : {"mail-headers.txt", "proxy-2026-12-14.csv", "sandbox-report.json"}) {
    // The files are written for every scene, but only the import scene hands them to the App. All
    // three hold the same line whatever their extension.
    evidence.push_back(dir->path() / name);
    std::ofstream(evidence.back()) << "beacon 203.0.113.7 login.evil-example.com\n";
  }
  auto icon = gui::decode_png(gui::icon_png());
  if (!icon) return 1;
  // The settings keep a pointer to the icon, so `icon` must outlive the window.
  gui::window::WindowSettings settings{"Tallyport", 1360, 840, 1100, 680, &*icon};
  // Holds the store until the window asks for its client. The factory moves it out, so the factory
  // can serve one client only.
  std::optional<service::DataDirectory> pending(std::move(*store));
  gui::window::ClientFactory create = [&](const gui::CreationContext& context) {
    // SceneClient calls this once, just before the App's first update, so the first frame already
    // shows the chosen state.
    auto scene = [&, which](gui::App& app) {
      switch (which) {
        case Scene::import:
          app.for_testing().workspace.new_import();
          app.for_testing().workspace.spawn_file_reader(evidence);
          app.for_testing().work.pasted_text =
              "From: billing@evil-example.com\nSee https://drop.bad.example/inv";
          break;
        case Scene::cases:
          // The case is opened through an action request, as case_id names a record in the store,
          // while the view is switched directly.
          app.for_testing().workspace.request_action(
              gui::AppAction{gui::AppAction::OpenCase{case_id}});
          app.for_testing().shell.view = gui::View::cases;
          break;
        case Scene::profiles:
          // Placed straight into the working state; the profile is not saved to the store first.
          app.for_testing().work.active_profile = edited_profile();
          app.for_testing().shell.view = gui::View::profiles;
          break;
      }
    };
    // Passing `png` in the options is what asks the App for the picture; run_scene_window only
    // reports the path afterwards.
    return std::make_unique<SceneClient>(
        context, *icon, bench_options(std::move(*pending), std::nullopt, png), scene);
  };
  return run_scene_window(settings, create, png);
}

// Stops at the first scene that fails and returns its code; pictures already written stay in
// place.
int screenshots(const std::filesystem::path& dir) {
  if (int failed = screenshot(dir / "import.png", Scene::import)) return failed;
  if (int failed = screenshot(dir / "cases.png", Scene::cases)) return failed;
  return screenshot(dir / "profiles.png", Scene::profiles);
}

// Draws one untimed frame first, so the one-off cost of switching views stays out of the figures.
// The result is the upper middle of the sorted times: 100 frames give index 50, the 51st fastest.
// `frames` must be at least 1.
double median_frame(gui::testing::Harness& harness, int frames) {
  harness.frame();
  std::vector<double> times;
  for (int f = 0; f < frames; ++f) {
    const Clock::time_point start = Clock::now();
    harness.frame();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Measures three things in turn on one store: creating the cases, starting the App over them, and
// drawing frames of two views in the same App.
int timing(int cases, int frames) {
  auto dir = base::TempDir::create(base::system_temp_directory(), "dialogs-bench");
  if (!dir) return 1;
  auto store = service::open_store(dir->path() / "data");
  if (!store) return 1;
  std::ofstream(dir->path() / "data" / gui::kWalkthroughMarker) << "seen\n";
  // The first call to bench_engine() builds the engine and its executor here, outside both timed
  // spans below.
  service::StoreContext services{bench_engine(), base::system_clock()};
  const Clock::time_point made = Clock::now();
  for (int i = 0; i < cases; ++i) {
    if (!service::create_case(*store, fmt::format("Case {}", i), model::Profile::default_profile(),
                              services)) {
      return 1;
    }
  }
  std::printf("created %d cases in %.0f ms\n", cases, ms_since(made));
  gui::testing::Harness harness;
  const Clock::time_point opened = Clock::now();
  // The store moves into the App, so all cases must be created before this call.
  gui::App& app = harness.start(bench_options(std::move(*store), std::nullopt, std::nullopt));
  std::printf("%-40s %7.1f ms\n", "App start with the case list", ms_since(opened));
  app.for_testing().shell.view = gui::View::cases;
  std::printf("%-40s %7.2f ms median (%d frames)\n", "frame of the Cases view",
              median_frame(harness, frames), frames);
  model::Profile profile = edited_profile();
  // Pads the three lists with copies of the first: 97 more of 10 entries each, 1,030 entries in
  // all with the original 10, 20 and 30. The count also appears in the printed label below.
  profile.warning_lists.resize(100, profile.warning_lists[0]);
  app.for_testing().work.active_profile = profile;
  app.for_testing().shell.view = gui::View::profiles;
  std::printf("%-40s %7.2f ms median (%d frames)\n", "frame of the editor, 100 lists",
              median_frame(harness, frames), frames);
  return 0;
}

}  // namespace

// Reads the arguments as flag and value pairs. A last flag without a value is ignored, so `--cases
// 500 --frames` leaves frames at 100, and an unknown flag is skipped together with its value.
// `--screenshots` returns as soon as it is reached, so no timing runs.
int main(int argc, char** argv) {
  int cases = 2000;
  int frames = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--cases") cases = std::atoi(argv[i + 1]);
    if (flag == "--frames") frames = std::atoi(argv[i + 1]);
    if (flag == "--screenshots") return screenshots(argv[i + 1]);
  }
  return timing(cases, frames);
}
