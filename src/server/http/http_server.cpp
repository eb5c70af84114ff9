#include "server/http/http_server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <csignal>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "base/json/writer.h"
#include "base/mutex.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "server/http/request_guard.h"

namespace tallyport::server::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Blocking jobs are bounded by the request permits; one thread each keeps them from queueing.
constexpr int kBlockingThreads = 8;

// How long the accept loop rests when the system has no descriptor to give.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// A request's head (its request line and header fields) and a chunked body's end (the last
// chunk's line and the trailer fields) may each take this many bytes, the parser's own limit
// for a head.
constexpr std::size_t kHeadLimit = 8192;
// A chunk's extensions, which nothing here reads.
constexpr std::size_t kChunkExtensionLimit = 4096;
// What one read of a body asks the socket for.
constexpr std::size_t kBodyReadSize = 64 * 1024;

// Connections may use the descriptors the limit leaves once the database, its journal files,
// the listener, the event loop and the pools' own have been set aside.
int connection_cap() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  constexpr rlim_t kMost = 1 << 20;
  const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? kMost : std::min(limit.rlim_cur, kMost);
  if (soft < 64) return static_cast<int>(soft / 2);
  return static_cast<int>(soft - std::max<rlim_t>(32, soft / 8));
}

bool out_of_descriptors(const boost::system::error_code& ec) {
  if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
      ec == asio::error::no_memory) {
    return true;
  }
  return ec.category() == boost::system::system_category() && ec.value() == ENFILE;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// application/json or application/<anything>+json, parameters allowed.
bool is_json_media_type(const std::optional<std::string_view>& value) {
  if (!value || !is_header_text(*value)) return false;
  const std::string type = base::ascii_lower(trim_blanks(value->substr(0, value->find(';'))));
  if (type == "application/json") return true;
  return type.starts_with("application/") && type.size() > 17 && type.ends_with("+json");
}

api::ApiResponse plain_status(std::uint16_t status) {
  api::ApiResponse answer;
  answer.status = status;
  answer.headers.emplace_back("content-type", "text/plain");
  return answer;
}

// The answer to a head that cannot be read, too long included; a chunked body's trailer
// section that is too long gets it too.
api::ApiResponse unreadable_head() { return plain_status(400); }

// Whether the bytes of a chunked body that fill the parser's whole window without completing
// are a trailer section rather than a chunk's line. They are a chunk's line (after the line
// end of the chunk before it), or the last chunk's line and its trailer section: only the last
// chunk's line is kept waiting once it is complete.
bool trailer_overrun(std::string_view pending) {
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  return pending.find("\r\n") != std::string_view::npos;
}

// Whether the bytes of a chunked body that the parser waits on hold a line feed without its
// carriage return. They are all framing (a chunk's line with the line end before it, or the
// last chunk's line and trailer fields), which only CRLF ends; the parser would wait for one
// until the body's deadline.
bool bare_line_feed(std::string_view pending) {
  for (std::size_t at = pending.find('\n'); at != std::string_view::npos;
       at = pending.find('\n', at + 1)) {
    if (at == 0 || pending[at - 1] != '\r') return true;
  }
  return false;
}

// An answer's own bytes, then the texts it shares, sent one after another without being joined.
struct SharedPiecesBody {
  struct value_type {
    std::string head;
    std::vector<std::shared_ptr<const std::string>> pieces;
  };

  static std::uint64_t size(const value_type& body) {
    std::uint64_t total = body.head.size();
    for (const auto& piece : body.pieces) total += piece->size();
    return total;
  }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const bhttp::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      while (next_ <= body_.pieces.size()) {
        const std::string& piece = next_ == 0 ? body_.head : *body_.pieces[next_ - 1];
        ++next_;
        if (piece.empty()) continue;
        return std::make_pair(asio::const_buffer(piece.data(), piece.size()),
                              next_ <= body_.pieces.size());
      }
      return boost::none;
    }

   private:
    const value_type& body_;
    std::size_t next_ = 0;
  };
};

api::ApiResponse json_answer(const base::json::Value& value) {
  api::ApiResponse answer;
  answer.headers.emplace_back("content-type", "application/json");
  answer.body = base::json::to_compact(value);
  return answer;
}

}  // namespace

