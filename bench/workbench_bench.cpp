// Times the review workbench on a generated 100,000-indicator review in the headless harness:
// recomputing the visible rows for a search, a type filter and each sort column in both
// directions, and whole frames of the App with the table, the inspector and the bars. Prints
// milliseconds and peak memory.
//
//   workbench_bench [--indicators N] [--frames N]
//
// With --window-frames N it opens the real window (a display is needed, e.g. Xvfb) on the
// generated review and times N frames of the event loop, moving the focus down every tenth.
//
// With --screenshot PNG it instead opens the real window (a display is needed, e.g. Xvfb) on a
// case of two reviews, runs Compare and writes the window with the Compare reviews window
// open; --case PNG the same case without Compare; --inspector PNG the table with the inspector
// on the generated review.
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
#include "gui/fonts.h"
#include "gui/headless.h"
#include "gui/image.h"
#include "gui/run_gui.h"
#include "gui/updates/update_check.h"
#include "gui/window/event_loop.h"
#include "gui/workbench/indicator_rows.h"
#include "gui/workspace.h"
#include "model/review.h"
#include "service/case_store.h"
#include "service/data_directory.h"
#include "service/review_service.h"
#include "service/store_context.h"

namespace {

using namespace tallyport;
using namespace tallyport::bench;
using Clock = std::chrono::steady_clock;

// Twenty-five characters that the generated review does not hold: Japanese, Korean and an
// emoji, as a teammate's note or a pasted report brings them.
constexpr std::string_view kNewCharacters =
    "\u4fb5\u5165\u7d4c\u8def\u3092\u89e3\u6790\u3057\u305f\u653b\u6483\u8005"
    "\uce68\uc785\uacbd\ub85c\ubd84\uc11d\uc554\ud638\ud654\ud1b5\uc2e0\ud754"
    "\U0001F525";

// A review of `count` indicators of every kind, each seen one to three times in 200 sources,
// some with findings and reasons, a few with non-ASCII source names and reasons (German, and
// Chinese, Japanese and Korean with an emoji and a character beyond the Basic Multilingual
// Plane, as threat reports carry them).
model::Review generated_review(std::size_t count) {
  model::Review review;
  review.id = "0f8d7c52-5a4b-4e1e-9a67-3c2d1b0a9f8e";
  review.title = "Generated review";
  review.created_at = "2026-12-15T18:00:00+00:00";
  review.profile = model::Profile::default_profile();
  std::vector<model::SharedText> names;
  std::vector<model::SharedText> digests;
  for (int s = 0; s < 200; ++s) {
    const std::string number = std::to_string(s);
    names.emplace_back(s % 10 == 0   ? "Bericht-\u00dcbersicht-" + number + ".txt"
                       : s % 10 == 5 ? "\u5a01\u80c1\u62a5\u544a-\u6771\u4eac-\ubcf4\uace0\uc11c-" +
                                           number + ".txt"
                                     : "report-" + number + ".txt");
    digests.emplace_back(std::string(64, static_cast<char>('a' + s % 6)));
  }
  review.indicators.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    model::Indicator indicator;
    const auto kind = static_cast<model::IndicatorKind>(i % 5);
    switch (kind) {
      case model::IndicatorKind::ipv4:
        indicator.value = fmt::format("10.{}.{}.{}", i / 65536 % 256, i / 256 % 256, i % 256);
        break;
      case model::IndicatorKind::ipv6:
        indicator.value = fmt::format("2001:db8::{:x}", i);
        break;
      case model::IndicatorKind::domain:
        indicator.value = fmt::format("host-{}.example.com", i);
        break;
      case model::IndicatorKind::url:
        indicator.value = fmt::format("https://host-{}.example.net/path/{}", i, i * 7);
        break;
      // The rows take the first five kinds only.
      case model::IndicatorKind::email:
      case model::IndicatorKind::md5:
      case model::IndicatorKind::sha1:
      case model::IndicatorKind::sha256:
      case model::IndicatorKind::sha512:
        indicator.value = fmt::format("user{}@mail-{}.example.org", i, i % 97);
        break;
    }
    indicator.kind = kind;
    indicator.id = model::indicator_identity(kind, indicator.value);
    const std::size_t seen = 1 + i % 3;
    for (std::size_t o = 0; o < seen; ++o) {
      model::Observation observation;
      const std::size_t source = (i * 7 + o * 13) % names.size();
      observation.source_id = names[source];
      observation.source_name = names[source];
      observation.source_sha256 = digests[source];
      observation.location = fmt::format("line {}", i + o);
      observation.raw = indicator.value;
      observation.context = "seen near " + indicator.value;
      indicator.observations.push_back(std::move(observation));
    }
    if (i % 11 == 0) {
      indicator.findings.push_back(model::Finding{"warninglist_match", model::Severity::warning,
                                                  "Matches local warning list 'cdn' (hostname).",
                                                  "cdn"});
    }
    if (i % 4 == 0) {
      indicator.decision.state = model::DecisionState::keep;
      indicator.decision.reason =
          i % 8 == 0 ? "\u5df2\u786e\u8ba4 C2 \u901a\u4fe1 \u3001\u691c\u51fa\u6e08\u307f "
                       "\ud655\uc778\ub428 \U0001F6A8 \U0002000B"
                     : "Seen in the beacon traffic of case " + std::to_string(i % 50);
    }
    review.indicators.push_back(std::move(indicator));
  }
  return review;
}

