// Times the Relationships section of the Team tab in the real window (a display is needed, e.g.
// Xvfb) on a graph of N nodes and 3N edges while the canvas pans left and right: the interval
// between frames and the App's own part of it, median, 95th percentile and worst. The graph
// arrives through the live sync as a server's answer would, fitted into the canvas; the pan
// moves 12 points a frame. A second pass pans at zoom 1 around the middle of the graph, where
// labels are drawn and most nodes are off screen. It prints the vertices and indices a frame
// hands the renderer too.
//
//   graph_canvas_bench [--nodes N] [--frames F]   (500 nodes, 600 frames by default)
//   graph_canvas_bench --nodes N --screenshot PNG [--select]
//   graph_canvas_bench --intel --screenshot PNG     the Intelligence section with a report
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/json/reader.h"
#include "base/temp_file.h"
#include "desktop_scene.h"
#include "gui/app.h"
#include "gui/image.h"
#include "gui/team/http/team_http.h"
#include "gui/walkthrough.h"
#include "gui/window/event_loop.h"
#include "model/json_record.h"
#include "service/data_directory.h"

namespace {

using namespace tallyport;
using namespace tallyport::bench;
using base::json::Value;
using Clock = std::chrono::steady_clock;

// A graph of `n` nodes: a workflow per 100, a source per 20, a host per 10, a member per 50,
// indicators for the rest; 3n edges between pseudo-random pairs.
std::string graph_answer(std::size_t n) {
  model::graph::Document doc;
  std::uint64_t seed = 88172645463325252ULL;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const char* kinds[] = {"ipv4", "domain", "url", "sha256", "email"};
  for (std::size_t i = 0; i < n; ++i) {
    model::graph::Node node;
    node.id = fmt::format("{:016x}{:048x}", next(), i);
    if (i % 100 == 0) {
      node.kind = "workflow";
      node.label = fmt::format("Feed {}", i / 100);
    } else if (i % 20 == 0) {
      node.kind = "source";
      node.label = fmt::format("report-{}.txt", i);
    } else if (i % 10 == 0) {
      node.kind = "host";
      node.label = fmt::format("cdn-{}.drop-zone.example", i);
    } else if (i % 50 == 7) {
      node.kind = "member";
      node.label = fmt::format("Analyst {}", i);
    } else {
      node.kind = "ioc";
      node.indicator_kind = kinds[i % 5];
      node.indicator_id = fmt::format("ind-{}", i);
      node.label = i % 3 == 0
                       ? fmt::format("https://files-{}.cdn-drop.org/payloads/stage-two/{}", i, i)
                       : fmt::format("host-{}.bench-feed.net", i);
    }
    doc.nodes.push_back(std::move(node));
  }
  for (std::size_t e = 0; e < 3 * n; ++e) {
    model::graph::Edge edge;
    edge.id = fmt::format("e{}", e);
    edge.source = doc.nodes[next() % n].id;
    edge.target = doc.nodes[next() % n].id;
    edge.kind = "observed";
    edge.label = "observed in";
    doc.edges.push_back(std::move(edge));
  }
  doc.counts = Value::Object{{"shown_iocs", Value::integer(static_cast<std::int64_t>(n))},
                             {"matched_iocs", Value::integer(static_cast<std::int64_t>(n))}};
  return model::to_compact(doc);
}

struct Plan {
  std::size_t nodes = 500;
  int frames = 600;
  std::optional<std::filesystem::path> png;
  bool select = false;
  bool intel = false;
};

// A workflow with a snapshot and a finished shared lookup of three indicators.
void intel_scene(gui::TeamState& team) {
  auto detail = base::json::parse_json_value(
      R"({"revision":3,"run":{"review":{"indicators":[{"id":"i1"},{"id":"i2"},{"id":"i3"}]}}})");
  team.intel.report = bench::answer_record<server::api::IntelReport>(
      R"({"providers":["VirusTotal","AbuseIPDB","URLhaus"],
    "job":{"status":"succeeded","actor_name":"Ann Analyst","requested_at":"2026-12-16T21:04:10Z",
    "stale":true,"report":{"checked_at":"2026-12-16T21:04:31Z","lookups":5,"indicators":[
      {"indicator_id":"i1","kind":"domain","value":"c2.badcorp.net",
       "caution":"Provider verdicts are advisory.","signals":[]},
      {"indicator_id":"i2","kind":"ipv4","value":"203.0.113.7","caution":"","signals":[]},
      {"indicator_id":"i3","kind":"url","value":"https://stage2.badcorp.net/x","caution":"",
       "signals":[]}]}}})");
  team.workflow.id = "wf";
  gui::hold_workflow_detail(team.workflow, detail ? std::move(*detail) : Value());
  team.current_section = gui::TeamSection::intelligence;
}

// A sign-in without a server: every sync is answered empty, the graph with the bench's graph.
void fake_session(gui::TeamState& team, std::string graph) {
  team.session.server_url = "http://127.0.0.1:9";
  team.session.access_token = std::string(101, 'a');
  team.session.identity = bench::answer_record<server::api::TeamIdentity>(
      R"({"user":{"id":"u1","name":"Ann Analyst","role":"reviewer"}})");
  team.members.list = server::api::MemberList{};
  team.services.live_exchange =
      [graph = std::move(graph)](
          const gui::TeamHttpRequest& request, const gui::TeamClientSettings&,
          const gui::TeamHttpSettings&) -> base::Result<base::http::Response, base::http::Failure> {
    base::http::Response response;
    response.status = 200;
    response.body = request.url.find("/api/graph") != std::string::npos ? graph : "{}";
    return response;
  };
  team.services.exchange = [](const gui::TeamRequestJob&) -> gui::TeamOutcome {
    return Value(Value::Object{});
  };
  team.current_section = gui::TeamSection::relationships;
}