struct TeamHttpServer::Impl {
  Impl(AppState s, Router r, ServeTimeouts t)
      : state(std::move(s)),
        router(std::move(r)),
        timeouts(t),
        control(asio::make_strand(ioc)),
        acceptor(control),
        accept_timer(control),
        drain_timer(control),
        watch_timer(control) {}

  class Session;

  void accept();
  // Opens a session for `socket`, closing an idle one first when the cap is reached; with
  // none idle the new connection is closed at once.
  void admit(tcp::socket socket);
  // Closes the longest-open connection that waits for a request; false when none does.
  bool shed_idle_connection();
  void begin_drain();
  // Polls until the drain is over, then releases what keeps the loop running.
  void watch_drain();
  std::vector<std::shared_ptr<Session>> open_sessions();

  AppState state;
  Router router;
  ServeTimeouts timeouts;
  std::atomic<bool> draining{false};
  // Connections still open when the drain's deadline passed, closed then.
  std::atomic<std::size_t> cut_connections{0};
  std::atomic<int> open_connections{0};
  int max_connections = connection_cap();
  base::Mutex sessions_mutex;
  std::vector<std::weak_ptr<Session>> sessions GUARDED_BY(sessions_mutex);
  asio::io_context ioc;
  // Listener, drain and signals are touched only on this strand.
  asio::strand<asio::io_context::executor_type> control;
  tcp::acceptor acceptor;
  asio::steady_timer accept_timer;
  asio::steady_timer drain_timer;
  asio::steady_timer watch_timer;
  std::optional<asio::signal_set> signals;
  asio::thread_pool blocking{kBlockingThreads};
  // The store's upkeep (copying the log back into the database), one task at a time.
  asio::thread_pool upkeep{1};
};

class TeamHttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), body_timer_(stream_.get_executor()) {
    server_.open_connections.fetch_add(1);
  }
  ~Session() { give_back_slot(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() {
    waiting_ = true;
    guarded([&] { read_head(server_.timeouts.header); });
  }

  // Called on the session's strand when the server drains: an idle connection closes now,
  // a busy one after its answer.
  void drain() {
    if (waiting_) close();
  }
  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
    give_back_slot();
  }
  // Any thread: whether the connection is waiting for a request and may be closed for room.
  bool idle() const { return waiting_.load(); }
  // Any thread, once: the connection stops counting toward the cap.
  bool give_back_slot() {
    if (!counted_.exchange(false)) return false;
    server_.open_connections.fetch_sub(1);
    return true;
  }
  // On the strand: a connection chosen to make room closes unless a request began meanwhile.
  void shed() {
    if (waiting_.load()) close();
  }
  asio::any_io_executor executor() { return stream_.get_executor(); }

 private:
  // Between requests the connection may idle; once bytes arrive the head must follow in time.
  void wait_for_request() {
    if (server_.draining.load()) return close();
    if (buffer_.size() > 0) return read_head(server_.timeouts.header);
    waiting_ = true;
    stream_.expires_after(server_.timeouts.idle);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->guarded([&] {
                                self->waiting_ = false;
                                if (ec) return self->close();
                                self->buffer_.commit(n);
                                self->read_head(self->server_.timeouts.header);
                              });
                            });
  }

  // Runs one step of the connection's work. Whatever it throws ends the request, never the
  // server: the request is answered 500, or the connection is closed once its answer has begun.
  template <typename Step>
  void guarded(Step&& step) noexcept {
    try {
      step();
    } catch (const std::exception& thrown) {
      failed(std::string("Uncaught exception: ") + thrown.what());
    } catch (...) {
      failed("Uncaught exception");
    }
  }

  void failed(std::string cause) noexcept {
    try {
      body_timer_.cancel();
      if (sending_) return close();
      answer_error(
          api::ApiError::internal(base::Error(std::move(cause), base::ErrorKind::internal)),
          operation_, true);
    } catch (...) {
      close();
    }
  }

  void read_head(std::chrono::milliseconds limit) {
    sending_ = false;
    operation_ = {};
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // The route decides the body limit once the head is known.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->on_chunk_header(chunk_check_);
    stream_.expires_after(limit);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               self->guarded([&] { self->on_head(ec); });
                             });
  }

  void on_head(beast::error_code ec) {
    waiting_ = false;
    stream_.expires_never();
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted) {
      return close();
    }
    if (ec) return answer(unreadable_head(), true);
    auto& req = parser_->get();
    // Framing before anything else: a body whose end is unknown leaves the connection unusable.
    std::vector<std::string_view> codings;
    for (const auto& field : req) {
      if (field.name() != bhttp::field::transfer_encoding) continue;
      codings.emplace_back(field.value().data(), field.value().size());
    }
    if (!codings.empty()) {
      if (auto refusal = transfer_coding_refusal(codings)) {
        return answer(plain_status(*refusal), true);
      }
    }
    head_ = req.method() == bhttp::verb::head;
    const std::string_view target(req.target().data(), req.target().size());
    const std::size_t q = target.find('?');
    path_ = std::string(target.substr(0, q));
    if (path_.empty()) path_ = "/";
    query_ = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    headers_.clear();
    for (const auto& field : req) {
      headers_.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    const std::string method(req.method_string());
    if (auto refusal =
            check_request_head(method, query_, header("host"), header("origin"),
                               server_.state.public_origin, server_.state.allowed_hosts)) {
      return answer(refusal->into_response(), false);
    }
    if (!is_api_path(path_)) return route(method);
    auto auth = server_.state.auth_permits->try_acquire();
    if (!auth) return answer(api::ApiError::server_busy().into_response(), false);
    auto job_permit = server_.state.request_permits->try_acquire();
    if (!job_permit) return answer(api::ApiError::server_busy().into_response(), false);
    auth_permit_ = std::move(*auth);
    auto store = server_.state.store;
    Headers headers = headers_;
    // The account's share is taken once authentication has named the account, so that all its
    // credentials draw on one share; an account past its share is refused as if every permit
    // were taken. The share goes to the connection with the job's outcome.
    auto share = std::make_shared<CallerShares::Share>();
    auto authenticate = [store, headers, shares = server_.state.caller_shares,
                         share]() -> api::ApiResult<Answer> {
      if (!store) return api::ApiError::internal();
      auto account = store->with_lock<std::string>(
          [&](TeamAccess& access) { return access.authenticate_request(headers); });
      if (!account) return std::move(account).error();
      auto taken = shares->try_acquire(*account);
      if (!taken) return api::ApiError::server_busy();
      *share = std::move(*taken);
      return Answer(base::json::Value());
    };
    if (auto prepared = bodyless_job(method)) {
      // Nothing is left to read from the client, so the operation's job follows the
      // authentication in the same trip to the blocking pool. The request permit is still
      // given back and taken again in between, as two separate jobs would.
      auto held = std::make_shared<PermitPool::Permit>(std::move(*job_permit));
      auto work = [authenticate, held, pool = server_.state.request_permits,
                   prepared = std::move(*prepared)]() -> api::ApiResult<Answer> {
        PermitPool::Permit guard_permit = std::move(*held);
        if (auto passed = authenticate(); !passed) return passed;
        if (!prepared) return prepared.error();
        guard_permit.release();
        auto permit = pool->try_acquire();
        if (!permit) return api::ApiError::server_busy();
        return (*prepared)();
      };
      return run_blocking(
          std::move(work), PermitPool::Permit(),
          [self = shared_from_this(), method, share](api::ApiResult<Answer> outcome) {
            self->caller_share_ = std::move(*share);
            self->operation_ = self->operation_of(method);
            self->answer_outcome(outcome, self->operation_);
          });
    }
    run_blocking(std::move(authenticate), std::move(*job_permit),
                 [self = shared_from_this(), method, share](api::ApiResult<Answer> outcome) {
                   self->caller_share_ = std::move(*share);
                   if (!outcome) {
                     self->auth_permit_.release();
                     self->caller_share_.release();
                     return self->answer_error(outcome.error(), self->operation_of(method), false);
                   }
                   self->route(method);
                 });
  }

  // The job of an API operation that reads no body, when the route, the method and the path
  // parameters all hold; otherwise the request is routed once authentication has passed, which
  // gives those refusals their usual order.
  std::optional<api::ApiResult<BlockingBody>> bodyless_job(const std::string& method) {
    auto match = server_.router.match(path_);
    if (!match) return std::nullopt;
    const MethodRoute* m = match->route->find(method);
    if (!m || m->answer || m->takes_body()) return std::nullopt;
    operation_ = m->operation_id;
    RequestParts parts;
    if (!decode_params(*match, parts)) return std::nullopt;
    parts.headers = headers_;
    parts.query = query_;
    parts.access_class = m->access_class;
    return m->prepare(parts);
  }

  static bool decode_params(const Router::Match& match, RequestParts& parts) {
    for (const auto& raw : match.raw_params) {
      std::string decoded = base::percent_decode(raw);
      if (!base::is_valid_utf8(decoded)) return false;
      parts.params.push_back(std::move(decoded));
    }
    return true;
  }

  // The operation the request's path and method name; empty when no route takes them.
  std::string_view operation_of(const std::string& method) const {
    auto match = server_.router.match(path_);
    if (!match) return {};
    const MethodRoute* m = match->route->find(method);
    return m ? m->operation_id : std::string_view();
  }

  // Every refusal and failure is answered here, so the cause of each 500 reaches the log.
  void answer_error(const api::ApiError& error, std::string_view operation_id, bool close_after) {
    if (server_.state.error_log) server_.state.error_log->record(operation_id, error);
    answer(error.into_response(), close_after);
  }

  void answer_outcome(api::ApiResult<Answer>& outcome, std::string_view operation_id) {
    if (!outcome) return answer_error(outcome.error(), operation_id, false);
    if (outcome->response) return answer(std::move(*outcome->response), false);
    answer(json_answer(outcome->json ? *outcome->json : base::json::Value()), false);
  }

  // `name` in lower case.
  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [key, value] : headers_) {
      if (base::ascii_iequal(key, name)) return std::string_view(value);
    }
    return std::nullopt;
  }

  void route(const std::string& method) {
    auto match = server_.router.match(path_);
    if (!match) return answer(not_found_fallback(), false);
    const PathRoute& path_route = *match->route;
    const MethodRoute* m = path_route.find(method);
    if (!m) {
      api::ApiResponse refused = plain_status(405);
      refused.headers.emplace_back("allow", path_route.allow());
      return answer(std::move(refused), false);
    }
    operation_ = m->operation_id;
    if (m->answer) return answer(m->answer(), false);
    RequestParts parts;
    if (!decode_params(*match, parts)) return answer(plain_status(400), false);
    parts.headers = headers_;
    parts.query = query_;
    parts.access_class = m->access_class;
    if (!m->takes_body()) return prepare(*m, std::move(parts));
    if (!is_json_media_type(header("content-type"))) {
      return answer(api::json_rejection(api::BodyFailure::unsupported_media_type).into_response(),
                    false);
    }
    const auto length = parser_->content_length();
    const std::size_t limit = body_limit_bytes(m->body);
    if (length && *length > limit) return answer(too_large(m->body).into_response(), true);
    parser_->body_limit(limit);
    body_timed_out_ = false;
    body_timer_.expires_after(server_.timeouts.body);
    body_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->body_timed_out_ = true;
      beast::error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
    if (!expects_continue()) return read_body(*m, std::move(parts));
    // The head has passed every check that can be made without the body: ask for it now, so
    // the client does not wait out its own pause before sending.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream_, asio::const_buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this(), chosen = m, parts = std::move(parts)](
                          beast::error_code ec, std::size_t) mutable {
                        self->guarded([&] {
                          if (ec) {
                            self->body_timer_.cancel();
                            return self->close();
                          }
                          self->read_body(*chosen, std::move(parts));
                        });
                      });
  }

  bool expects_continue() const {
    const auto& req = parser_->get();
    if (req.version() < 11) return false;
    const auto expect = header("expect");
    return expect && base::ascii_iequal(trim_blanks(*expect), "100-continue");
  }

  // The body is read here rather than by the library's read, so that what waits for the parser
  // is bounded as it arrives: the parser is given at most a head's worth of bytes at a time,
  // and a chunk's line or the body's end that does not complete within it is refused.
  void read_body(const MethodRoute& m, RequestParts parts) {
    body_route_ = &m;
    body_parts_ = std::move(parts);
    parser_->eager(true);
    parse_body();
  }

  void parse_body() {
    for (;;) {
      if (parser_->is_done()) return body_read({});
      const std::size_t offered = std::min(buffer_.size(), kHeadLimit);
      if (offered == 0) return read_more_body();
      beast::error_code ec;
      const auto* bytes = static_cast<const char*>(buffer_.data().data());
      const std::size_t used = parser_->put(asio::const_buffer(bytes, offered), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more || (!ec && used == 0)) {
        // A fresh window starts at what the parser left.
        if (used > 0) continue;
        const std::string_view pending(bytes, offered);
        if (bare_line_feed(pending)) return body_read(bhttp::error::bad_chunk);
        if (buffer_.size() < kHeadLimit) return read_more_body();
        return body_read(trailer_overrun(pending) ? bhttp::error::header_limit
                                                  : bhttp::error::bad_chunk_extension);
      }
      if (ec) return body_read(ec);
    }
  }

  void read_more_body() {
    stream_.async_read_some(buffer_.prepare(kBodyReadSize),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->guarded([&] {
                                if (ec == asio::error::eof) {
                                  self->parser_->put_eof(ec);
                                  return self->body_read(ec ? ec : bhttp::error::partial_message);
                                }
                                if (ec) return self->body_read(ec);
                                self->buffer_.commit(n);
                                self->parse_body();
                              });
                            });
  }

  void body_read(beast::error_code ec) {
    body_timer_.cancel();
    const MethodRoute& chosen = *body_route_;
    if (body_timed_out_) {
      return answer(api::json_rejection(api::BodyFailure::timed_out).into_response(), true);
    }
    if (ec == bhttp::error::body_limit) {
      return answer(too_large(chosen.body).into_response(), true);
    }
    if (ec == bhttp::error::header_limit) return answer(unreadable_head(), true);
    if (ec) {
      return answer(api::json_rejection(api::BodyFailure::stream_failed).into_response(), true);
    }
    RequestParts parts = std::move(body_parts_);
    parts.body = std::move(parser_->get().body());
    prepare(chosen, std::move(parts));
  }

  void prepare(const MethodRoute& m, RequestParts parts) {
    auto job = m.prepare(parts);
    if (!job) return answer_error(job.error(), m.operation_id, false);
    auto permit = server_.state.request_permits->try_acquire();
    if (!permit) return answer(api::ApiError::server_busy().into_response(), false);
    run_blocking(
        std::move(*job), std::move(*permit),
        [self = shared_from_this(), operation_id = m.operation_id](api::ApiResult<Answer> outcome) {
          self->answer_outcome(outcome, operation_id);
        });
  }

  // Runs `work` on the blocking pool holding `permit`, then `done` on this connection's
  // strand. A job that throws is answered 500; the server keeps running.
  template <typename Done>
  void run_blocking(BlockingBody work, PermitPool::Permit permit, Done done) {
    asio::post(server_.blocking, [self = shared_from_this(), work = std::move(work),
                                  permit = std::move(permit), done = std::move(done),
                                  guard = asio::make_work_guard(server_.ioc),
                                  executor = stream_.get_executor(), store = server_.state.store,
                                  upkeep = &server_.upkeep]() mutable {
      api::ApiResult<Answer> outcome = api::ApiError::internal();
      try {
        outcome = work();
      } catch (const std::exception& thrown) {
        outcome = api::ApiError::internal(base::Error(
            std::string("Uncaught exception: ") + thrown.what(), base::ErrorKind::internal));
      } catch (...) {
        outcome =
            api::ApiError::internal(base::Error("Uncaught exception", base::ErrorKind::internal));
      }
      permit.release();
      try {
        asio::post(executor, [self = std::move(self), done = std::move(done),
                              outcome = std::move(outcome), guard = std::move(guard)]() mutable {
          self->guarded([&] { done(std::move(outcome)); });
        });
        // The answer is on its way. The store's upkeep runs on a thread of its own, so
        // this one is free for the next job at once.
        if (store) asio::post(*upkeep, [store] { store->tidy(); });
      } catch (...) {
        // Nothing could be handed back: the connection closes as its last owner goes.
      }
    });
  }

  // `close_after`: the body was not (or not wholly) read, so the connection cannot carry
  // another request.
  void answer(api::ApiResponse reply, bool close_after) {
    finish_answer(reply, server_.state.public_origin);
    auto res = std::make_shared<bhttp::response<SharedPiecesBody>>();
    res->version(11);
    res->result(reply.status);
    for (const auto& [name, value] : reply.headers) res->insert(name, value);
    std::size_t length = reply.body.size();
    for (const auto& piece : reply.shared_body) length += piece->size();
    // A 304 has no body, and a Content-Length on it would describe the 200 it stands for.
    const bool bodyless = reply.status == 304;
    if (!head_ && !bodyless) {
      res->body().head = std::move(reply.body);
      res->body().pieces = std::move(reply.shared_body);
    }
    if (!bodyless) res->insert("content-length", std::to_string(length));
    const bool body_pending = parser_ && !parser_->is_done();
    const bool keep = !close_after && !body_pending && parser_ && parser_->get().keep_alive() &&
                      !server_.draining.load();
    res->keep_alive(keep);
    // The answer is made: the request holds no permit while a client reads it, however slowly.
    auth_permit_.release();
    caller_share_.release();
    auto out = std::make_shared<Outgoing>(std::move(res));
    sending_ = true;
    send(std::move(out), keep);
  }

  struct Outgoing {
    explicit Outgoing(std::shared_ptr<bhttp::response<SharedPiecesBody>> r)
        : response(std::move(r)), serializer(*response) {}
    std::shared_ptr<bhttp::response<SharedPiecesBody>> response;
    bhttp::response_serializer<SharedPiecesBody> serializer;
  };

  // Written piece by piece, each with its own deadline: a client that takes nothing for the
  // send time-out loses the connection, one that reads slowly but steadily does not.
  void send(std::shared_ptr<Outgoing> out, bool keep) {
    stream_.expires_after(server_.timeouts.send);
    auto& serializer = out->serializer;
    bhttp::async_write_some(stream_, serializer,
                            [self = shared_from_this(), out = std::move(out), keep](
                                beast::error_code ec, std::size_t) mutable {
                              self->guarded([&] {
                                if (ec) return self->close();
                                if (!out->serializer.is_done())
                                  return self->send(std::move(out), keep);
                                self->stream_.expires_never();
                                if (!keep) return self->close();
                                self->wait_for_request();
                              });
                            });
  }

  // Refuses a chunk whose extensions are longer than they may be.
  struct ChunkCheck {
    void operator()(std::uint64_t, beast::string_view extensions, beast::error_code& ec) const {
      if (extensions.size() > kChunkExtensionLimit) ec = bhttp::error::bad_chunk_extension;
    }
  };

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  ChunkCheck chunk_check_;
  asio::steady_timer body_timer_;
  bool body_timed_out_ = false;
  // The route whose body is being read, and what was taken from the request before it.
  const MethodRoute* body_route_ = nullptr;
  RequestParts body_parts_;
  // The operation the request was routed to; empty before that.
  std::string_view operation_;
  // Whether any byte of the answer may have gone out, so that a failure can no longer answer.
  bool sending_ = false;
  // Set on the strand, read by the acceptor when it needs room.
  std::atomic<bool> waiting_{true};
  std::atomic<bool> counted_{true};
  bool head_ = false;
  std::string path_;
  std::string query_;
  Headers headers_;
  PermitPool::Permit auth_permit_;
  CallerShares::Share caller_share_;
};

