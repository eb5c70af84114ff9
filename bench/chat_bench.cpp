// Times the chat tab in the real window (a display is needed, e.g. Xvfb) on a room of 1,000
// messages of mixed lengths (short notes, up to 4,000 characters, text beyond the Basic
// Multilingual Plane) while the list scrolls up and down: the interval between frames and the
// App's own part of it, median, 95th percentile and worst.
//
//   chat_bench [--frames N]
//   chat_bench --screenshot PNG [--edit]     the busy room, or its edit window open
//   chat_bench --server URL --token TOKEN --screenshot PNG
//       signs in to a running team server and writes the chat once its messages have arrived
//   chat_bench --sync [SYNCS]
//       no window: times the chat's part of the live sync, answers of 100 new messages, 20
//       edits, 12 rooms and 30 notifications parsed and applied to a room held at its
//       1,000-message cap (2,000 syncs by default), median and worst, parse included and apart
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/temp_file.h"
#include "desktop_scene.h"
#include "gui/app.h"
#include "gui/image.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/collaboration/live_feed.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/http/team_requests.h"
#include "gui/walkthrough.h"
#include "gui/window/event_loop.h"
#include "server/api/chat_answers.h"
#include "service/data_directory.h"

namespace {

using namespace tallyport;
using namespace tallyport::bench;
using base::json::Value;
using Clock = std::chrono::steady_clock;

const char* const kWords[] = {"beacon",     "callback",   "domain",   "blocklist", "proxy",
                              "résumé",     "Größe",      "域名",     "ドメイン",  "도메인",
                              "\U0001F6A8", "\U00020B9F", "sinkhole", "triage",    "C2"};

std::string words(std::size_t count, std::size_t seed) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (!out.empty()) out += (i % 40 == 0) ? "\n" : " ";
    out += kWords[(seed + i * 7) % std::size(kWords)];
  }
  return out;
}

Value message(std::int64_t id, const std::string& body, bool own) {
  Value m = Value::Object{};
  m.set("id", Value::integer(id));
  m.set("body", body);
  m.set("actor_name", own ? "Ann Analyst" : (id % 3 == 0 ? "Bo Responder" : "Cy Hunter"));
  m.set("actor_id", own ? "u1" : "u2");
  m.set("actor_kind", "human");
  m.set("created_at",
        fmt::format("2026-03-05T{:02}:{:02}:{:02}Z", id / 3600 % 24, id / 60 % 60, id % 60));
  m.set("edit_version", Value::integer(0));
  m.set("edited_at", id % 17 == 0 ? Value("2026-03-05T12:00:00Z") : Value());
  if (id % 5 == 0) m.set("reply_to", Value::integer(id - 2));
  if (id % 11 == 0) {
    Value mention = Value::Object{};
    mention.set("user_id", "u2");
    mention.set("name", "Bo Responder");
    mention.set("kind", "human");
    m.set("mentions", Value::Array{std::move(mention)});
  }
  if (id % 13 == 0) {
    Value indicator = Value::Object{};
    indicator.set("id", "i" + std::to_string(id));
    indicator.set("kind", "domain");
    indicator.set("value", "login.evil-example.com");
    m.set("indicator", std::move(indicator));
    m.set("workflow_id", "w1");
  }
  return m;
}

// 1,000 messages: most short, every seventh a few hundred words, every fiftieth 4,000
// characters.
std::vector<server::api::ChatMessage> busy_room() {
  Value::Array out;
  for (std::int64_t id = 1; id <= 1000; ++id) {
    const auto seed = static_cast<std::size_t>(id);
    std::string body;
    if (id % 50 == 0) {
      body = words(800, seed);
      std::size_t pos = 0;
      std::size_t chars = 0;
      while (pos < body.size() && chars < 4000) {
        const auto c = static_cast<unsigned char>(body[pos]);
        pos += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
      }
      body.resize(pos);
    } else if (id % 7 == 0) {
      body = words(60 + seed % 200, seed);
    } else {
      body = words(3 + seed % 12, seed);
    }
    out.push_back(message(id, body, id % 4 == 0));
  }
  Value answer;
  answer.set("messages", std::move(out));
  return server::api::read_chat_messages(std::move(answer));
}

// Sign-in of a bench without a server: every sync is answered empty, no request leaves.
void fake_session(gui::TeamState& team) {
  team.session.server_url = "http://127.0.0.1:9";
  team.session.access_token = std::string(101, 'a');
  team.session.identity = bench::answer_record<server::api::TeamIdentity>(
      R"({"user":{"id":"u1","name":"Ann Analyst","role":"reviewer"}})");
  team.members.list = server::api::MemberList{};
  team.services.live_exchange =
      [](const gui::TeamHttpRequest&, const gui::TeamClientSettings&,
         const gui::TeamHttpSettings&) -> base::Result<base::http::Response, base::http::Failure> {
    base::http::Response response;
    response.status = 200;
    response.body = "{}";
    return response;
  };
  team.services.exchange = [](const gui::TeamRequestJob&) -> gui::TeamOutcome {
    return Value(Value::Object{});
  };
  team.collaboration.feed.messages = busy_room();
  team.collaboration.feed.messages_has_older = true;
}

