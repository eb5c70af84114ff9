/*
 * Sends blocking HTTP requests through one libcurl easy handle and returns either a response or a
 * classified failure. Client::create prepares the handle and parses the extra root certificates.
 * Client::send checks the request, sets curl's options afresh and runs the transfer, during which
 * curl passes head lines to on_header and body pieces to on_body, both of which write to one
 * Transfer in send's frame. A callback that stops the transfer records the reason there and
 * returns 0, and send reads that record before curl's own code. Handle and roots belong to
 * Client::State, so one client must not run two sends at once.
 */
#include "base/http.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "base/text.h"
#include "base/url.h"

namespace tallyport::base::http {
namespace {

// Line endings are stripped at the back only, because a header line arrives with its CRLF still
// attached. The result is a view into the caller's buffer and owns nothing.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Takes digits from the first character to the last: from_chars accepts no leading space or sign
// for an unsigned type, and the check of `end` refuses trailing text. "12" gives 12, while "+5",
// "5, 5" and a number that does not fit 64 bits give nothing.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Owns a header or connect-to list for one scope. curl stores just the pointer it is given, so the
// list has to outlive curl_easy_perform. Copying is disabled because two owners would free the
// same list twice.
struct CurlSlist {
  curl_slist* list = nullptr;
  CurlSlist() = default;
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  ~CurlSlist() { curl_slist_free_all(list); }
  // curl_slist_append copies the text, so a temporary string may be passed.
  void append(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// Several threads may create clients at the same time; call_once lets one of them run the
// process-wide setup while the others wait for it to finish.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one transfer, reached from curl's callbacks.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  ResponseHead head;
  bool too_large = false;
  std::optional<Error> refused;
  // The body as it arrives, in blocks of fixed size, joined once it is complete: a growing
  // string would hold its old and new buffer at once at every doubling, so that a body refused
  // at the cap would first have taken twice the cap.
  std::vector<std::string> blocks;
  // Body bytes accepted so far, which is the sum of the block sizes until join_body runs. It never
  // passes the request's max_body_bytes, because on_body checks before adding.
  std::uint64_t received = 0;

  void join_body() {
    std::string& body = response.body;
    body.clear();
    // The total is known by now, so one allocation is enough and the appends below do not regrow
    // the string.
    body.reserve(static_cast<std::size_t>(received));
    for (std::string& block : blocks) {
      body.append(block);
      // Swapping with an empty string gives the block's buffer back at once; clear() would keep
      // the capacity allocated until the loop is over.
      std::string().swap(block);
    }
    blocks.clear();
  }
};

// 4 MiB, so a 10 MiB body fills two blocks and half of a third. reserve may grant slightly more,
// and on_body fills whatever capacity it finds.
constexpr std::size_t kBodyBlockBytes = 4 << 20;

// curl calls this once for each complete head line. Returning the full length lets the transfer go
// on, and returning less aborts it. When the line completes a final head, status and headers are
// copied to the response and check_head is asked, so a refusal comes before body bytes are stored.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!read_response_head_line(transfer->head, std::string_view(data, size * count))) {
    return size * count;
  }
  transfer->response.status = transfer->head.status;
  transfer->response.headers = transfer->head.headers;
  if (transfer->request->check_head) {
    auto verdict = transfer->request->check_head(transfer->head);
    if (!verdict) {
      // The caller's own error is kept here so that send can hand it back unchanged.
      transfer->refused = std::move(verdict).error();
      return 0;
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // Tested before anything is stored, so a refused piece leaves no trace in the blocks. A body of
  // exactly the cap passes: with a cap of 100 and 90 received, 10 more bytes are taken and 11 are
  // refused.
  if (transfer->received + bytes > transfer->request->max_body_bytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->received += bytes;
  std::string_view rest(data, bytes);
  // One piece may span two blocks: with 100 bytes free in the last block and 16384 arriving, 100
  // go there and 16284 into a new block. An append never exceeds the free capacity, so a block is
  // not reallocated once reserved.
  while (!rest.empty()) {
    if (transfer->blocks.empty() ||
        transfer->blocks.back().size() == transfer->blocks.back().capacity()) {
      transfer->blocks.emplace_back();
      transfer->blocks.back().reserve(kBodyBlockBytes);
    }
    std::string& block = transfer->blocks.back();
    const std::size_t taken = std::min(rest.size(), block.capacity() - block.size());
    block.append(rest.substr(0, taken));
    rest.remove_prefix(taken);
  }
  return bytes;
}

// Derives the general ErrorKind from the failure's kind: request becomes invalid_input, too_large
// stays too_large, and the other kinds count as io. An empty cause is not attached.
Failure failure(FailureKind kind, std::string message, std::string cause = {}) {
  Error error(std::move(message), kind == FailureKind::request     ? ErrorKind::invalid_input
                                  : kind == FailureKind::too_large ? ErrorKind::too_large
                                                                   : ErrorKind::io);
  if (!cause.empty()) error.caused_by(std::move(cause));
  return Failure{kind, std::move(error)};
}

}  // namespace

// A code outside the table, such as 306 or 599, gives an empty view, so callers have to cope with
// a status that has no phrase. The views point at string literals and stay valid for the whole
// run.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

bool read_response_head_line(ResponseHead& head, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    head = ResponseHead{};
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // Reads the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404. The
      // start is at most the line's length, so substr cannot throw. If no number results, status
      // stays 0.
      auto code = parse_decimal(line.substr(space + 1, 3));
      if (code) head.status = static_cast<long>(*code);
    }
    return false;
  }
  std::string_view trimmed = trim_ows(line);
  if (trimmed.empty()) {
    // Interim heads stop here, and so does a head whose status line gave no code, since 0 is below
    // 200. on_header therefore does not run check_head on either.
    if (head.status < 200) return false;
    if (const std::string* length = find_header(head.headers, "content-length")) {
      head.content_length = parse_decimal(*length);
    }
    // With a transfer coding the body's end is marked by the coding, so a declared length would
    // mislead whoever judges the head.
    if (find_header(head.headers, "transfer-encoding") != nullptr) head.content_length.reset();
    return true;
  }
  // The first colon splits the line, so a value may hold more of them: "Via: 1.1 a:80" gives the
  // name "Via" and the value "1.1 a:80".
  auto colon = trimmed.find(':');
  if (colon != std::string_view::npos) {
    head.headers.push_back(Header{std::string(trim_ows(trimmed.substr(0, colon))),
                                  std::string(trim_ows(trimmed.substr(colon + 1)))});
  }
  return false;
}

// The pointer refers into `headers` and is good until that vector is changed or destroyed. When a
// name is repeated, the later values are not seen.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (ascii_iequal(header.name, name)) return &header.value;
  }
  return nullptr;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  // Colon and semicolon are absent from this set, which matters because send writes one of them
  // straight after the name to end it.
  constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  for (char c : name) {
    if (!is_ascii_alnum(c) && kTokenPunctuation.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and compare below 0x20, so UTF-8
    // values would be refused. As unsigned, 0xC3 is 195 and passes. An empty value passes too.
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
  }
  return true;
}

