// Times the shared review of the Team tab in the real window (a display is needed, e.g. Xvfb)
// on a shared run of 100,000 indicators: the interval between frames and the App's own part of
// it, median and worst, while the table scrolls, while the filter is typed into (a new search
// key every frame), while 50,000 rows are checked and the table scrolls, and while one of the
// 50,000 is unticked and ticked again every other frame with a reason typed (the reason is kept
// as the draft of the selection it was typed for, and comes back with it). Beside the wall
// times it prints CPU times, which other work on the machine changes less: the whole process's
// per frame interval (the software renderer's threads too) and the GUI thread's in App::update.
//
//   team_review_bench [--frames N]            N frames per phase (200)
//   team_review_bench --screenshot PNG [--publication | --keyboard | --end]
//       the review with the focused indicator's panel, or scrolled down to the publication step,
//       or with the keyboard focus on the table's last row after Tab into it and End, or with
//       the keyboard focus on Keep after Tab from the panel's "Original evidence
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/json/reader.h"
#include "base/temp_file.h"
#include "desktop_scene.h"
#include "gui/app.h"
#include "gui/focus/item_probe.h"
#include "gui/focus/keys.h"
#include "gui/image.h"
#include "gui/team/team_dispatch.h"
#include "gui/walkthrough.h"
#include "gui/window/event_loop.h"
#include "service/data_directory.h"

