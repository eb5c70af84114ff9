#pragma once

// Socket-level helpers for the tests that hold a loopback connection open themselves (a request
// written in pieces, a reply read late, several connections at once).

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>

#include "server/http/loopback_client.h"

namespace tallyport::server::http::testing {

inline boost::asio::ip::tcp::socket loopback_connect(boost::asio::io_context& io,
                                                     std::uint16_t port) {
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  return socket;
}

// One reply from the socket; a reply that could not be read has status 0.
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

}  // namespace tallyport::server::http::testing