// Lives behind a unique_ptr, so moving a Client leaves it at the same place in memory. That keeps
// the pointer to extra_roots, which send gives to curl, valid across moves.
struct Client::State {
  ClientOptions options;
  CURL* curl = nullptr;
  // One reference to each certificate is held here until the destructor drops it; a store the
  // certificate is added to takes its own.
  std::vector<X509*> extra_roots;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // The handle goes first, while the extra_roots it may still point to exist.
    if (curl != nullptr) curl_easy_cleanup(curl);
    for (X509* cert : extra_roots) X509_free(cert);
  }
};

namespace {

// Adds the extra roots to the store curl has already filled with the system's.
CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
  auto* roots = static_cast<std::vector<X509*>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* cert : *roots) {
    if (X509_STORE_add_cert(store, cert) != 1) {
      // The same root present twice is harmless; anything else is not.
      unsigned long code = ERR_peek_last_error();
      // Returning an error makes curl give up the connection, and send then reports this code as a
      // `tls` failure.
      if (ERR_GET_REASON(code) != X509_R_CERT_ALREADY_IN_HASH_TABLE) return CURLE_SSL_CERTPROBLEM;
      ERR_clear_error();
    }
  }
  return CURLE_OK;
}

// The caller owns the returned certificates and has to free each with X509_free. The BIO reads the
// string's memory in place, so `pem` must stay unchanged during the call. Success means at least
// one certificate, because an empty list is turned into an error.
Result<std::vector<X509*>> read_pem_certificates(const std::string& pem) {
  std::vector<X509*> certs;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return Error("Could not read the CA certificate", ErrorKind::io);
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.push_back(cert);
  BIO_free(bio);
  // Reaching the end of the text also counts as an error for the PEM reader. Left in the thread's
  // OpenSSL queue, that entry could later be taken for the cause of an unrelated failure.
  ERR_clear_error();
  if (certs.empty()) return Error("The CA certificate file holds no PEM certificate");
  return certs;
}

}  // namespace

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete State to
// delete it, and the header only declares that type. A moved-from client has no state left, so it
// may be destroyed or assigned to but not used for sending.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::create(ClientOptions options) {
  global_init();
  auto state = std::make_unique<State>();
  if (!options.extra_ca_pem.empty()) {
    // The roots go straight into State, so if creating the handle fails below, its destructor
    // frees them.
    TP_TRY_ASSIGN(state->extra_roots, read_pem_certificates(options.extra_ca_pem));
  }
  // Moved only after the PEM text has been read from it.
  state->options = std::move(options);
  state->curl = curl_easy_init();
  if (state->curl == nullptr) return Error("Could not create an HTTP client", ErrorKind::internal);
  return Client(std::move(state));
}

