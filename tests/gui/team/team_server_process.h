#pragma once

// A real `tallyport serve` of its own data directory on a free loopback port, for the team
// client's tests against the server.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json/reader.h"
#include "base/process.h"
#include "gui/app.h"
#include "gui/headless.h"
#include "gui/team/http/team_http.h"
#include "support/loopback_port.h"

namespace tallyport::gui::testing {

// A team server of its own data directory, stopped when dropped.
class TeamServerProcess {
 public:
  explicit TeamServerProcess(const std::filesystem::path& data)
      : TeamServerProcess(data, TALLYPORT_BINARY_DIR "/tallyport", {}) {}
  // `program` takes `leading` before the command line of `tallyport` (the fake providers' build
  // takes their port, authority and key).
  TeamServerProcess(const std::filesystem::path& data, const std::string& program,
                    std::vector<std::string> leading)
      : data_(data) {
    port_ = tallyport::testing::free_loopback_port();
    base::SpawnOptions options;
    for (std::string arg : {std::string("--data-dir"), data.string(), std::string("serve"),
                            std::string("--bind"), "127.0.0.1:" + std::to_string(port_)}) {
      leading.push_back(std::move(arg));
    }
    auto child = base::ChildProcess::spawn(program, leading, options);
    if (child) child_.emplace(std::move(*child));
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Ends the server now, as a crash or a stopped machine would.
  void stop() { child_.reset(); }

  // The first administrator's token, once the server has written it and answers with it; a
  // sanitized server on a loaded machine can take tens of seconds to start.
  std::string admin_token() {
    for (int i = 0; i < 1200; ++i) {
      std::ifstream in(data_ / "bootstrap-admin.txt");
      auto file = base::json::parse_json_value(std::string(std::istreambuf_iterator<char>(in), {}));
      if (file && file->is_object() && file->find("token") && file->find("token")->is_string()) {
        TeamRequestJob probe;
        probe.method = "GET";
        probe.url = url() + "/api/me";
        probe.token = file->find("token")->as_string();
        if (std::holds_alternative<base::json::Value>(perform_team_request(probe)))
          return probe.token;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

 private:
  std::filesystem::path data_;
  std::uint16_t port_ = 0;
  std::optional<base::ChildProcess> child_;
};

// Frames until the harness's team client has been idle for ten frames in a row, 5 ms apart and
// at most `limit` frames: an answer often starts its follow-up request a frame or two later,
// and a control is disabled while one runs. A live sync in flight counts as busy too: its
// answer can start a request of its own (the first one brings the agent catalogue's revision,
// and with it the catalogue's reload), which would take the next click's place.
inline void settle_team_client(Harness& harness, int limit) {
  int quiet = 0;
  for (int i = 0; i < limit && quiet < 10; ++i) {
    harness.frame();
    const TeamState& team = harness.app().for_testing().team;
    const bool busy = !team.idle() || team.workflow.refresh_list ||
                      team.agents.agents_reload_pending ||
                      team.collaboration.sync_receiver.has_value();
    quiet = busy ? 0 : quiet + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  harness.frames(2);
}

}  // namespace tallyport::gui::testing