void TeamHttpServer::Impl::accept() {
  acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (draining.load() || !acceptor.is_open()) return;
    if (out_of_descriptors(ec)) {
      // The connection stays in the backlog. Trying again at once would spin; an idle
      // connection gives its descriptor back, and the loop rests before it tries.
      shed_idle_connection();
      accept_timer.expires_after(kAcceptBackoff);
      accept_timer.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec) accept();
      });
      return;
    }
    if (!ec) admit(std::move(socket));
    accept();
  });
}

void TeamHttpServer::Impl::admit(tcp::socket socket) {
  if (open_connections.load() >= max_connections && !shed_idle_connection()) {
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    return;
  }
  auto session = std::make_shared<Session>(*this, std::move(socket));
  {
    base::MutexLock lock(sessions_mutex);
    std::erase_if(sessions, [](const auto& w) { return w.expired(); });
    sessions.push_back(session);
  }
  asio::dispatch(session->executor(), [session] { session->start(); });
}

bool TeamHttpServer::Impl::shed_idle_connection() {
  base::MutexLock lock(sessions_mutex);
  for (const auto& w : sessions) {
    auto s = w.lock();
    if (!s || !s->idle() || !s->give_back_slot()) continue;
    asio::dispatch(s->executor(), [s] { s->shed(); });
    return true;
  }
  return false;
}