class GraphClient final : public gui::window::FrameClient {
 public:
  GraphClient(const gui::CreationContext& context, const gui::RgbaImage& icon,
              gui::AppOptions options, Plan plan)
      : app_(context, icon, std::move(options)), plan_(std::move(plan)) {
    app_.for_testing().shell.view = gui::ViewId::team;
    fake_session(app_.for_testing().team, graph_answer(plan_.nodes));
    if (plan_.intel) intel_scene(app_.for_testing().team);
  }
  ~GraphClient() override {
    if (plan_.png) return;
    auto report = [](const char* what, std::vector<double> times) {
      if (times.empty()) return;
      std::sort(times.begin(), times.end());
      std::printf("%-36s %7.2f ms median %7.2f ms p95 %7.2f ms worst  (%zu frames)\n", what,
                  times[times.size() / 2], times[times.size() * 95 / 100], times.back(),
                  times.size());
    };
    std::printf("%zu nodes, %zu edges\n", plan_.nodes, 3 * plan_.nodes);
    report("fitted: window frame interval", intervals_[0]);
    report("fitted: App::update", updates_[0]);
    report("zoom 1: window frame interval", intervals_[1]);
    report("zoom 1: App::update", updates_[1]);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<int>& v = vertices_[pass];
      std::vector<int>& i = indices_[pass];
      if (v.empty()) continue;
      std::sort(v.begin(), v.end());
      std::sort(i.begin(), i.end());
      std::printf("%s: %d vertices, %d indices a frame (median)\n", pass == 0 ? "fitted" : "zoom 1",
                  v[v.size() / 2], i[i.size() / 2]);
    }

    std::printf("peak memory %ld KiB\n", peak_kib());
  }
  void update(gui::Frame& frame) override {
    const Clock::time_point start = Clock::now();
    gui::GraphModel& graph = app_.for_testing().team.collaboration.graph;
    const bool loaded =
        plan_.intel || (graph.document.nodes.size() == plan_.nodes && !graph.loading);
    if (!loaded) {
      if (++waited_ > 3000) {
        std::fprintf(stderr, "the graph did not arrive\n");
        frame.close();
      }
    } else if (plan_.png) {
      screenshot_step(frame, graph);
    } else {
      ++count_;
      const int pass = count_ > kWarmup + plan_.frames ? 1 : 0;
      if (count_ == kWarmup + plan_.frames + 1) {
        graph.zoom = 1.0F;
        graph.pan = {-470.0F, 0.0F};
      }
      if (count_ > kWarmup && count_ != kWarmup + plan_.frames + 1) {
        intervals_[pass].push_back(
            std::chrono::duration<double, std::milli>(start - last_).count());
        pan(graph);
        // What the last frame handed the renderer.
        const ImGuiIO& io = ImGui::GetIO();
        vertices_[pass].push_back(io.MetricsRenderVertices);
        indices_[pass].push_back(io.MetricsRenderIndices);
      }
      app_.update(frame);
      if (count_ > kWarmup) updates_[pass].push_back(ms_since(start));
      last_ = start;
      frame.request_repaint_after(std::chrono::milliseconds(0));
      if (count_ > kWarmup + 2 * plan_.frames) frame.close();
      return;
    }
    app_.update(frame);
    frame.request_repaint_after(std::chrono::milliseconds(16));
  }

 private:
  // 12 points a frame, turning after 60 frames, as a steady drag of the background would.
  void pan(gui::GraphModel& graph) {
    if (++steps_ % 60 == 0) step_ = -step_;
    graph.pan.x += step_;
  }
  void screenshot_step(gui::Frame& frame, gui::GraphModel& graph) {
    if (std::optional<gui::RgbaImage> image = frame.take_screenshot()) {
      if (auto written = gui::write_png(*plan_.png, *image); !written) {
        std::fprintf(stderr, "%s\n", written.error().to_string().c_str());
      } else {
        std::printf("wrote %s\n", plan_.png->c_str());
      }
      frame.close();
      return;
    }
    if (plan_.select && graph.selected_node.empty()) {
      // An indicator with relationships, zoomed so that its edge labels show.
      for (const auto& node : graph.document.nodes) {
        if (node.kind == "ioc") {
          graph.selected_node = node.id;
          const gui::GraphPoint at = graph.positions[node.id];
          graph.zoom = 1.0F;
          graph.pan = {-at.x, -at.y};
          break;
        }
      }
    }
    if (++settled_ == 30) frame.request_screenshot();
  }

  static constexpr int kWarmup = 20;
  gui::App app_;
  Plan plan_;
  int count_ = 0;
  int waited_ = 0;
  int settled_ = 0;
  int steps_ = 0;
  float step_ = 12.0F;
  Clock::time_point last_ = Clock::now();
  std::vector<double> intervals_[2];
  std::vector<double> updates_[2];
  std::vector<int> vertices_[2];
  std::vector<int> indices_[2];
};

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--nodes") {
      plan.nodes = static_cast<std::size_t>(std::stoul(next()));
    } else if (arg == "--frames") {
      plan.frames = std::stoi(next());
    } else if (arg == "--screenshot") {
      plan.png = next();
    } else if (arg == "--select") {
      plan.select = true;
    } else if (arg == "--intel") {
      plan.intel = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (plan.nodes == 0 || plan.nodes > 5000) {
    std::fprintf(stderr, "--nodes takes 1 to 5000\n");
    return 2;
  }
  return bench::run_bench_window(
      "graph-canvas-bench",
      [&](const gui::CreationContext& context, const gui::RgbaImage& icon,
          gui::AppOptions options) -> std::unique_ptr<gui::window::FrameClient> {
        return std::make_unique<GraphClient>(context, icon, std::move(options), plan);
      });
}