namespace {

using namespace tallyport;
using namespace tallyport::bench;
using base::json::Value;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kIndicators = 100'000;

double cpu_ms(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string id_of(std::size_t i) { return fmt::format("{:064x}", i * 2654435761u); }

Value shared_detail() {
  Value indicators = Value::Array{};
  Value actors = Value::Object{};
  Value approvals = Value::Object{};
  Value changes = Value::Array{};
  const char* kinds[] = {"domain", "ipv4", "url", "sha256"};
  const char* change_kinds[] = {"new", "unchanged", "evidence_changed"};
  for (std::size_t i = 0; i < kIndicators; ++i) {
    const std::string id = id_of(i);
    Value indicator = Value::Object{};
    indicator.set("id", id);
    indicator.set("kind", kinds[i % 4]);
    indicator.set("value", fmt::format("host-{}.branch{}.example", i, i % 97));
    Value decision = Value::Object{};
    decision.set("state", i % 3 == 0 ? "needs_review" : i % 3 == 1 ? "keep" : "exclude");
    decision.set("reason", i % 3 == 0 ? "" : fmt::format("Seen in capture {}", i % 50));
    indicator.set("decision", std::move(decision));
    Value observation = Value::Object{};
    observation.set("source_name", "capture.csv");
    observation.set("location", fmt::format("line {}", i + 2));
    observation.set("context", fmt::format("GET /beacon?id={} HTTP/1.1", i));
    indicator.set("observations", Value::Array{std::move(observation)});
    indicator.set("findings", Value::Array{});
    indicators.push_back(std::move(indicator));
    if (i % 3 != 0) actors.set(id, i % 2 == 0 ? "u2" : "u1");
    if (i % 11 == 0 && i % 3 != 0) {
      approvals.set(id, Value::Object{{"verifier_name", "Cy"}, {"approved_at", "2026-12-01"}});
    }
    Value change = Value::Object{};
    change.set("indicator_id", id);
    change.set("kind", change_kinds[i % 3]);
    changes.push_back(std::move(change));
  }
  Value review = Value::Object{};
  review.set("indicators", std::move(indicators));
  review.set("issues", Value::Array{});
  Value run = Value::Object{};
  run.set("review", std::move(review));
  run.set("changes", std::move(changes));
  Value detail = Value::Object{};
  detail.set("revision", Value::integer(12));
  detail.set(
      "config",
      Value::Object{{"id", "wf"},
                    {"name", "Shared intake · 100,000 indicators"},
                    {"sources", Value::Array{Value::Object{{"id", "feed"}, {"format", "csv"}}}}});
  detail.set("run", std::move(run));
  detail.set("gate", Value::Object{
                         {"pending", Value::integer(33'334)},
                         {"kept", Value::integer(33'333)},
                         {"expired", 0},
                         {"removals", 0},
                         {"passed", false},
                         {"blockers", Value::Array{Value::Object{{"code", "pending_review"},
                                                                 {"message",
                                                                  "Review every pending indicator "
                                                                  "before publishing."}}}}});
  detail.set("candidate_digest", std::string(64, 'c'));
  detail.set("decision_actors", std::move(actors));
  detail.set("decision_approvals", std::move(approvals));
  detail.set("publication_request", Value::Object{{"id", "r1"},
                                                  {"status", "pending"},
                                                  {"candidate_digest", std::string(64, 'c')},
                                                  {"requester_name", "Bo Responder"},
                                                  {"requested_at", "2026-12-16T09:00:00Z"},
                                                  {"note", "Weekly intake"}});
  return detail;
}

// How long a detail took to replace the one held and be indexed, as each change's answer does,
// and how much it raised the peak memory.
double detail_ms = 0.0;
long detail_kib = 0;

void fake_session(gui::TeamState& team) {
  team.session.server_url = "http://127.0.0.1:9";
  team.session.access_token = std::string(101, 'a');
  team.session.identity = bench::answer_record<server::api::TeamIdentity>(
      R"({"user":{"id":"u1","name":"Ann Analyst","role":"publisher"}})");
  team.members.list = bench::answer_record<server::api::MemberList>(
      R"({"users":[{"id":"u1","name":"Ann Analyst"},{"id":"u2","name":"Bo Responder"}]})");
  team.services.live_exchange =
      [](const gui::TeamHttpRequest&, const gui::TeamClientSettings&,
         const gui::TeamHttpSettings&) -> base::Result<base::http::Response, base::http::Failure> {
    base::http::Response response;
    response.status = 200;
    response.body = "{}";
    return response;
  };
  team.services.exchange = [](const gui::TeamRequestJob&) -> gui::TeamOutcome {
    return std::string("The bench sends nothing.");
  };
  team.workflow.id = "wf";
  gui::apply_workflow_detail(team, shared_detail(), false);
  Value detail = shared_detail();
  const long before = peak_kib();
  const Clock::time_point start = Clock::now();
  gui::apply_workflow_detail(team, std::move(detail), false);
  detail_ms = ms_since(start);
  detail_kib = peak_kib() - before;
  team.intel.report =
      bench::answer_record<server::api::IntelReport>(R"({"providers":["virustotal"]})");
}

struct Plan {
  int frames = 200;
  std::optional<std::filesystem::path> png;
  bool publication = false;
  bool keyboard = false;
  bool end = false;
};

class ReviewClient final : public gui::window::FrameClient {
 public:
  ReviewClient(const gui::CreationContext& context, const gui::RgbaImage& icon,
               gui::AppOptions options, Plan plan)
      : app_(context, icon, std::move(options)), plan_(std::move(plan)) {
    app_.for_testing().shell.view = gui::ViewId::team;
    fake_session(app_.for_testing().team);
    if (plan_.png) {
      app_.for_testing().team.review.focused_id = id_of(1);
      if (plan_.keyboard || plan_.end) probe_.attach();
    } else {
      // Made before the timed frames: the frame that checks them times the App, not the bench.
      for (std::size_t i = 0; i < 50'000; ++i) checked_.insert(id_of(i));
    }
  }
  ~ReviewClient() override {
    probe_.detach();
    if (plan_.png) return;
    auto report = [](const char* what, std::vector<double> times) {
      if (times.empty()) return;
      std::sort(times.begin(), times.end());
      std::printf("%-58s %7.2f ms median %7.2f ms worst  (%zu frames)\n", what,
                  times[times.size() / 2], times.back(), times.size());
    };
    for (std::size_t p = 0; p < kPhases; ++p) {
      report(fmt::format("{}: frame interval", names[p]).c_str(), intervals_[p]);
      report(fmt::format("{}: App::update", names[p]).c_str(), updates_[p]);
      report(fmt::format("{}: process CPU per interval", names[p]).c_str(), process_cpu_[p]);
      report(fmt::format("{}: App::update thread CPU", names[p]).c_str(), update_cpu_[p]);
    }
    // The frames that pay once: the first search of the detail lower-cases its texts, and the
    // frame that checks 50,000 rows builds the selection and its facts.
    for (std::size_t p = 0; p < kPhases; ++p) {
      if (!updates_[p].empty()) {
        std::printf("%-58s %7.2f ms\n", fmt::format("{}: first frame", names[p]).c_str(),
                    updates_[p].front());
      }
    }
    std::printf("%-58s %7.2f ms (peak memory +%ld KiB)\n", "a detail replacing the one held",
                detail_ms, detail_kib);
    std::printf("peak memory %ld KiB\n", peak_kib());
  }
  void update(gui::Frame& frame) override {
    const Clock::time_point start = Clock::now();
    const double process_start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    if (plan_.png) {
      screenshot_step(frame);
      const Clock::time_point update_start = Clock::now();
      app_.update(frame);
      // The frame End was pressed in reaches the last row; the next scrolls it into view.
      if (ended_ != 0 && count_ - ended_ <= 1) {
        std::printf("End on the table, frame %d: App::update %.2f ms\n", count_ - ended_,
                    ms_since(update_start));
      }
      probe_.end_frame();
      frame.request_repaint_after(std::chrono::milliseconds(16));
      return;
    }
    const int at = count_ - kWarmup;
    const int phase = at < 0 ? -1 : at / plan_.frames;
    if (phase >= static_cast<int>(kPhases)) {
      frame.close();
      app_.update(frame);
      return;
    }
    gui::TeamState& team = app_.for_testing().team;
    if (phase != 1) team.review.pending_only = false;
    if (phase == 1) {
      // A new search key every frame: type "host-1" a letter at a time, then start again.
      constexpr std::string_view kTyped = "host-12";
      team.review.search = std::string(kTyped.substr(0, static_cast<std::size_t>(at % 8)));
    } else if (phase == 2 && !selected_) {
      team.review.search.clear();
      team.review.checked_ids = std::move(checked_);
      selected_ = true;
    } else if (phase == 3) {
      // Unticked on even frames and ticked back on odd ones, as a click on its checkbox does.
      if (at % 2 == 0) {
        if (at == 3 * plan_.frames) team.review.decision_reason = "Seen in the weekly capture";
        team.review.checked_ids.erase(id_of(7));
      } else {
        team.review.checked_ids.insert(id_of(7));
      }
    }
    if (phase != 1) scroll_table();
    const Clock::time_point update_start = Clock::now();
    const double thread_start = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    app_.update(frame);
    if (phase >= 0) {
      intervals_[phase].push_back(std::chrono::duration<double, std::milli>(start - last_).count());
      updates_[phase].push_back(ms_since(update_start));
      process_cpu_[phase].push_back(process_start - last_process_);
      update_cpu_[phase].push_back(cpu_ms(CLOCK_THREAD_CPUTIME_ID) - thread_start);
    }
    last_ = start;
    last_process_ = process_start;
    ++count_;
    frame.request_repaint_after(std::chrono::milliseconds(0));
  }

 private:
  // The window whose own name (after its parents') begins with `part`.
  ImGuiWindow* window_named(const char* part) {
    ImGuiWindow* found = nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
      const char* own = std::strrchr(window->Name, '/');
      own = own != nullptr ? own + 1 : window->Name;
      if (std::strstr(own, part) != nullptr) found = window;
    }
    return found;
  }
  // 40 points a frame down the table and back up, as a steady scroll would.
  void scroll_table() {
    ImGuiWindow* rows = window_named("team_review_rows");
    if (rows == nullptr || rows->ScrollMax.y <= 0.0f) return;
    offset_ += step_;
    if (offset_ <= 0.0f || offset_ >= rows->ScrollMax.y) step_ = -step_;
    offset_ = std::clamp(offset_, 0.0f, rows->ScrollMax.y);
    ImGui::SetScrollY(rows, offset_);
  }
  void screenshot_step(gui::Frame& frame) {
    ++count_;
    if (std::optional<gui::RgbaImage> image = frame.take_screenshot()) {
      if (auto written = gui::write_png(*plan_.png, *image); !written) {
        std::fprintf(stderr, "%s\n", written.error().to_string().c_str());
      } else {
        std::printf("wrote %s\n", plan_.png->c_str());
      }
      frame.close();
      return;
    }
    if (plan_.keyboard) {
      keyboard_step(frame);
      return;
    }
    if (plan_.end) {
      end_step(frame);
      return;
    }
    // Down to the focused indicator's panel, or to the publication step at the end.
    if (count_ > 5) {
      if (ImGuiWindow* section = window_named("team_section_scroll")) {
        ImGui::SetScrollY(section, plan_.publication ? section->ScrollMax.y
                                                     : std::min(430.0f, section->ScrollMax.y));
      }
    }
    if (count_ == 40) frame.request_screenshot();
  }

  // Tab, a press every third frame, until the keyboard focus is on the panel's "Original
  // evidence" header, then on until it is on Keep, whose focus frame is then taken.
  void keyboard_step(gui::Frame& frame) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[gui::keys::kTab] = false;
    if (count_ < 10 || shot_) return;
    const ImGuiID focus = GImGui->NavId;
    const auto focused = [&](std::string_view label) {
      for (const gui::ProbedItem& item : probe_.items()) {
        if (item.id == focus && item.label.find(label) != std::string::npos) return true;
      }
      return false;
    };
    if (!past_evidence_) past_evidence_ = focused("###original_evidence");
    if (past_evidence_ && focused("Keep")) {
      frame.request_screenshot();
      shot_ = true;
      return;
    }
    if (count_ > 600) {
      std::fprintf(stderr, "Tab never reached Keep from Original evidence\n");
      frame.close();
      return;
    }
    if (count_ % 3 == 0) io.KeysDown[gui::keys::kTab] = true;
  }

  // Tab, a press every third frame, until the keyboard focus is in the table's rows, then End;
  // the focus frame on the last row is taken once it has been scrolled into view.
  void end_step(gui::Frame& frame) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[gui::keys::kTab] = false;
    io.KeysDown[gui::keys::kEnd] = false;
    if (count_ < 10 || shot_) return;
    if (ended_ != 0) {
      if (count_ - ended_ == 20) {
        frame.request_screenshot();
        shot_ = true;
      }
      return;
    }
    const ImGuiID focus = GImGui->NavId;
    const bool in_rows =
        std::any_of(probe_.items().begin(), probe_.items().end(), [&](const gui::ProbedItem& item) {
          return item.id == focus && item.window.find("team_review_rows") != std::string::npos;
        });
    if (in_rows) {
      io.KeysDown[gui::keys::kEnd] = true;
      ended_ = count_;
    } else if (count_ > 600) {
      std::fprintf(stderr, "Tab never reached the table's rows\n");
      frame.close();
    } else if (count_ % 3 == 0) {
      io.KeysDown[gui::keys::kTab] = true;
    }
  }

  static constexpr int kWarmup = 20;
  static constexpr std::size_t kPhases = 4;
  static constexpr const char* names[kPhases] = {"scrolling", "typing in the filter",
                                                 "50,000 selected, scrolling",
                                                 "50,000 selected, one row ticked"};
  gui::App app_;
  Plan plan_;
  gui::ItemProbe probe_;
  bool past_evidence_ = false;
  bool shot_ = false;
  int ended_ = 0;  // the frame End was pressed in
  int count_ = 0;
  bool selected_ = false;
  gui::IdSet checked_;
  float offset_ = 0.0f;
  float step_ = 40.0f;
  Clock::time_point last_ = Clock::now();
  double last_process_ = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
  std::vector<double> intervals_[kPhases];
  std::vector<double> updates_[kPhases];
  std::vector<double> process_cpu_[kPhases];
  std::vector<double> update_cpu_[kPhases];
};

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--frames") {
      plan.frames = std::max(1, std::stoi(next()));
    } else if (arg == "--screenshot") {
      plan.png = next();
    } else if (arg == "--publication") {
      plan.publication = true;
    } else if (arg == "--keyboard") {
      plan.keyboard = true;
    } else if (arg == "--end") {
      plan.end = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  return bench::run_bench_window(
      "team-review-bench",
      [&](const gui::CreationContext& context, const gui::RgbaImage& icon,
          gui::AppOptions options) -> std::unique_ptr<gui::window::FrameClient> {
        return std::make_unique<ReviewClient>(context, icon, std::move(options), plan);
      });
}