// Refuses a bad URL or header before the handle is touched, so such a request causes no network
// traffic. After that the call blocks in curl_easy_perform, and the result is built from what the
// callbacks left in `transfer` and from curl's code.
Result<Response, Failure> Client::send(const Request& request) {
  auto parsed = parse_url(request.url);
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http") || !parsed->host) {
    return failure(FailureKind::request, "Only absolute http and https URLs can be requested");
  }
  const std::string host = parsed->host_text();

  CurlSlist headers;
  bool has_accept = false;
  for (const Header& header : request.headers) {
    if (!is_valid_header_name(header.name) || !is_valid_header_value(header.value)) {
      return failure(FailureKind::request, "A request header is not a valid header field");
    }
    if (ascii_iequal(header.name, "accept")) has_accept = true;
    // "Name;" is curl's way of sending a header with an empty value.
    headers.append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // curl adds these on its own unless told otherwise.
  if (!has_accept) headers.append("Accept:");
  // A name with nothing after its colon removes the header curl would add itself. Accept is
  // removed only if the caller gave none.
  headers.append("Expect:");

  CurlSlist connect_to;
  auto add_pins = [&connect_to](const std::vector<AddressPin>& pins) {
    for (const AddressPin& pin : pins) {
      std::string address =
          pin.address.find(':') != std::string::npos ? "[" + pin.address + "]" : pin.address;
      // curl expects host:port:address:port, so an IPv6 address needs brackets to keep its own
      // colons from being read as separators: host "a", port 443, address "::1" and address port
      // 8443 give "a:443:[::1]:8443".
      connect_to.append(fmt::format("{}:{}:{}:{}", pin.host, pin.port, address, pin.address_port));
    }
  };
  // curl takes the first entry that matches, so the request's own pins win.
  add_pins(request.pins);
  add_pins(state_->options.pins);

  CURL* curl = state_->curl;
  // Drops the options of the previous request but keeps open connections and caches. Without it,
  // the NOBODY set for a HEAD would also apply to a following GET.
  curl_easy_reset(curl);
  Transfer transfer;
  transfer.request = &request;
  // Zeroed so that an empty first character later shows that curl wrote no message.
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // An empty string is not the same as leaving the option unset: it stops curl from taking a proxy
  // from the environment. In the same way, an empty no_proxy beside a proxy overrides the
  // environment's exclusion list.
  curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, request.proxy.empty() ? "*" : request.no_proxy.c_str());
  // The proxy's answer to CONNECT is not the response's head.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // This value sets the lowest version accepted; newer ones can still be negotiated.
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Without this, curl may use signals to time out name lookups, which disturbs a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Zero has a special meaning to curl: a connect_timeout of 0 selects its built-in default, and a
  // total_timeout of 0 means no limit. Connecting counts towards the total as well.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (connect_to.list != nullptr) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.list);
  if (!state_->extra_roots.empty()) {
    // A cached store would skip the callback that adds the extra roots.
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &add_extra_roots);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &state_->extra_roots);
  }
  // request.body is used only in the last branch; a GET or HEAD goes out without it.
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells curl to expect no body whatever Content-Length says. Setting just the method name to
    // HEAD would leave it waiting for bytes that do not come.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") {
      // Replaces only the word in the request line. CURLOPT_POST still controls the sending, so a
      // PUT or DELETE carries the body and its length like a POST.
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl does not copy the body, so the request must stay unchanged until the transfer ends. The
    // explicit size below lets a body containing zero bytes go out whole.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }

  CURLcode code = curl_easy_perform(curl);
  // The handle keeps no pointer into this frame between requests.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, nullptr);
  // This covers any final HTTP status, 404 and 500 included, so the caller has to look at
  // `status`.
  if (code == CURLE_OK) {
    transfer.join_body();
    return std::move(transfer.response);
  }

  // A refusal from either callback ends in CURLE_WRITE_ERROR, which the switch below would file as
  // a plain `transfer` failure, so both records are tested first.
  if (transfer.refused) return Failure{FailureKind::refused_head, std::move(*transfer.refused)};
  if (transfer.too_large) {
    return failure(FailureKind::too_large,
                   fmt::format("The response body exceeds {} bytes", request.max_body_bytes));
  }
  // curl does not fill the buffer for every failure; its general text for the code then stands in.
  std::string cause = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return failure(FailureKind::request, "Could not build the HTTP request", cause);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return failure(FailureKind::connect,
                     fmt::format("Could not connect to {}", echoed_text(host)), cause);
    // curl gives the same code for both time limits, so the kind does not tell which one ran out.
    case CURLE_OPERATION_TIMEDOUT:
      return failure(FailureKind::timeout,
                     fmt::format("The request to {} timed out", echoed_text(host)), cause);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return failure(FailureKind::tls,
                     fmt::format("The TLS connection to {} failed", echoed_text(host)), cause);
    default:
      return failure(FailureKind::transfer,
                     fmt::format("The HTTP transfer from {} failed", echoed_text(host)), cause);
  }
}

}  // namespace tallyport::base::http
