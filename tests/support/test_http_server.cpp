#include "support/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <stdexcept>

#include "base/http.h"
#include "base/ip.h"
#include "base/text.h"

namespace tallyport::testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("test HTTP server: " + what);
}

// Reading drains the memory BIO, which lets issue() write the certificate and then the key through
// the same one.
std::string bio_text(BIO* bio) {
  std::string text(BIO_ctrl_pending(bio), '\0');
  if (BIO_read(bio, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) {
    fail("BIO_read");
  }
  return text;
}

// The context gives OpenSSL both certificates, from which it computes values such as "hash" and
// "keyid". The subject's public key must therefore be set first, and for "keyid" the issuer must
// already hold its subject key identifier. X509_add_ext stores a copy, so the extension is freed
// here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) fail("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate that the caller owns. Issuer, extensions and signature are still
// to be added, with the signature last because it covers the rest.
X509* new_certificate(EVP_PKEY* key, const char* common_name) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  std::uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // The shift clears the top bit, keeping the serial below 2^63, so its DER form needs no leading
  // zero byte.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial >> 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

// A socket listening on 127.0.0.1 at a port the system picks.
int listen_on_loopback(std::uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (listen(fd, 64) != 0) fail("listen");
  socklen_t length = sizeof address;
  // The bind left the port at 0, so the number the system chose has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Waits for a connection while checking `stopping` every 50 ms; -1 once stopping.
int accept_until(int listen_fd, const std::atomic<bool>& stopping) {
  while (!stopping.load()) {
    pollfd p{listen_fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the flag, which bounds how long a destructor
    // waits in its join.
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return -1;
}

std::string reason_phrase(int status) {
  const std::string_view phrase = base::http::reason_phrase(status);
  return phrase.empty() ? "Status" : std::string(phrase);
}

// One accepted connection, plain or TLS.
class Connection {
 public:
  // Borrows the descriptor: SSL_set_fd does not make OpenSSL close it, and the destructor here
  // doesn't either. serve() closes it.
  Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx != nullptr) {
      ssl_ = SSL_new(ctx);
      SSL_set_fd(ssl_, fd);
    }
  }
  ~Connection() {
    if (ssl_ != nullptr) {
      // Sends the TLS close notice, so the descriptor must still be open when a Connection is
      // destroyed.
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool handshake() { return ssl_ == nullptr || SSL_accept(ssl_) == 1; }
  long read(char* buffer, std::size_t size) {
    if (ssl_ == nullptr) return ::read(fd_, buffer, size);
    return SSL_read(ssl_, buffer, static_cast<int>(size));
  }
  bool write_all(std::string_view bytes) {
    // A write may take only part of the bytes; the loop drops what was sent and offers the
    // remainder again.
    while (!bytes.empty()) {
      long written = ssl_ == nullptr
                         ? ::write(fd_, bytes.data(), bytes.size())
                         : SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

// Reads until the blank line that ends the head, then as much body as Content-Length declares.
// Gives nullopt if the peer closes or fails before that, or if the request line has fewer than two
// spaces. For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
// from 4, "/a?x=1", and the path is "/a".
std::optional<ReceivedRequest> read_request(Connection& connection) {
  std::string data;
  char buffer[16384];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    long n = connection.read(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ReceivedRequest request;
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first = request_line.find(' ');
  std::size_t second = request_line.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  request.method = std::string(request_line.substr(0, first));
  request.target = std::string(request_line.substr(first + 1, second - first - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  // With no header lines the head has no line break, and line_end + 2 would not be a valid
  // position.
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  std::size_t length = 0;
  if (const std::string* declared = request.header("content-length")) {
    // A value that is not a number leaves length at 0, as does a missing header.
    std::from_chars(declared->data(), declared->data() + declared->size(), length);
  }
  // The read that completed the head may have brought the start of the body with it, so those
  // bytes count towards the length.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    long n = connection.read(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  return request;
}

}  // namespace

// Both free functions accept null, so a constructor that throws halfway still releases what it had
// made.
struct TestCertificateAuthority::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestCertificateAuthority::TestCertificateAuthority() : keys_(std::make_unique<Keys>()) {
  keys_->key = EVP_EC_gen("P-256");
  if (keys_->key == nullptr) fail("CA key");
  keys_->cert = new_certificate(keys_->key, "Tallyport Test CA");
  // The subject is also the issuer, which makes this a self-signed root.
  X509_set_issuer_name(keys_->cert, X509_get_subject_name(keys_->cert));
  add_extension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue() needs this identifier, since the "keyid" extension of each leaf is copied from it.
  add_extension(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
  if (X509_sign(keys_->cert, keys_->key, EVP_sha256()) == 0) fail("CA sign");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, keys_->cert);
  certificate_pem_ = bio_text(bio);
  BIO_free(bio);
}

// Defined here because unique_ptr can only delete Keys where the type is complete.
TestCertificateAuthority::~TestCertificateAuthority() = default;

TestCertificateAuthority::Leaf TestCertificateAuthority::issue(
    const std::vector<std::string>& names) const {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) fail("leaf key");
  X509* cert = new_certificate(key, names.empty() ? "test" : names.front().c_str());
  X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
  std::string alt_names;
  for (const std::string& name : names) {
    bool is_ip = base::parse_ipv4(name) || base::parse_ipv6(name);
    alt_names += (alt_names.empty() ? "" : ",") + std::string(is_ip ? "IP:" : "DNS:") + name;
  }
  add_extension(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, keys_->cert, NID_key_usage, "critical,digitalSignature");
  add_extension(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
  add_extension(cert, keys_->cert, NID_authority_key_identifier, "keyid");
  if (!alt_names.empty()) add_extension(cert, keys_->cert, NID_subject_alt_name, alt_names.c_str());
  if (X509_sign(cert, keys_->key, EVP_sha256()) == 0) fail("leaf sign");
  Leaf leaf;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  leaf.certificate_pem = bio_text(bio);
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  leaf.key_pem = bio_text(bio);
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return leaf;
}

// The pointer refers into this request's headers, so it lasts only while they are unchanged.
const std::string* ReceivedRequest::header(std::string_view name) const {
  for (const HttpField& field : headers) {
    if (base::ascii_iequal(field.name, name)) return &field.value;
  }
  return nullptr;
}

// A null tls_ marks a plain HTTP server; origin() and serve() both decide by it.
struct TestHttpServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

TestHttpServer::TestHttpServer(const TestCertificateAuthority& ca, std::vector<std::string> names)
    : tls_(std::make_unique<Tls>()) {
  // The authority is used only for this call, so it need not outlive the server.
  TestCertificateAuthority::Leaf leaf = ca.issue(names);
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
  BIO* bio =
      BIO_new_mem_buf(leaf.certificate_pem.data(), static_cast<int>(leaf.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  bio = BIO_new_mem_buf(leaf.key_pem.data(), static_cast<int>(leaf.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (SSL_CTX_use_certificate(tls_->ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(tls_->ctx, key) != 1) {
    fail("server certificate");
  }
  // The context holds its own references to both objects, so these are released.
  X509_free(cert);
  EVP_PKEY_free(key);
  // Comes last because the accept thread may use tls_ at once.
  start();
}

TestHttpServer::TestHttpServer() { start(); }

void TestHttpServer::start() {
  // A client that hangs up mid-answer must fail the write, not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  // Listening begins before the thread exists, so port_ is set when the constructor returns and
  // early clients wait in the backlog.
  listen_fd_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The accept thread is joined first, so that workers_ and open_fds_ stop growing before they are
// walked.
TestHttpServer::~TestHttpServer() {
  stopping_ = true;
  stop_signal_.notify_all();
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutdown ends a worker's blocked read or write but leaves the descriptor for serve() to
    // close. The lock is released before the joins because each worker needs it to finish.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& worker : workers_) worker.join();
  close(listen_fd_);
}

std::string TestHttpServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void TestHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier handler for the same method and path, also while the server is running.
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestHttpServer::route(std::string method, std::string path, ScriptedReply reply) {
  route(std::move(method), std::move(path), [reply](const ReceivedRequest&) { return reply; });
}

int TestHttpServer::hits(std::string_view path) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const ReceivedRequest& request : requests_) count += request.path == path ? 1 : 0;
  return count;
}

std::vector<ReceivedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// True if the server is stopping, false if the whole duration passed. The mutex is released during
// the wait, so other connections carry on.
bool TestHttpServer::wait_stopping(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return stop_signal_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void TestHttpServer::accept_loop() {
  for (;;) {
    int fd = accept_until(listen_fd_, stopping_);
    if (fd < 0) return;
    ++connections_;
    std::lock_guard lock(mutex_);
    // Entered before the worker starts, so a connection is already known to the destructor while
    // it is being served.
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestHttpServer::serve(int fd) {
  {
    // The inner scope destroys the Connection, and with it the TLS session, before the descriptor
    // is closed below.
    Connection connection(fd, tls_ ? tls_->ctx : nullptr);
    if (connection.handshake()) {
      if (std::optional<ReceivedRequest> request = read_request(connection)) {
        Handler handler;
        {
          std::lock_guard lock(mutex_);
          // Recorded before any reply is written, so a client that has its answer will find its
          // request in hits() and requests().
          requests_.push_back(*request);
          auto found = routes_.find({request->method, request->path});
          // The handler is copied and then run without the lock, so it may call route() or hits()
          // itself, and a slow one holds up no other connection.
          if (found != routes_.end()) handler = found->second;
        }
        ScriptedReply reply = handler ? handler(*request) : ScriptedReply(404, "not found");
        if (reply.raw) {
          connection.write_all(*reply.raw);
        } else {
          std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                             reason_phrase(reply.status) + "\r\n";
          bool has_length = false;
          for (const HttpField& field : reply.headers) {
            // A scripted Content-Length is sent as given, even if it differs from the body's size,
            // so a reply can promise more bytes than follow.
            has_length = has_length || base::ascii_iequal(field.name, "content-length");
            head += field.name + ": " + field.value + "\r\n";
          }
          bool bodiless = reply.status == 204 || reply.status == 304;
          if (reply.add_content_length && !has_length && !bodiless) {
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
          }
          head += "Connection: close\r\n\r\n";
          // The head is written separately so that the client has it before any stall begins.
          bool ok = connection.write_all(head);
          if (ok && reply.stall_before_body.count() > 0)
            ok = !wait_stopping(reply.stall_before_body);
          if (ok && !bodiless) connection.write_all(reply.body);
        }
      }
    }
  }
  ERR_clear_error();
  // Erasing and closing under one lock keeps the destructor from shutting down a number that the
  // system has since given to another socket.
  std::lock_guard lock(mutex_);
  open_fds_.erase(fd);
  close(fd);
}

// One thread is enough here, as each connection is closed without being read.
ConnectionRecorder::ConnectionRecorder() {
  listen_fd_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] {
    for (;;) {
      int fd = accept_until(listen_fd_, stopping_);
      if (fd < 0) return;
      ++connections_;
      close(fd);
    }
  });
}

ConnectionRecorder::~ConnectionRecorder() {
  stopping_ = true;
  // The thread polls listen_fd_, so it must end before that descriptor is closed.
  acceptor_.join();
  close(listen_fd_);
}

}  // namespace tallyport::testing
