/*
 * Each exchange connects to the port set at that moment, writes the raw text as given and reads
 * one reply, while the io_context is reused between exchanges.
 */
#include "server/http/loopback_client.h"

#include "server/http/loopback_socket.h"

namespace tallyport::server::http::testing {

struct LoopbackClient::Io {
  boost::asio::io_context context;
};

LoopbackClient::LoopbackClient(std::uint16_t port) : io_(std::make_unique<Io>()), port_(port) {}

// Defaulted here, where Io is complete, because unique_ptr cannot delete an incomplete type.
LoopbackClient::~LoopbackClient() = default;

Reply LoopbackClient::exchange(const std::string& raw, bool head) {
  auto socket = loopback_connect(io_->context, port_);
  boost::asio::write(socket, boost::asio::buffer(raw));
  boost::beast::flat_buffer buffer;
  return read_reply(socket, buffer, head);
}

}  // namespace tallyport::server::http::testing