std::vector<std::shared_ptr<TeamHttpServer::Impl::Session>> TeamHttpServer::Impl::open_sessions() {
  std::vector<std::shared_ptr<Session>> open;
  base::MutexLock lock(sessions_mutex);
  for (const auto& w : sessions) {
    if (auto s = w.lock()) open.push_back(std::move(s));
  }
  return open;
}

void TeamHttpServer::Impl::begin_drain() {
  if (draining.exchange(true)) return;
  beast::error_code ec;
  acceptor.close(ec);
  for (const auto& s : open_sessions()) asio::dispatch(s->executor(), [s] { s->drain(); });
  // Connections still open when the deadline passes are closed, whatever they are doing.
  drain_timer.expires_after(timeouts.drain);
  drain_timer.async_wait([this](beast::error_code wait_ec) {
    if (wait_ec) return;
    const auto open = open_sessions();
    cut_connections.store(open.size());
    for (const auto& s : open) asio::dispatch(s->executor(), [s] { s->close(); });
  });
}

void TeamHttpServer::Impl::watch_drain() {
  if (draining.load() && open_sessions().empty()) {
    drain_timer.cancel();
    if (signals) signals->cancel();
    return;
  }
  watch_timer.expires_after(std::chrono::milliseconds(50));
  watch_timer.async_wait([this](beast::error_code ec) {
    if (!ec) watch_drain();
  });
}

