#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/limits.h"
#include "base/result.h"

namespace tallyport::base::http {

// The one outbound HTTP client. Whatever the environment says it uses no proxy unless a request
// names one, never follows a redirect (a 3xx answer is returned like any other), verifies the
// certificate and host name, speaks TLS 1.2 or later, and sends no header the caller did not ask
// for beyond Host and a body's Content-Length.

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// The standard reason phrase of a status code ("Not Found"), or empty for a code without one.
std::string_view reason_phrase(long status);

// The first header named `name` (ASCII case-insensitive), or null.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name);

// Field names are tokens; values hold no control character other than a tab, so nothing a
// caller passes can end a header line early and forge another.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

// Connects to `address` (an IP literal) port `address_port` whenever a URL names `host` and
// `port`. The TLS handshake still checks the certificate against `host`, so a checked address
// can be pinned against a second lookup, and tests can point real names at loopback.
struct AddressPin {
  std::string host;
  std::uint16_t port = 443;
  std::string address;
  std::uint16_t address_port = 443;
};

struct ClientOptions {
  // PEM certificates trusted in addition to the system's roots.
  std::string extra_ca_pem;
  std::vector<AddressPin> pins;
};

// What is known when the response headers end, before any body byte is read.
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // as declared, when declared exactly
  std::vector<Header> headers;
};

// Reads a response head one line at a time, each line with its line ending, as the transport
// delivers it. A status line ("HTTP/…") starts a new head, dropping an interim (1xx) answer's
// headers; a header line without a colon is ignored. Returns true on the empty line that ends
// the head of a final (2xx or later) response: `head` is then complete, its content length the
// declared one when it is a decimal number and no Transfer-Encoding is named.
bool read_response_head_line(ResponseHead& head, std::string_view line);

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10000};
  // From the start of the request to the end of the response body.
  std::chrono::milliseconds total_timeout{30000};
  // More body bytes than this ends the transfer as `too_large`.
  std::uint64_t max_body_bytes = kMaxTextBytes;
  // Pins for this request alone, beside the client's own.
  std::vector<AddressPin> pins;
  // The proxy URL to go through, empty for none; hosts matching `no_proxy` (curl's list form:
  // host names and suffixes separated by commas, "*" for all) are reached directly.
  std::string proxy;
  std::string no_proxy;
  // Judges the head of the final response; an error ends the transfer unread, as
  // `refused_head` carrying that error.
  std::function<Status(const ResponseHead&)> check_head;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;
  std::string body;
};

enum class FailureKind {
  request,       // the request could not be built (bad URL or header)
  connect,       // name lookup or connection failed
  tls,           // handshake or certificate verification failed
  timeout,       // a connect or total time limit ran out
  too_large,     // the body passed max_body_bytes
  refused_head,  // check_head refused the response
  transfer,      // anything else on the wire
};

struct Failure {
  FailureKind kind = FailureKind::transfer;
  Error error;
};

class Client {
 public:
  static Result<Client> create(ClientOptions options);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // One request, blocking; connections may be reused by later requests of this client.
  Result<Response, Failure> send(const Request& request);

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tallyport::base::http
