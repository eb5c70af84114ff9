#pragma once

// Raw HTTP/1.1 over a loopback socket, so tests see exactly what the server writes.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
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

inline Reply read_reply(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
                        bool head = false) {
  namespace bhttp = boost::beast::http;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.skip(head);
  parser.body_limit(64 * 1024 * 1024);
  boost::beast::error_code ec;
  bhttp::read(socket, buffer, parser, ec);
  Reply r;
  if (ec) return r;
  r.status = parser.get().result_int();
  for (const auto& f : parser.get()) r.headers.emplace_back(f.name_string(), f.value());
  r.body = parser.get().body();
  return r;
}

class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port = 0) : port_(port) {}
  void set_port(std::uint16_t port) { port_ = port; }

  boost::asio::ip::tcp::socket connect() {
    boost::asio::ip::tcp::socket socket(io_);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    return socket;
  }

  // One request on a fresh connection.
  Reply exchange(const std::string& raw, bool head = false) {
    auto socket = connect();
    boost::asio::write(socket, boost::asio::buffer(raw));
    boost::beast::flat_buffer buffer;
    return read_reply(socket, buffer, head);
  }

 private:
  boost::asio::io_context io_;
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
