#pragma once

// The built program's `serve` as a child process on a free loopback port, with the first
// administrator's token once it answers and requests through the program's own HTTP client.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/http.h"
#include "base/json/value.h"
#include "base/process.h"
#include "support/file_bytes.h"
#include "support/json_text.h"
#include "support/loopback_port.h"

namespace tallyport::server::http::testing {

namespace fs = std::filesystem;
using base::json::Value;

class ServerProcess {
 public:
  // `args` come before the program's own; `spawn` may send its output to a file.
  ServerProcess(const std::string& program, std::vector<std::string> args, const fs::path& data,
                const base::SpawnOptions& spawn = {})
      : port_(tallyport::testing::free_loopback_port()), data_(data) {
    args.insert(args.end(), {"--data-dir", data.string(), "serve", "--bind",
                             "127.0.0.1:" + std::to_string(port_)});
    auto child = base::ChildProcess::spawn(program, args, spawn);
    if (child) child_.emplace(std::move(*child));
    auto client = base::http::Client::create({});
    if (client) client_.emplace(std::move(*client));
  }

  bool started() const { return child_.has_value() && client_.has_value(); }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return child_->pid(); }
  base::ChildProcess& child() { return *child_; }

  // The first administrator's token once the server answers with it (60 s at most).
  std::string admin_token() {
    for (int i = 0; i < 1200; ++i) {
      const fs::path file = data_ / "bootstrap-admin.txt";
      if (fs::exists(file)) {
        // The server may still be writing the file when it first appears.
        const auto credential =
            tallyport::testing::try_parse_json_text(tallyport::testing::read_file(file));
        const Value* token = credential ? credential->find("token") : nullptr;
        if (token && token->is_string() && call("GET", "/api/me", token->as_string()).status == 200)
          return token->as_string();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  base::http::Response call(const std::string& method, const std::string& path,
                            const std::string& token, const std::string& body = {}) {
    base::http::Request request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(port_) + path;
    request.headers.push_back({"Authorization", "Bearer " + token});
    if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
    request.body = body;
    auto response = client_->send(request);
    if (!response) return {};
    return std::move(*response);
  }

 private:
  std::uint16_t port_;
  fs::path data_;
  std::optional<base::ChildProcess> child_;
  std::optional<base::http::Client> client_;
};

}  // namespace tallyport::server::http::testing