// The fastest and the median of five recomputations of the visible rows for one key, as the
// table makes them while a review is shown (the tie order is computed once per review).
void time_rows(const char* what, const model::Review& review, const gui::ReviewIndex& index,
               gui::IndicatorRows& rows, gui::RowCacheKey key) {
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    std::optional<std::string> focused;
    std::string reason;
    std::size_t page = 0;
    ++key.change_counter;  // a new key each time, as a decision or a reuse makes one
    const Clock::time_point start = Clock::now();
    rows.refresh(review, index, key, gui::RowFocus{focused, reason, page});
    runs.push_back(ms_since(start));
  }
  std::sort(runs.begin(), runs.end());
  std::printf("%-36s %7.1f ms best %7.1f ms median  (%zu rows)\n", what, runs[0], runs[2],
              rows.visible().size());
}

int timing(std::size_t count, int frames) {
  auto dir = base::TempDir::create(base::system_temp_directory(), "workbench-bench");
  if (!dir) return 1;
  auto store = service::open_store(dir->path() / "data");
  if (!store) return 1;
  const Clock::time_point made = Clock::now();
  model::Review generated = generated_review(count);
  std::printf("generated %zu indicators in %.0f ms\n", count, ms_since(made));

  gui::testing::Harness harness;
  gui::App& app =
      harness.start(bench_options(std::move(*store), std::move(generated), std::nullopt));
  const model::Review& review = *app.for_testing().work.review;
  const gui::ReviewIndex& index = app.for_testing().work.index;
  {
    // What installing a review adds for the fonts: a walk over its texts (the characters are
    // known already, so only the walk is timed), then the atlas rebuilt for the new ones.
    const Clock::time_point start = Clock::now();
    gui::want_review_glyphs(harness.fonts, review);
    std::printf("%-36s %7.1f ms\n", "review's characters asked of the atlas", ms_since(start));
    const Clock::time_point built = Clock::now();
    harness.frame();
    std::printf("%-36s %7.1f ms (%d rebuilds)\n", "first frame, atlas rebuilt", ms_since(built),
                harness.atlas_builds);
    // The harness rebuilds in the frame, as the window once did: the whole cost of a rebuild.
    harness.fonts.want(kNewCharacters);
    const Clock::time_point again = Clock::now();
    harness.frame();
    std::printf("%-36s %7.1f ms\n", "frame, atlas rebuilt for 25 more", ms_since(again));
  }

  gui::RowCacheKey key;
  key.review_id = review.id;
  gui::IndicatorRows rows;
  {
    std::optional<std::string> focused;
    std::string reason;
    std::size_t page = 0;
    const Clock::time_point start = Clock::now();
    rows.refresh(review, index, key, gui::RowFocus{focused, reason, page});
    std::printf("%-36s %7.1f ms\n", "first rows of the review", ms_since(start));
  }
  time_rows("all rows, Type ascending", review, index, rows, key);
  const std::pair<const char*, const char*> searches[] = {
      {"search \"HOST-4\" (ASCII)", "HOST-4"},
      {"search \"\u00dcBERSICHT\" (non-ASCII)", "\u00dcBERSICHT"},
      {"search \"beacon\" (reasons)", "beacon"},
      {"search without a match", "zz-no-such-text"},
  };
  for (const auto& [what, text] : searches) {
    gui::RowCacheKey searched = key;
    searched.search = gui::lower_search_text(text);
    time_rows(what, review, index, rows, searched);
  }
  gui::RowCacheKey typed = key;
  typed.type_filter = model::IndicatorKind::domain;
  time_rows("type filter Domain", review, index, rows, typed);
  gui::RowCacheKey kept = key;
  kept.decision_filter = model::DecisionState::keep;
  time_rows("decision filter Kept", review, index, rows, kept);
  for (std::size_t c = 0; c < gui::kSortColumns; ++c) {
    for (bool descending : {false, true}) {
      gui::RowCacheKey sorted = key;
      sorted.sort_column = static_cast<gui::SortColumn>(c);
      sorted.sort_descending = descending;
      const std::string what = fmt::format("sort {} {}", gui::column_title(sorted.sort_column),
                                           descending ? "descending" : "ascending");
      time_rows(what.c_str(), review, index, rows, sorted);
    }
  }

  // Whole frames: the first builds the rows and the layout; later ones only draw what shows,
  // with a Down key every tenth frame.
  harness.frame();
  std::vector<double> times;
  for (int f = 0; f < frames; ++f) {
    if (f % 10 == 0) harness.key(gui::keys::kDown);
    const Clock::time_point start = Clock::now();
    harness.frame();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  std::printf("%-36s %7.2f ms median %7.2f ms worst  (%d frames)\n", "frame (table + inspector)",
              times[times.size() / 2], times.back(), frames);
  // With every row checked the header check box has to look at all of them.
  harness.key(gui::keys::letter('A'), true);
  harness.frames(2);
  times.clear();
  for (int f = 0; f < frames; ++f) {
    const Clock::time_point start = Clock::now();
    harness.frame();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  std::printf("%-36s %7.2f ms median %7.2f ms worst  (%zu checked)\n", "frame, all rows checked",
              times[times.size() / 2], times.back(),
              app.for_testing().workbench_state.checked.ids().size());
  app.for_testing().workbench_state.search_text = "example";
  const Clock::time_point start = Clock::now();
  harness.frame();
  std::printf("%-36s %7.1f ms\n", "frame with a new search", ms_since(start));
  std::printf("drawn rows %zu..%zu of %zu, %d vertices; peak memory %ld KiB\n",
              app.for_testing().workbench_state.rows.drawn().first,
              app.for_testing().workbench_state.rows.drawn().end,
              app.for_testing().workbench_state.rows.visible().size(),
              ImGui::GetDrawData()->TotalVtxCount, peak_kib());
  return 0;
}

// The App under the real window, timed frame by frame: the interval between two frames (input,
// layout, drawing and the buffer swap) and the App's own part of it.
class FrameTimer final : public gui::window::FrameClient {
 public:
  FrameTimer(const gui::CreationContext& context, const gui::RgbaImage& icon,
             gui::AppOptions options, int frames)
      : app_(context, icon, std::move(options)), fonts_(context.fonts), frames_(frames) {}
  ~FrameTimer() override {
    auto report = [](const char* what, std::vector<double> times) {
      if (times.empty()) return;
      std::sort(times.begin(), times.end());
      std::printf("%-36s %7.2f ms median %7.2f ms p95 %7.2f ms worst  (%zu frames)\n", what,
                  times[times.size() / 2], times[times.size() * 95 / 100], times.back(),
                  times.size());
    };
    report("window frame interval", intervals_);
    report("window frame, App::update", updates_);
    std::printf("peak memory %ld KiB\n", peak_kib());
  }
  void update(gui::Frame& frame) override {
    const Clock::time_point start = Clock::now();
    // The first frames lay the window out and build the rows; they are not timed.
    const bool timed = count_ > kWarmup;
    if (timed)
      intervals_.push_back(std::chrono::duration<double, std::milli>(start - last_).count());
    if (count_ == kWarmup + frames_ / 2) {
      // Halfway, characters that the atlas lacks, as a status message or a pasted text brings
      // them: the frames meanwhile, and how long until they are drawn.
      fonts_.want(kNewCharacters);
      asked_ = start;
      asked_at_ = intervals_.size();
    }
    if (asked_ && fonts_.body->FindGlyphNoFallback(static_cast<ImWchar>(U'\u4fb5')) != nullptr) {
      std::printf("%-36s %7.1f ms, worst frame interval meanwhile %.1f ms\n",
                  "25 new characters drawn after", ms_since(*asked_),
                  *std::max_element(intervals_.begin() + static_cast<std::ptrdiff_t>(asked_at_),
                                    intervals_.end()));
      asked_.reset();
    }
    if (count_ % 10 == 0) app_.for_testing().workbench.move_focus(gui::RowStep::next);
    app_.update(frame);
    if (timed) updates_.push_back(ms_since(start));
    last_ = start;
    frame.request_repaint_after(std::chrono::milliseconds(0));
    if (++count_ > kWarmup + frames_) frame.close();
  }

 private:
  static constexpr int kWarmup = 10;
  gui::App app_;
  const gui::Fonts& fonts_;
  int frames_;
  std::optional<Clock::time_point> asked_;
  std::size_t asked_at_ = 0;
  int count_ = 0;
  Clock::time_point last_ = Clock::now();
  std::vector<double> intervals_;
  std::vector<double> updates_;
};

int window_frames(std::size_t count, int frames) {
  auto dir = base::TempDir::create(base::system_temp_directory(), "workbench-window");
  if (!dir) return 1;
  auto store = service::open_store(dir->path() / "data");
  if (!store) return 1;
  std::ofstream(dir->path() / "data" / gui::kWalkthroughMarker) << "seen\n";
  std::optional<model::Review> review = generated_review(count);
  auto icon = gui::decode_png(gui::icon_png());
  if (!icon) return 1;
  gui::window::WindowSettings settings{"Tallyport", 1360, 840, 1100, 680, &*icon};
  std::optional<service::DataDirectory> pending(std::move(*store));
  gui::window::ClientFactory create = [&](const gui::CreationContext& context) {
    gui::AppOptions options = bench_options(std::move(*pending), std::move(review), std::nullopt);
    return std::make_unique<FrameTimer>(context, *icon, std::move(options), frames);
  };
  std::printf("%zu indicators\n", count);
  base::Status ran = gui::window::run_event_loop(settings, create);
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().to_string().c_str());
    return 1;
  }
  return 0;
}

