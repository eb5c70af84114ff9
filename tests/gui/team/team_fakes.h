#pragma once

// Stand-ins for the team client's seams: a secret store in memory that can be made unavailable,
// a thread starter that keeps the workers for the test to run, and a frame whose clock and
// repaint requests the test reads.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "gui/frame.h"
#include "gui/team/accounts/secret_store.h"
#include "gui/team/team_state.h"
#include "server/api/access_token.h"

namespace tallyport::gui::testing {

class FakeSecretStore final : public SecretStore {
 public:
  base::Status check_available() override {
    if (!available) return base::Error("The system keyring is locked.");
    return {};
  }
  base::Result<std::optional<std::string>> lookup(const std::string& origin,
                                                  const std::string& user_id) override {
    TP_TRY_STATUS(check_available());
    auto found = entries.find({origin, user_id});
    if (found == entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  base::Status store(const std::string& origin, const std::string& user_id,
                     const std::string& token) override {
    TP_TRY_STATUS(check_available());
    entries[{origin, user_id}] = token;
    return {};
  }
  base::Status remove(const std::string& origin, const std::string& user_id) override {
    TP_TRY_STATUS(check_available());
    entries.erase({origin, user_id});
    return {};
  }

  bool available = true;
  std::map<std::pair<std::string, std::string>, std::string> entries;
};

// Keeps every started worker; `run_all` runs them on the test's thread, in order.
struct HeldThreads {
  std::vector<std::function<void()>> held;
  bool refuse = false;

  std::function<void(std::function<void()>)> starter() {
    return [this](std::function<void()> work) {
      if (refuse)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      held.push_back(std::move(work));
    };
  }
  void run_all() {
    auto work = std::exchange(held, {});
    for (auto& w : work) w();
  }
};

class TestFrame final : public Frame {
 public:
  Clock::time_point now() const override { return time; }
  bool close_requested() const override { return false; }
  void cancel_close() override {}
  void close() override {}
  void request_repaint_after(std::chrono::milliseconds delay) override {
    if (!repaint_after || delay < *repaint_after) repaint_after = delay;
  }
  void request_screenshot() override {}
  std::optional<RgbaImage> take_screenshot() override { return std::nullopt; }

  Clock::time_point time{};
  std::optional<std::chrono::milliseconds> repaint_after;
};

// The live exchange of a test that owns no server: the sync and leave requests of the live
// tick are refused here, as an unreachable server would refuse them, and never leave the
// process.
inline TeamHttpExchange no_live_server() {
  return [](const TeamHttpRequest&, const TeamClientSettings&,
            const TeamHttpSettings&) -> base::Result<base::http::Response, base::http::Failure> {
    return base::http::Failure{base::http::FailureKind::connect,
                               base::Error("No team server in this test")};
  };
}

// The body of a decision request.
inline server::api::DecisionRequest decision_body(std::int64_t revision,
                                                  std::vector<std::string> ids,
                                                  model::DecisionState state, std::string reason) {
  server::api::DecisionRequest body;
  body.expected_revision = revision;
  body.ids = std::move(ids);
  body.state = state;
  body.reason = std::move(reason);
  return body;
}

// The body of a publication, a publication request or its approval.
inline server::api::PublishRequest publish_body(std::int64_t revision, std::string digest,
                                                std::string note) {
  server::api::PublishRequest body;
  body.expected_revision = revision;
  body.expected_digest = std::move(digest);
  body.note = std::move(note);
  return body;
}

// A token of the team server's form whose 96 digits repeat `digit`.
inline std::string team_token(char digit) {
  return std::string(server::api::kAccessTokenPrefix) + "_" + std::string(96, digit);
}

}  // namespace tallyport::gui::testing

namespace tallyport::gui::testing {

// Records every exchange the request workers perform and answers it with `answer` (an empty
// object when unset).
struct RecordingExchange {
  std::vector<TeamRequestJob> jobs;
  std::function<TeamOutcome(const TeamRequestJob&)> answer;

  TeamRequestExchange exchange() {
    return [this](const TeamRequestJob& job) -> TeamOutcome {
      jobs.push_back(job);
      if (answer) return answer(job);
      return base::json::Value(base::json::Value::Object{});
    };
  }
  // "GET /api/users" for each recorded job.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& job : jobs) {
      const auto path = job.url.find("/api");
      out.push_back(job.method + " " +
                    (path == std::string::npos ? job.url : job.url.substr(path)));
    }
    return out;
  }
};

}  // namespace tallyport::gui::testing