TeamHttpServer::TeamHttpServer(AppState state, Router router, ServeTimeouts timeouts)
    : impl_(std::make_unique<Impl>(std::move(state), std::move(router), timeouts)) {}

TeamHttpServer::TeamHttpServer(ServeTimeouts timeouts)
    : impl_(std::make_unique<Impl>(AppState{}, Router(std::vector<PathRoute>{}), timeouts)) {}

void TeamHttpServer::install(AppState state, Router router) {
  impl_->state = std::move(state);
  impl_->router = std::move(router);
}

TeamHttpServer::~TeamHttpServer() {
  impl_->blocking.join();
  impl_->upkeep.join();
}

base::Status TeamHttpServer::bind(const std::string& address, std::uint16_t port) {
  beast::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  const std::string text =
      (ip.is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(port);
  auto failed = [&](const beast::error_code& e) {
    return base::Error(e.message(), base::ErrorKind::io)
        .context("Bind the team HTTP listener on " + text);
  };
  if (ec) return failed(ec);
  const tcp::endpoint endpoint(ip, port);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed(ec);
  impl_->acceptor.non_blocking(true, ec);
  if (ec) return base::Error(ec.message(), base::ErrorKind::io);
  return {};
}

void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint16_t TeamHttpServer::port() const {
  beast::error_code ec;
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

base::Status TeamHttpServer::run(unsigned threads, bool watch_signals) {
  Impl& impl = *impl_;
  impl.max_connections = connection_cap();
  asio::dispatch(impl.control, [&impl, watch_signals] {
    if (watch_signals) {
      impl.signals.emplace(impl.control);
      beast::error_code ec;
      impl.signals->add(SIGTERM, ec);
      beast::error_code interrupt_ec;
      impl.signals->add(SIGINT, interrupt_ec);
      // Without a watcher for the interrupt the server stops right after starting.
      if (interrupt_ec) impl.begin_drain();
      impl.signals->async_wait([&impl](beast::error_code wait_ec, int) {
        if (!wait_ec) impl.begin_drain();
      });
    }
    if (!impl.draining.load()) impl.accept();
    impl.watch_drain();
  });
  // A connection answers or closes whatever its work throws; anything else thrown on the loop
  // leaves its own handler behind, and the loop goes on.
  auto serve = [&impl] {
    for (;;) {
      try {
        impl.ioc.run();
        return;
      } catch (...) {
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back(serve);
  serve();
  for (auto& t : workers) t.join();
  impl.blocking.join();
  // No request is left to start a job; the one running ends before its next lookup.
  if (impl.state.long_jobs) impl.state.long_jobs->stop();
  impl.upkeep.join();
  return {};
}

std::size_t TeamHttpServer::connections_cut_by_drain() const {
  return impl_->cut_connections.load();
}

void TeamHttpServer::serve_connection(int fd) {
  Impl& impl = *impl_;
  // The protocol only labels the socket: reading, writing and shutting it down are the same
  // calls for a local socket.
  tcp::socket socket(asio::make_strand(impl.ioc));
  beast::error_code ec;
  socket.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  asio::post(impl.control, [&impl, socket = std::move(socket)]() mutable {
    if (impl.draining.load()) return;
    impl.admit(std::move(socket));
  });
}

void TeamHttpServer::stop() {
  asio::post(impl_->control, [impl = impl_.get()] { impl->begin_drain(); });
}

}  // namespace tallyport::server::http
