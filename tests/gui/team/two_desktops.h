#pragma once

// Two desktop team clients, Ann's and Bo's, against one real `tallyport serve` on loopback.
// Frames run as the App runs them, through the dispatch, on the real clock.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_fakes.h"
#include "gui/team/team_server_process.h"
#include "support/scratch_dir.h"

namespace tallyport::gui::testing {

// One desktop's team client state, with its own folder and an in-memory secret store.
struct ServerDesktop {
  ServerDesktop(const std::filesystem::path& dir, std::shared_ptr<BackgroundThreads> threads,
                const std::string& url) {
    TeamServices services;
    services.run_request = thread_starter(threads);
    services.start_thread = thread_starter(std::move(threads));
    services.secrets = std::make_shared<FakeSecretStore>();
    state = new_team_state(dir, std::move(services));
    state.session.server_url = url;
  }
  void frame() {
    clock.time = Clock::now();
    dispatch_team_response(state, clock);
  }

  TeamState state;
  TestFrame clock;
};

// `Desktop` is a `ServerDesktop` with what its suite reads of the state.
template <typename Desktop>
class TwoDesktopsTest : public ::testing::Test {
 protected:
  explicit TwoDesktopsTest(const char* folder) : dir_(folder) {}
  ~TwoDesktopsTest() override { threads_->wait_all(); }

  // Runs frames of both desktops until `done`, for at most `limit` of real time.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      ann_.frame();
      bo_.frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void sign_in(Desktop& desktop, const std::string& token) {
    desktop.state.session.access_token = token;
    team_request(desktop.state, SignIn{});
    ASSERT_TRUE(run_until([&] { return desktop.state.idle() && desktop.state.signed_in(); }))
        << desktop.state.status_text;
  }

  tallyport::testing::ScratchDir dir_;
  TeamServerProcess server_{dir_ / "team"};
  std::shared_ptr<BackgroundThreads> threads_ = std::make_shared<BackgroundThreads>();
  Desktop ann_{dir_ / "ann", threads_, server_.url()};
  Desktop bo_{dir_ / "bo", threads_, server_.url()};
};

}  // namespace tallyport::gui::testing
