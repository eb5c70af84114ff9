#pragma once

// Raw HTTP/1.1 over a loopback socket, so tests see exactly what the server writes. The socket
// code lives in loopback_client.cpp, so a route test does not parse the networking library;
// loopback_socket.h gives the few tests that hold a socket themselves its helpers.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyport::server::http::testing {

struct Reply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return "(none)";
  }
};

class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port = 0);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  void set_port(std::uint16_t port) { port_ = port; }
  std::uint16_t port() const { return port_; }

  // One request on a fresh connection; a reply that could not be read has status 0.
  Reply exchange(const std::string& raw, bool head = false);

 private:
  struct Io;
  std::unique_ptr<Io> io_;
  std::uint16_t port_;
};

// `extra` holds whole header lines ("Name: value\r\n"); a body gets its length.
inline std::string request(std::string_view method, std::string_view target,
                           std::string_view extra = {}, const std::string& body = {},
                           std::string_view host = "127.0.0.1:4783") {
  std::string out = std::string(method) + " " + std::string(target) +
                    " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" + std::string(extra);
  if (!body.empty() || method == "POST" || method == "PUT") {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return out + "\r\n" + body;
}

inline std::string error_body(std::string_view code, std::string_view message) {
  return std::string(R"({"error":{"code":")") + std::string(code) + R"(","message":")" +
         std::string(message) + "\"}}";
}

}  // namespace tallyport::server::http::testing
