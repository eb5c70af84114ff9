#pragma once

// Loopback HTTP and HTTPS servers for tests of outbound clients: a certificate authority made
// at run time, servers whose answers a test scripts per route, and a listener that only counts
// the connections it is offered (a proxy that must never be used).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tallyport::testing {

struct HttpField {
  std::string name;
  std::string value;
};

// A certificate authority that exists only for this process. Certificates it issues are valid
// from an hour ago for a day.
class TestCertificateAuthority {
 public:
  TestCertificateAuthority();
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& certificate_pem() const { return certificate_pem_; }

  struct Leaf {
    std::string certificate_pem;
    std::string key_pem;
  };
  // A server certificate for the given names; an IP literal becomes an IP entry, anything
  // else a DNS entry.
  Leaf issue(const std::vector<std::string>& names) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
};

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  std::vector<HttpField> headers;
  std::string body;

  // The first header named `name` (case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

struct ScriptedReply {
  ScriptedReply(int status_code = 200, std::string body_text = {},
                std::vector<HttpField> header_fields = {})
      : status(status_code), headers(std::move(header_fields)), body(std::move(body_text)) {}

  int status = 200;
  std::vector<HttpField> headers;
  std::string body;
  // Content-Length is added unless a header sets it (or the status has no body).
  bool add_content_length = true;
  // The head goes out at once; the body waits this long (or until the server stops).
  std::chrono::milliseconds stall_before_body{0};
  // Written as they are in place of a formatted answer.
  std::optional<std::string> raw;
};

class TestHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const ReceivedRequest&)>;

  // HTTPS with a certificate from `ca` for `names`.
  TestHttpServer(const TestCertificateAuthority& ca,
                 std::vector<std::string> names = {"localhost", "127.0.0.1"});
  // Plain HTTP.
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:PORT" (or http).
  std::string origin() const;

  // Answers requests for `path` (without query) with `method`; unrouted requests get 404.
  void route(std::string method, std::string path, Handler handler);
  void route(std::string method, std::string path, ScriptedReply reply);

  // Requests received for `path`, of any method.
  int hits(std::string_view path) const;
  std::vector<ReceivedRequest> requests() const;
  // TCP connections accepted, whether or not a request followed.
  int connections() const { return connections_.load(); }

 private:
  struct Tls;
  void start();
  void accept_loop();
  void serve(int fd);
  bool wait_stopping(std::chrono::milliseconds duration);

  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<ReceivedRequest> requests_;
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Accepts and closes TCP connections on loopback, counting them.
class ConnectionRecorder {
 public:
  ConnectionRecorder();
  ~ConnectionRecorder();
  ConnectionRecorder(const ConnectionRecorder&) = delete;
  ConnectionRecorder& operator=(const ConnectionRecorder&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
};

}  // namespace tallyport::testing