// The sync answer of `round`: 100 messages after those of the rounds before, edits of 20 of
// the round before's, and the rooms and notifications every answer carries.
std::string chat_sync_answer(std::int64_t round) {
  Value::Array messages;
  for (std::int64_t id = round * 100 + 1; id <= round * 100 + 100; ++id) {
    messages.push_back(
        message(id, words(3 + static_cast<std::size_t>(id) % 40, static_cast<std::size_t>(id)),
                id % 4 == 0));
  }
  Value::Array edits;
  for (std::int64_t id = round * 100 - 99; id <= round * 100 - 80; ++id) {
    Value edited = message(id, "edited " + words(6, static_cast<std::size_t>(id)), true);
    edited.set("edit_version", Value::integer(1));
    edits.push_back(
        Value::Object{{"event_id", Value::integer(id)}, {"message", std::move(edited)}});
  }
  Value::Array rooms;
  for (int i = 0; i < 12; ++i) {
    rooms.push_back(
        Value::Object{{"last_message_id", Value::integer(round * 100)},
                      {"last_read_id", Value::integer(round * 100 - i)},
                      {"mentions", Value::integer(i % 3)},
                      {"name", fmt::format("Room {}", i)},
                      {"room_key", i == 0 ? std::string("team") : fmt::format("workflow:wf-{}", i)},
                      {"unread", Value::integer(i)},
                      {"workflow_id", i == 0 ? Value() : Value(fmt::format("wf-{}", i))}});
  }
  Value::Array notifications;
  for (int i = 0; i < 30; ++i) {
    notifications.push_back(Value::Object{{"actor_name", "Bo Responder"},
                                          {"created_at", "2026-03-05T12:00:00Z"},
                                          {"edited_at", Value()},
                                          {"mention", i % 2 == 0},
                                          {"message_id", Value::integer(round * 100 - i)},
                                          {"preview", words(12, static_cast<std::size_t>(i))},
                                          {"reply", i % 3 == 0},
                                          {"unread", true}});
  }
  Value answer = Value::Object{};
  answer.set("edits", std::move(edits));
  answer.set("messages", std::move(messages));
  answer.set("messages_has_older", true);
  answer.set("next_edit", Value::integer(round * 100));
  answer.set("next_message", Value::integer(round * 100 + 100));
  answer.set("notifications", std::move(notifications));
  answer.set("rooms", std::move(rooms));
  return base::json::to_compact(answer);
}

int sync_bench(int syncs) {
  // Sixteen answers in turn, 1,600 ids: past the cap, a returning answer's ids are older than
  // those held and are merged and dropped again, as a slow reader's late pages would be.
  std::vector<std::string> answers;
  for (std::int64_t round = 1; round <= 16; ++round) answers.push_back(chat_sync_answer(round));
  gui::LiveFeed feed;
  std::vector<double> whole;
  std::vector<double> applied;
  std::size_t held = 0;
  for (int i = 0; i < syncs; ++i) {
    const Clock::time_point start = Clock::now();
    auto parsed = base::json::parse_json_value(answers[static_cast<std::size_t>(i) % 16]);
    if (!parsed) return 1;
    const Clock::time_point read = Clock::now();
    (void)gui::apply_sync_answer(feed, *parsed, std::nullopt, gui::Clock::time_point{});
    held += feed.messages.size() + feed.rooms.size() + feed.notifications.size();
    const Clock::time_point end = Clock::now();
    whole.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    applied.push_back(std::chrono::duration<double, std::micro>(end - read).count());
  }
  auto report = [](const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-36s median %8.1f us, worst %8.1f us\n", what, times[times.size() / 2],
                times.back());
  };
  std::printf("syncs %d, records held %zu\n", syncs, held);
  report("one sync (parse and apply)", whole);
  report("apply alone", applied);
  std::printf("peak memory %ld KiB\n", peak_kib());
  return 0;
}

struct Plan {
  int frames = 600;
  std::optional<std::filesystem::path> png;
  bool edit = false;
  std::string server;
  std::string token;
};