enum class Scene { inspector, open_case, compare };

int screenshot(const std::filesystem::path& png, Scene shown) {
  const bool compare = shown != Scene::inspector;
  auto dir = base::TempDir::create(base::system_temp_directory(), "workbench-scene");
  if (!dir) return 1;
  auto store = service::open_store(dir->path() / "data");
  if (!store) return 1;
  std::ofstream(dir->path() / "data" / gui::kWalkthroughMarker) << "seen\n";
  std::optional<model::Review> review;
  std::string case_id;
  if (compare) {
    service::StoreContext services{bench_engine(), base::system_clock()};
    auto created =
        service::create_case(*store, "Phishing wave", model::Profile::default_profile(), services);
    if (!created) return 1;
    auto analyse = [](std::string title, std::string text) {
      std::vector<model::SourceInput> sources;
      sources.push_back(
          model::SourceInput::make("mail-export.txt", std::move(text), model::InputFormat::text));
      return bench_engine().analyse_sources(std::move(sources), model::Profile::default_profile(),
                                            title);
    };
    auto first = analyse("Monday triage",
                         "beacon 203.0.113.7 login.evil-example.com https://cdn.bad.example/a.js "
                         "198.51.100.23 d41d8cd98f00b204e9800998ecf8427e");
    auto second = analyse("Tuesday ##2 follow-up",
                          "beacon 203.0.113.7 login.evil-example.com 192.0.2.44 "
                          "https://drop.bad.example/stage2 d41d8cd98f00b204e9800998ecf8427e");
    if (!first || !second) return 1;
    std::vector<std::size_t> all{0, 1};
    (void)service::decide_indicators(*first, all, model::DecisionState::keep, "C2 seen in proxy",
                                     base::system_clock());
    if (!service::save_review_to_case(*store, *created, std::move(*first), services) ||
        !service::save_review_to_case(*store, *created, std::move(*second), services)) {
      return 1;
    }
    case_id = created->id;
  } else {
    // The first row, focused at the start, carries 60 observations and the inspector is asked
    // for a page past its last, so the pager shows the last page.
    review = generated_review(100000);
    model::Indicator& first = review->indicators.front();
    while (first.observations.size() < 60) first.observations.push_back(first.observations.front());
  }
  auto icon = gui::decode_png(gui::icon_png());
  if (!icon) return 1;
  auto slot = std::make_shared<gui::ScreenshotSlot>();
  gui::window::WindowSettings settings{"Tallyport", 1360, 840, 1100, 680, &*icon};
  std::optional<service::DataDirectory> pending(std::move(*store));
  gui::window::ClientFactory create = [&](const gui::CreationContext& context) {
    gui::AppOptions options = bench_options(std::move(*pending), std::move(review), png);
    options.screenshot_slot = slot;
    auto scene = [shown, case_id](gui::App& app) {
      if (shown == Scene::inspector) {
        app.for_testing().workbench_state.evidence_page = 3;
        return;
      }
      app.for_testing().workspace.request_action(gui::AppAction{gui::AppAction::OpenCase{case_id}});
      if (shown == Scene::open_case) return;
      if (app.for_testing().work.open_case)
        app.for_testing().workbench_state.baseline_id =
            app.for_testing().work.open_case->reviews.front().id;
      app.for_testing().workbench.compare_with_baseline();
    };
    return std::make_unique<SceneClient>(context, *icon, std::move(options), scene);
  };
  return run_scene_window(settings, create, png);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 100000;
  int frames = 200;
  int window = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--indicators") count = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--frames") frames = std::atoi(argv[i + 1]);
    if (flag == "--window-frames") window = std::atoi(argv[i + 1]);
    if (flag == "--screenshot") return screenshot(argv[i + 1], Scene::compare);
    if (flag == "--case") return screenshot(argv[i + 1], Scene::open_case);
    if (flag == "--inspector") return screenshot(argv[i + 1], Scene::inspector);
  }
  if (window > 0) return window_frames(count, window);
  return timing(count, frames);
}