class ChatClient final : public gui::window::FrameClient {
 public:
  ChatClient(const gui::CreationContext& context, const gui::RgbaImage& icon,
             gui::AppOptions options, Plan plan)
      : app_(context, icon, std::move(options)), plan_(std::move(plan)) {
    app_.for_testing().shell.view = gui::ViewId::team;
    app_.for_testing().team.current_section = gui::TeamSection::messages;
    gui::TeamState& team = app_.for_testing().team;
    if (plan_.server.empty()) {
      fake_session(team);
    } else {
      team.session.server_url = plan_.server;
      team.session.access_token = plan_.token;
      gui::team_request(team, gui::SignIn{});
    }
  }
  ~ChatClient() override {
    if (plan_.png) return;
    auto report = [](const char* what, std::vector<double> times) {
      if (times.empty()) return;
      std::sort(times.begin(), times.end());
      std::printf("%-30s %7.2f ms median %7.2f ms p95 %7.2f ms worst  (%zu frames)\n", what,
                  times[times.size() / 2], times[times.size() * 95 / 100], times.back(),
                  times.size());
    };
    report("window frame interval", intervals_);
    report("window frame, App::update", updates_);
    std::printf("peak memory %ld KiB\n", peak_kib());
  }
  void update(gui::Frame& frame) override {
    const Clock::time_point start = Clock::now();
    const bool timed = !plan_.png && count_ > kWarmup;
    if (timed) {
      intervals_.push_back(std::chrono::duration<double, std::milli>(start - last_).count());
      scroll_list();
    }
    if (plan_.png) screenshot_step(frame);
    app_.update(frame);
    if (timed) updates_.push_back(ms_since(start));
    last_ = start;
    frame.request_repaint_after(std::chrono::milliseconds(plan_.png ? 16 : 0));
    if (!plan_.png && ++count_ > kWarmup + plan_.frames) frame.close();
  }

 private:
  // Moves the message list 40 points a frame, up from the newest message to the oldest and
  // back down, as a steady scroll would.
  void scroll_list() {
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* window : GImGui->Windows) {
      if (std::strstr(window->Name, "chat_history_viewport") != nullptr) list = window;
    }
    if (list == nullptr || list->ScrollMax.y <= 0.0f) return;
    if (offset_ < 0.0f) offset_ = list->ScrollMax.y;
    offset_ += step_;
    if (offset_ <= 0.0f || offset_ >= list->ScrollMax.y) step_ = -step_;
    offset_ = std::clamp(offset_, 0.0f, list->ScrollMax.y);
    ImGui::SetScrollY(list, offset_);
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
    gui::TeamState& team = app_.for_testing().team;
    gui::LiveFeed& feed = team.collaboration.feed;
    const bool loaded = team.signed_in() && !feed.messages.empty() && team.idle();
    if (!loaded) {
      if (count_ > 3000) {
        std::fprintf(stderr, "no messages arrived: %s\n", team.status_text.c_str());
        frame.close();
      }
      return;
    }
    if (plan_.edit && !feed.message_edit) {
      for (auto it = feed.messages.rbegin(); it != feed.messages.rend(); ++it) {
        if (it->actor_id == "u1") {
          feed.message_edit =
              gui::MessageEdit{gui::open_room_key(team), it->body, it->id, 0, false};
          break;
        }
      }
    }
    // The busy room a little above its newest card, a long one, so that several cards show.
    if (!plan_.edit && settled_ == 10) {
      for (ImGuiWindow* window : GImGui->Windows) {
        if (std::strstr(window->Name, "chat_history_viewport") != nullptr) {
          ImGui::SetScrollY(window, std::max(0.0f, window->ScrollMax.y - 700.0f));
        }
      }
    }
    if (++settled_ == 30) frame.request_screenshot();
  }

  static constexpr int kWarmup = 20;
  gui::App app_;
  Plan plan_;
  int count_ = 0;
  int settled_ = 0;
  float offset_ = -1.0f;  // none yet: start at the newest message
  float step_ = -40.0f;
  Clock::time_point last_ = Clock::now();
  std::vector<double> intervals_;
  std::vector<double> updates_;
};

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--frames") {
      plan.frames = std::stoi(next());
    } else if (arg == "--screenshot") {
      plan.png = next();
    } else if (arg == "--edit") {
      plan.edit = true;
    } else if (arg == "--server") {
      plan.server = next();
    } else if (arg == "--token") {
      plan.token = next();
    } else if (arg == "--sync") {
      const std::string count = i + 1 < argc ? argv[i + 1] : std::string();
      return sync_bench(!count.empty() && count[0] != '-' ? std::max(1, std::stoi(next())) : 2000);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  return bench::run_bench_window(
      "chat-bench",
      [&](const gui::CreationContext& context, const gui::RgbaImage& icon,
          gui::AppOptions options) -> std::unique_ptr<gui::window::FrameClient> {
        return std::make_unique<ChatClient>(context, icon, std::move(options), plan);
      });
}
