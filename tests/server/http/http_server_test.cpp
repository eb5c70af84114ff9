/*
 * Runs a real TeamHttpServer on a loopback port and speaks HTTP/1.1 to it over sockets, to check
 * the order of refusals, body limits, time-outs, permits, framing and shutdown. The fixture
 * prepares the state in SetUp; start() adds test routes to those of build_router, binds a free
 * port and runs the server on a thread, and stop() lets a waiting job go before it joins that
 * thread. Handlers and tests share flags and a counter through shared pointers to atomics. Tests
 * send whole requests with exchange() and open their own sockets where partial sends or timing
 * matter. Two tests work without the fixture, one on SharedStore alone and one with a server in a
 * forked child.
 */
#include "server/http/http_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "server/api/collaboration_bodies.h"
#include "server/http/loopback_socket.h"
#include "server/http/security_headers.h"
#include "server/http/team_server_fixture.h"

namespace tallyport::server::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Json = base::json::Value;
using testing::error_body;
using testing::read_reply;
using testing::Reply;

// Both constants end in CRLF, so they join into a request head as whole lines. The port 4783
// belongs to the configured origin, not to the socket: the Host check compares the text with
// allowed_hosts, so the server can listen on whatever port is free.
constexpr char kHostHeader[] = "Host: 127.0.0.1:4783\r\n";
constexpr char kAuth[] = "Authorization: Bearer good\r\n";

// Accepts the tokens of three callers and nothing else.
class FakeAccess final : public TeamAccess {
 public:
  // Gives the caller's name as the text after the seven characters of "Bearer ", so "Bearer other"
  // is the caller "other". Several callers are needed because the permit tests depend on each
  // caller's share.
  api::ApiResult<std::string> authenticate_request(const Headers& headers) override {
    for (const auto& [name, value] : headers) {
      if (name == "Authorization") {
        if (value == "Bearer good" || value == "Bearer other" || value == "Bearer third") {
          return value.substr(7);
        }
        // The first Authorization field decides: if its value is unknown, a later one is not tried
        // and the request gets the unauthorized error.
        break;
      }
    }
    return api::ApiError::unauthorized();
  }
};

// SetUp makes no server, so a test can still change state_ before it calls start(), as the
// error-log test does. The state is handed over when the server is built, so later changes to the
// fixture's fields are not the way to configure it.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.store = std::make_shared<SharedStore>(std::make_unique<FakeAccess>());
    state_.public_origin = "http://127.0.0.1:4783";
    state_.allowed_hosts = {"127.0.0.1:4783", "localhost:4783", "[::1]:4783"};
  }
  // GoogleTest calls this after a failed ASSERT too, so the server thread is joined however a test
  // ends; destroying a thread that is still joinable would terminate the program.
  void TearDown() override { stop(); }

  void start(ServeTimeouts timeouts) {
    auto routes = build_router(state_).routes();
    // A handler works in two stages. The outer function reads the request on the connection's
    // thread and returns either a refusal or a job; the inner function is that job, run later on a
    // blocking thread.
    MethodRoute echo_get{Method::get,
                         "echo",
                         AccessClass::viewer,
                         RequestBody::none,
                         [](RequestParts&) -> api::ApiResult<BlockingBody> {
                           return BlockingBody([] { return api::ApiResult<Answer>(Json(true)); });
                         },
                         {}};
    MethodRoute echo_post{Method::post,
                          "echoPost",
                          AccessClass::viewer,
                          RequestBody::enrichment_limit,
                          [](RequestParts& parts) -> api::ApiResult<BlockingBody> {
                            // A body that does not fit the type is refused here, in the reading
                            // stage, so no job is made for it.
                            auto body =
                                api::json_rejection(api::LeaveRequest::deserialize(parts.body));
                            if (!body) return std::move(body).error();
                            // The id is copied and captured by value because the job runs after
                            // this handler has returned, when the request parts need no longer
                            // exist.
                            const std::string id = body->session_id;
                            return BlockingBody([id] { return api::ApiResult<Answer>(Json(id)); });
                          },
                          {}};
    routes.push_back({"/api/echo", {echo_get, echo_post}});
    auto store = state_.store;
    routes.push_back({"/api/boom",
                      {{Method::post,
                        "boom",
                        AccessClass::viewer,
                        RequestBody::none,
                        [store](RequestParts&) -> api::ApiResult<BlockingBody> {
                          // The exception is thrown while with_lock holds the store. That is what
                          // sets this route apart from /api/throws, after which the store still
                          // serves.
                          return BlockingBody([store] {
                            return store->with_lock<Answer>(
                                [](TeamAccess&) -> api::ApiResult<Answer> {
                                  throw std::runtime_error("half done");
                                });
                          });
                        },
                        {}}}});
    // The handler captures copies of the shared pointers, not the fixture, so the flags live as
    // long as a job that uses them.
    auto release = release_;
    auto entered = slow_entered_;
    routes.push_back({"/api/slow",
                      {{Method::get,
                        "slow",
                        AccessClass::viewer,
                        RequestBody::none,
                        [release, entered](RequestParts&) -> api::ApiResult<BlockingBody> {
                          return BlockingBody([release, entered] {
                            // Set before the wait, so a test that sees the flag knows the job
                            // already occupies a blocking thread.
                            entered->store(true);
                            // Nothing but the release flag ends this loop. A test that starts this
                            // job must set it, or leave that to stop(), before the server thread
                            // can be joined.
                            while (!release->load())
                              std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            return api::ApiResult<Answer>(Json("slow"));
                          });
                        },
                        {}}}});
    routes.push_back({"/api/items/{id}",
                      {{Method::get,
                        "item",
                        AccessClass::viewer,
                        RequestBody::none,
                        [](RequestParts& parts) -> api::ApiResult<BlockingBody> {
                          // The parameter arrives decoded, after the path has been split:
                          // /api/items/a%2Fb matches this one-segment pattern and gives "a/b".
                          const std::string id = parts.params.at(0);
                          return BlockingBody([id] { return api::ApiResult<Answer>(Json(id)); });
                        },
                        {}}}});
    // A 16 MiB answer, more than the socket buffers of a client that reads nothing can hold.
    auto large = std::make_shared<const std::string>(16 * 1024 * 1024, 'x');
    routes.push_back({"/api/large",
                      {{Method::get,
                        "large",
                        AccessClass::viewer,
                        RequestBody::none,
                        [large](RequestParts&) -> api::ApiResult<BlockingBody> {
                          return BlockingBody([large] {
                            api::ApiResponse whole;
                            whole.headers.emplace_back("content-type", "text/plain");
                            // This adds a pointer to the shared text, so eight of these answers
                            // waiting at once do not need eight copies of the 16 MiB.
                            whole.shared_body.push_back(large);
                            return api::ApiResult<Answer>(Answer(std::move(whole)));
                          });
                        },
                        {}}}});
    // Counts the runs of a harmless route, so that a test can tell whether a request hidden in
    // another one's body was carried out.
    auto counted = counted_;
    routes.push_back({"/api/count",
                      {{Method::get,
                        "count",
                        AccessClass::viewer,
                        RequestBody::none,
                        [counted](RequestParts&) -> api::ApiResult<BlockingBody> {
                          return BlockingBody([counted] {
                            counted->fetch_add(1);
                            return api::ApiResult<Answer>(Json(true));
                          });
                        },
                        {}}}});
    // Operations that throw on the connection's own thread, one while its request is read and
    // one while its answer is made (a header value longer than an answer's field may be).
    routes.push_back({"/api/throws",
                      {{Method::get,
                        "throwsWhileReading",
                        AccessClass::viewer,
                        RequestBody::none,
                        [](RequestParts&) -> api::ApiResult<BlockingBody> {
                          throw std::runtime_error("no such slot");
                        },
                        {}}}});
    routes.push_back({"/api/overlong",
                      {{Method::get,
                        "throwsWhileAnswering",
                        AccessClass::viewer,
                        RequestBody::none,
                        [](RequestParts&) -> api::ApiResult<BlockingBody> {
                          return BlockingBody([] {
                            api::ApiResponse whole;
                            whole.headers.emplace_back("content-type", "text/plain");
                            // The job itself succeeds. The exception comes afterwards, when the
                            // 70,000-character value is put into the HTTP answer, and its text,
                            // "field value too large", is what the log test looks for.
                            whole.headers.emplace_back("x-long", std::string(70'000, 'x'));
                            return api::ApiResult<Answer>(Answer(std::move(whole)));
                          });
                        },
                        {}}}});
    // An operation that refuses while reading its request: the refusal comes only after the
    // guard's authentication, as for any other route.
    routes.push_back({"/api/refused",
                      {{Method::get,
                        "refused",
                        AccessClass::viewer,
                        RequestBody::none,
                        [](RequestParts&) -> api::ApiResult<BlockingBody> {
                          return api::ApiError::invalid_request("Choose an item.");
                        },
                        {}}}});
    // Rows standing in for operations, with the limits the table gives them; they come first,
    // so they answer before the table's own routes of those paths.
    const PrepareJob measure = [](RequestParts& parts) -> api::ApiResult<BlockingBody> {
      // The size is taken while the request is read, so the job captures a number and not the
      // body. A body of 40,000 bytes is answered with 40000.
      const auto size = static_cast<std::uint64_t>(parts.body.size());
      return BlockingBody([size] { return api::ApiResult<Answer>(Json(size)); });
    };
    for (const char* path :
         {"/api/chat/messages", "/api/workflows/{id}/enrichment", "/api/workflows/{id}/publish"}) {
      const auto table = std::find_if(routes.begin(), routes.end(),
                                      [path](const PathRoute& r) { return r.pattern == path; });
      ASSERT_NE(table, routes.end()) << path;
      // The whole row is copied and just its handler replaced, so the body limit and access class
      // stay the table's own. The copy must also come before the insertion below, which
      // invalidates the iterator `table`.
      MethodRoute row = *table->find("POST");
      row.prepare = measure;
      routes.insert(routes.begin(), PathRoute{path, {row}});
    }
    server_ = std::make_unique<TeamHttpServer>(state_, Router(std::move(routes)), timeouts);
    // Port 0 lets the system choose a free port, so the client can be told the number only after
    // bind() has returned.
    ASSERT_TRUE(server_->bind("127.0.0.1", 0).has_value());
    client_.set_port(server_->port());
    // run() blocks until the server has stopped, hence a thread of its own.
    thread_ = std::thread([this] { (void)server_->run(4, false); });
  }

  // Does nothing if no server was started or it is already gone. Otherwise the order matters: the
  // slow job is released first because run() waits for it, the server is told to stop, its thread
  // is joined, and the server is destroyed last, when no thread uses it any more. A test may have
  // joined the thread itself, which joinable() allows for.
  void stop() {
    if (!server_) return;
    release_->store(true);
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

  // The socket belongs to the fixture's client_io_ and must not outlive it; sockets that are local
  // to a test meet this.
  tcp::socket connect() { return testing::loopback_connect(client_io_, client_.port()); }
  // Whether /api/slow began its job within 30 s, however loaded the machine.
  bool slow_request_entered() {
    // The bound keeps a server that never starts the job from hanging the test; the caller then
    // sees false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!slow_entered_->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return slow_entered_->load();
  }
  // `head` must be true for a HEAD request: its answer announces a Content-Length but carries no
  // body, and a reader not told so would wait for the missing bytes.
  Reply exchange(const std::string& raw, bool head = false) { return client_.exchange(raw, head); }

  // `extra` has to consist of whole header lines, each with its CRLF, because the blank line that
  // ends the head is added right after it.
  static std::string get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\n" + kHostHeader + extra + "\r\n";
  }
  // Sends the good token unless `extra` replaces it. Content-Length is always the real size of
  // `body`; tests that announce another length write their request by hand.
  static std::string post(const std::string& path, const std::string& type, const std::string& body,
                          const std::string& extra = kAuth) {
    return "POST " + path + " HTTP/1.1\r\n" + kHostHeader + extra + "Content-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  AppState state_;
  // Goes from false to true once and is never reset within a test, so slow jobs started after that
  // return at once.
  std::shared_ptr<std::atomic<bool>> release_ = std::make_shared<std::atomic<bool>>(false);
  // Set once the slow operation has started on a blocking thread.
  std::shared_ptr<std::atomic<bool>> slow_entered_ = std::make_shared<std::atomic<bool>>(false);
  // How often /api/count ran.
  std::shared_ptr<std::atomic<int>> counted_ = std::make_shared<std::atomic<int>>(0);
  // Null until start() and again after stop(). A test that joins the thread itself can still
  // question the server, as the drain count does.
  std::unique_ptr<TeamHttpServer> server_;
  std::thread thread_;
  testing::LoopbackClient client_;
  asio::io_context client_io_;
};

// What arrives within `limit`, until `want` bytes have come or the peer has closed; `closed`
// tells whether it did.
std::string read_within(int fd, std::size_t want, std::chrono::milliseconds limit,
                        bool* closed = nullptr) {
  std::string got;
  if (closed) *closed = false;
  // One deadline covers the whole read. Each poll gets the time that is left, so a peer that sends
  // a byte now and then cannot stretch the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative time-out would make poll wait without end, so a spent limit has to be caught
    // here.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // Zero means the time ran out and a negative result is an error. Either way what has arrived
    // is returned and `closed` stays false.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[65536];
    // Asks for no more than is still wanted, so later bytes stay in the socket. The Expect test
    // depends on this: it reads the interim answer here and leaves the final one to read_reply.
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, want - got.size()), 0);
    // An orderly end (0) and an error such as a reset (-1) both count as closed, since a server
    // that gives up on a client may cause either.
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

void expect_security_headers(const Reply& r) {
  for (const auto& [name, value] : kSecurityHeaders) EXPECT_EQ(r.header(name), value) << name;
  // The tests' public origin is plain HTTP, and this field must be absent there; "(none)" stands
  // for a missing field.
  EXPECT_EQ(r.header("strict-transport-security"), "(none)");
}

// The first cases break several rules at once and expect the message of the one checked first. The
// first has a wrong host, a wrong origin, a token in the query and no credential, and each of the
// next three mends one more fault. This fixes the order: host, origin, query, authentication, then
// route and handler. An unknown /api path is therefore 401 without a token and 404 with one.
TEST_F(HttpServerTest, GuardOrderIntegration) {
  start({});
  struct Case {
    std::string request;
    unsigned status;
    std::string body;
  };
  const std::string host_message =
      "The Host header must match this server's configured public origin.";
  const Case cases[] = {
      {"POST /api/echo?token=x HTTP/1.1\r\nHost: evil.example\r\nOrigin: http://evil.example\r\n"
       "Content-Length: 0\r\n\r\n",
       400, error_body("invalid_host", host_message.c_str())},
      {"POST /api/echo?token=x HTTP/1.1\r\n" + std::string(kHostHeader) +
           "Origin: http://evil.example\r\nContent-Length: 0\r\n\r\n",
       403,
       error_body("invalid_origin",
                  "Browser writes must originate from this team's configured origin.")},
      {get("/api/echo?token=x"), 400,
       error_body("credential_in_query", "Send credentials only in the Authorization header.")},
      {get("/api/echo"), 401,
       error_body("unauthorized", "A valid, active team bearer credential is required.")},
      {get("/api/no-such-route"), 401,
       error_body("unauthorized", "A valid, active team bearer credential is required.")},
      {get("/api/no-such-route", kAuth), 404,
       error_body("not_found", "The requested record was not found.")},
      {get("/api/refused"), 401,
       error_body("unauthorized", "A valid, active team bearer credential is required.")},
      {get("/api/refused", kAuth), 422, error_body("invalid_request", "Choose an item.")},
      {get("/api/items/a%2Fb", kAuth), 200, "\"a/b\""},
      {"GET /health HTTP/1.1\r\nHost: nowhere\r\n\r\n", 400,
       error_body("invalid_host", host_message.c_str())},
      {get("/api/echo", kAuth), 200, "true"},
  };
  for (const auto& c : cases) {
    const Reply r = exchange(c.request);
    EXPECT_EQ(r.status, c.status) << c.request;
    EXPECT_EQ(r.body, c.body) << c.request;
    // Refusals must carry the security headers as well as successful answers.
    expect_security_headers(r);
  }
}

TEST_F(HttpServerTest, StaticRoutesHeadAndMethodsIntegration) {
  start({});
  const Reply health = exchange(get("/health"));
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  EXPECT_EQ(health.header("content-type"), "application/json");

  const Reply page = exchange(get("/"));
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Tallyport"), std::string::npos);
  expect_security_headers(page);

  const Reply head = exchange("HEAD / HTTP/1.1\r\n" + std::string(kHostHeader) + "\r\n", true);
  EXPECT_EQ(head.status, 200u);
  // HEAD has to announce the length GET would send, which is why the page is fetched first.
  EXPECT_EQ(head.header("content-length"), std::to_string(page.body.size()));
  EXPECT_EQ(head.body, "");

  const Reply wrong = exchange("POST /health HTTP/1.1\r\n" + std::string(kHostHeader) +
                               "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(wrong.status, 405u);
  EXPECT_EQ(wrong.header("allow"), "GET, HEAD");
  EXPECT_EQ(wrong.body,
            error_body("method_not_allowed", "This endpoint does not support that HTTP method."));
  expect_security_headers(wrong);

  const Reply api_wrong =
      exchange("DELETE /api/echo HTTP/1.1\r\n" + std::string(kHostHeader) + kAuth + "\r\n");
  EXPECT_EQ(api_wrong.status, 405u);
  // The route declares just GET and POST; HEAD is allowed along with GET without a row of its own.
  EXPECT_EQ(api_wrong.header("allow"), "GET, HEAD, POST");

  // These paths lie outside /api, so they give 404 with no token, where /api/no-such-route gives
  // 401. The prefix is matched with its letter case and as a whole segment: neither "/API" nor
  // "/apix" counts.
  for (const char* path : {"/nothing", "/API/echo", "/apix"}) {
    const Reply missing = exchange(get(path));
    EXPECT_EQ(missing.status, 404u) << path;
    EXPECT_EQ(missing.body, error_body("not_found", "The requested record was not found."));
  }

  const Reply item = exchange(get("/api/items/a%20b", kAuth));
  EXPECT_EQ(item.body, "\"a b\"");
  // %FF decodes to a byte that is not valid UTF-8, so the path parameter is refused before the
  // handler sees it.
  const Reply bad_item = exchange(get("/api/items/%FF", kAuth));
  EXPECT_EQ(bad_item.status, 400u);
  EXPECT_EQ(bad_item.body,
            error_body(
                "invalid_request",
                "The request could not be parsed. Check the endpoint, path, and parameter types."));
}

TEST_F(HttpServerTest, BodyReadingIntegration) {
  // The time-outs are cut to seconds or less so that the stalled upload at the end is refused
  // quickly.
  start({std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::milliseconds(300),
         std::chrono::seconds(1)});
  const std::string invalid =
      "The request must contain a valid JSON object matching this endpoint's schema.";
  struct Case {
    std::string request;
    unsigned status;
    std::string body;
  };
  // 32,769 bytes, one over the limit of the echoPost row.
  const std::string too_long(32 * 1024 + 1, ' ');
  // "{" is not JSON and gives 400, while "{}" parses but lacks session_id and gives 422, with the
  // same code and message. The last two cases show that a charset parameter and a +json type are
  // accepted, and that the fields may also come as an array in order.
  const Case cases[] = {
      // The content type is tested before the length.
      {post("/api/echo", "text/plain", too_long), 415,
       error_body("unsupported_media_type", "This endpoint requires application/json.")},
      {post("/api/echo", "application/json", too_long), 413,
       error_body("payload_too_large", "The request exceeds the 32 KiB HTTP body limit.")},
      {post("/api/echo", "application/json", "{"), 400,
       error_body("invalid_json", invalid.c_str())},
      {post("/api/echo", "application/json", "{}"), 422,
       error_body("invalid_json", invalid.c_str())},
      {post("/api/echo", "application/json; charset=utf-8", R"({"session_id":"s1"})"), 200,
       "\"s1\""},
      {post("/api/echo", "application/merge-patch+json", R"(["s2"])"), 200, "\"s2\""},
  };
  for (const auto& c : cases) {
    const Reply r = exchange(c.request);
    EXPECT_EQ(r.status, c.status) << c.request;
    EXPECT_EQ(r.body, c.body) << c.request;
  }

  // A body that stops arriving.
  auto socket = connect();
  // Announces 30 bytes and sends four, so the server is left waiting for the other 26.
  const std::string start_of_body =
      "POST /api/echo HTTP/1.1\r\n" + std::string(kHostHeader) + kAuth +
      "Content-Type: application/json\r\nContent-Length: 30\r\n\r\n{\"se";
  asio::write(socket, asio::buffer(start_of_body));
  boost::beast::flat_buffer buffer;
  const auto began = std::chrono::steady_clock::now();
  const Reply late = read_reply(socket, buffer);
  // The lower bound shows that the server did wait. It is 250 ms and not 300 because the server's
  // timer may have started a little before `began` was taken.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(250));
  EXPECT_EQ(late.status, 408u);
  EXPECT_EQ(late.body, error_body("body_read_timeout",
                                  "The request body was not received in time. Retry the upload."));
}

// Every route of the table that reads a body refuses one byte over the limit its row names,
// from the announced length, with the sentence of that limit, and reads a body of exactly the
// limit where that is small enough to send.
TEST_F(HttpServerTest, EveryBodyRouteRefusesAByteOverItsRowsLimitIntegration) {
  struct LimitCase {
    RequestBody body;
    std::size_t bytes;
    std::string sentence;
  };
  // 33,554,432 is 32 times 1,048,576, and 32,768 is 32 times 1,024. Two of the limits have the
  // same size and differ in their sentence, so the message tells which one a route really applies.
  const LimitCase cases[] = {
      {RequestBody::server_limit, 33'554'432, "The request exceeds the 32 MiB HTTP body limit."},
      {RequestBody::enrichment_limit, 32'768, "The request exceeds the 32 KiB HTTP body limit."},
      {RequestBody::collaboration_limit, 32'768, "Collaboration requests are limited to 32 KiB."},
  };
  start({});
  std::size_t checked = 0;
  // A second router, built from the same state just to list the table's rows; the requests go to
  // the running server.
  const Router table = build_router(state_);
  for (const PathRoute& route : table.routes()) {
    // Each parameter becomes "x", so /api/workflows/{id}/publish is requested as
    // /api/workflows/x/publish.
    const std::string path =
        std::regex_replace(std::string(route.pattern), std::regex("\\{[a-z_]+\\}"), "x");
    for (const MethodRoute& method : route.methods) {
      if (!method.takes_body()) continue;
      const std::string name = std::string(method_text(method.method)) + " " + path;
      const auto c = std::find_if(std::begin(cases), std::end(cases),
                                  [&](const LimitCase& l) { return l.body == method.body; });
      // A row with a kind of limit that `cases` does not know fails here, so a new kind has to be
      // added above with its size and sentence.
      ASSERT_NE(c, std::end(cases)) << name;
      const std::string head = name + " HTTP/1.1\r\n" + kHostHeader + kAuth +
                               "Content-Type: application/json\r\nContent-Length: ";
      // Nothing follows the head, so an answer can come only from the announced length; a server
      // that tried to read the body first would time out with another status.
      const Reply over = exchange(head + std::to_string(c->bytes + 1) + "\r\n\r\n");
      EXPECT_EQ(over.status, 413u) << name;
      EXPECT_EQ(over.body, error_body("payload_too_large", c->sentence)) << name;
      if (c->bytes <= 32'768) {
        const Reply whole =
            exchange(head + std::to_string(c->bytes) + "\r\n\r\n" + std::string(c->bytes, ' '));
        // Any status but 413 will do: the body is all blanks, which is not JSON, so a route may
        // refuse it for that reason once it has been read.
        EXPECT_NE(whole.status, 413u) << name;
      }
      ++checked;
    }
  }
  // Without this the test would pass even if the loop had found no route that takes a body.
  EXPECT_GT(checked, 0u);
}

TEST_F(HttpServerTest, CollaborationRoutesRefuseBodiesOver32KiBIntegration) {
  start({});
  // 40,000 bytes are more than 32,768 but far less than 32 MiB, so the same body is refused on two
  // routes and read on the third.
  const std::string body(40'000, ' ');
  const Reply chat = exchange(post("/api/chat/messages", "application/json", body));
  EXPECT_EQ(chat.status, 413u);
  EXPECT_EQ(chat.body,
            error_body("payload_too_large", "Collaboration requests are limited to 32 KiB."));
  const Reply enrichment = exchange(post("/api/workflows/w1/enrichment", "application/json", body));
  EXPECT_EQ(enrichment.status, 413u);
  EXPECT_EQ(enrichment.body,
            error_body("payload_too_large", "The request exceeds the 32 KiB HTTP body limit."));
  const Reply workflow = exchange(post("/api/workflows/w1/publish", "application/json", body));
  EXPECT_EQ(workflow.status, 200u);
  EXPECT_EQ(workflow.body, "40000");
  // Refused from the announced length, before 33 MiB are sent.
  const Reply huge =
      exchange("POST /api/workflows HTTP/1.1\r\n" + std::string(kHostHeader) + kAuth +
               "Content-Type: application/json\r\nContent-Length: 34603008\r\n\r\n");
  EXPECT_EQ(huge.status, 413u);
  EXPECT_EQ(huge.body,
            error_body("payload_too_large", "The request exceeds the 32 MiB HTTP body limit."));
  // A chunked body has no announced length; the limit stops it while it is read.
  const std::string chunk = "9c40\r\n" + body + "\r\n0\r\n\r\n";
  // The chunk's size line, 9c40, is 40,000 in hexadecimal, so a single chunk is already over the
  // limit.
  const Reply chunked =
      exchange("POST /api/chat/messages HTTP/1.1\r\n" + std::string(kHostHeader) + kAuth +
               "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk);
  EXPECT_EQ(chunked.status, 413u);
  EXPECT_EQ(chunked.body, chat.body);
}

TEST_F(HttpServerTest, PermitsRefuseAtOnceIntegration) {
  start({});
  // Eight uploads that never finish, four by each of two callers (a caller's share), hold
  // every authentication permit.
  std::vector<tcp::socket> uploads;
  for (int i = 0; i < 8; ++i) {
    uploads.push_back(connect());
    // One byte of the announced 40 is sent, so each request stays in its reading stage and keeps
    // its permit.
    const std::string partial = "POST /api/echo HTTP/1.1\r\n" + std::string(kHostHeader) +
                                (i % 2 == 0 ? kAuth : "Authorization: Bearer other\r\n") +
                                "Content-Type: application/json\r\nContent-Length: 40\r\n\r\n{";
    asio::write(uploads.back(), asio::buffer(partial));
  }
  // Gives the server time to read the eight heads. Without the pause the ninth request might be
  // served before the permits are gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto began = std::chrono::steady_clock::now();
  // The third caller holds no permit yet, so this refusal concerns the total and not a caller's
  // share.
  const Reply busy = exchange(get("/api/echo", "Authorization: Bearer third\r\n"));
  // The bound shows that the request is refused at once and not queued until a permit is free.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
  EXPECT_EQ(busy.status, 503u);
  EXPECT_EQ(busy.header("retry-after"), "1");
  EXPECT_EQ(busy.body,
            error_body("server_busy",
                       "The team server is processing its current request limit. Retry shortly."));
  // The page and the health check are answered without a token, and so do not depend on the
  // authentication permits.
  EXPECT_EQ(exchange(get("/")).status, 200u);
  EXPECT_EQ(exchange(get("/health")).status, 200u);
  // Destroying the sockets closes them, which must give the permits back; the pause lets the
  // server notice.
  uploads.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(exchange(get("/api/echo", kAuth)).status, 200u);
}

// The store's upkeep (the log's checkpoint) runs beside the jobs: a job takes the store lock
// while the upkeep is still at work, and a second upkeep meanwhile returns at once.
TEST(SharedStoreTest, UpkeepTakesNoStoreLock) {
  struct SlowUpkeep final : TeamAccess {
    api::ApiResult<std::string> authenticate_request(const Headers&) override {
      return std::string("u1");
    }
    void tidy() override {
      // Counted on entry, before the wait, so a second call that got this far would show even
      // while the first is still running.
      runs.fetch_add(1);
      entered.store(true);
      while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // These are atomics because the upkeep thread and the test's thread use them at the same time.
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<int> runs{0};
  };
  auto owned = std::make_unique<SlowUpkeep>();
  // Taken before ownership moves into the store; the reference stays valid as long as the store
  // lives.
  SlowUpkeep& access = *owned;
  auto store = std::make_shared<SharedStore>(std::move(owned));
  std::thread upkeep([&] { store->tidy(); });
  while (!access.entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // launch::async forces a separate thread. A deferred job would not run until get(), and wait_for
  // would report it as deferred instead of ready.
  auto job = std::async(std::launch::async, [&] {
    return store->with_lock<int>([](TeamAccess&) -> api::ApiResult<int> { return 7; });
  });
  // If the upkeep held the store lock, the job could not finish, because `released` is not set
  // until the end of the test.
  ASSERT_EQ(job.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(job.get().value_or(0), 7);
  // Called on the test's own thread: if it waited for the first upkeep, the test would hang here.
  store->tidy();
  EXPECT_EQ(access.runs.load(), 1);
  // Has to come before join(), since the upkeep thread loops until it sees the flag.
  access.released.store(true);
  upkeep.join();
}

TEST_F(HttpServerTest, FailedJobPoisonsStoreIntegration) {
  start({});
  const std::string internal = error_body(
      "internal_error", "The operation could not be completed. No partial change was committed.");
  const Reply boom = exchange("POST /api/boom HTTP/1.1\r\n" + std::string(kHostHeader) + kAuth +
                              "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(boom.status, 500u);
  EXPECT_EQ(boom.body, internal);
  // The echo job does not touch the store, but authenticating the caller does, so one exception
  // under the lock makes even this route answer 500. The health check reports the same state as
  // unavailable.
  const Reply after = exchange(get("/api/echo", kAuth));
  EXPECT_EQ(after.status, 500u);
  EXPECT_EQ(after.body, internal);
  const Reply health = exchange(get("/health"));
  EXPECT_EQ(health.status, 503u);
  EXPECT_EQ(health.body, R"({"status":"unavailable"})");
}

TEST_F(HttpServerTest, WhatAConnectionsWorkThrowsIsAnswered500AndLoggedIntegration) {
  testing::CapturedText log;
  std::ostream log_stream(&log);
  // Set before start(), because the server receives the state when it is built.
  state_.error_log = std::make_shared<InternalErrorLog>(log_stream);
  start({});
  const std::string internal = error_body(
      "internal_error", "The operation could not be completed. No partial change was committed.");
  const std::pair<const char*, const char*> cases[] = {
      {"/api/throws", "throwsWhileReading: Uncaught exception: no such slot"},
      {"/api/overlong", "throwsWhileAnswering: Uncaught exception: field value too large"},
  };
  for (const auto& [path, cause] : cases) {
    SCOPED_TRACE(path);
    const std::string before = log.text();
    const Reply r = exchange(get(path, kAuth));
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.body, internal);
    expect_security_headers(r);
    // Cuts off what earlier cases logged, leaving the text this request added. The line must
    // therefore be written before the answer is sent.
    const std::string line = log.text().substr(before.size());
    // `cause` goes into the pattern unescaped, so the texts above must not contain characters that
    // are special in a regular expression. The source line number is left open.
    const std::regex expected(std::string("Tallyport team server: internal error in ") + cause +
                              " \\(at server/http/http_server\\.cpp:[0-9]+\\)\n");
    // regex_match covers the whole text, so a second log line for the same request would fail too.
    EXPECT_TRUE(std::regex_match(line, expected)) << line;
    // The server serves on, and the store is not poisoned.
    EXPECT_EQ(exchange(get("/api/echo", kAuth)).status, 200u);
    EXPECT_EQ(exchange(get("/health")).status, 200u);
  }
}

// A socket of another family, handed over already connected, is served like an accepted one.
TEST_F(HttpServerTest, ServesAConnectionItIsHandedIntegration) {
  start({});
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // The server takes over ends[0]; the test closes just its own end.
  server_->serve_connection(ends[0]);
  // Both requests go out in one piece, and the write side is then shut down. The server has to
  // answer the two in turn and, finding no third, close the connection.
  const std::string sent = get("/health") + get("/api/echo", kAuth);
  ASSERT_EQ(::send(ends[1], sent.data(), sent.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(sent.size()));
  ::shutdown(ends[1], SHUT_WR);
  bool closed = false;
  // Asks for far more than the two answers hold, so the read ends when the server closes, or after
  // five seconds with `closed` false.
  const std::string got = read_within(ends[1], 1 << 20, std::chrono::seconds(5), &closed);
  ::close(ends[1]);
  EXPECT_TRUE(closed);
  // Both answers, in order, then the end of the connection.
  const std::size_t second = got.find("HTTP/1.1 ", 1);
  // The search began at offset 1, past the first status line, so finding nothing means that just
  // one answer came.
  ASSERT_NE(second, std::string::npos) << got;
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_TRUE(got.substr(0, second).ends_with("\r\n\r\n{\"status\":\"ok\"}")) << got;
  EXPECT_TRUE(got.substr(second).starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\ntrue")) << got;
}

TEST_F(HttpServerTest, DrainFinishesTheCurrentRequestIntegration) {
  start({});
  // An idle kept-alive connection and one whose request is in progress.
  auto idle = connect();
  asio::write(idle, asio::buffer(get("/health")));
  boost::beast::flat_buffer idle_buffer;
  EXPECT_EQ(read_reply(idle, idle_buffer).status, 200u);

  auto busy = connect();
  asio::write(busy, asio::buffer(get("/api/slow", kAuth)));
  // The drain begins only once the request is being served, however loaded the machine.
  ASSERT_TRUE(slow_request_entered());
  server_->stop();
  // Lets the drain begin while the job is still held, so that the answer below is really made
  // during the drain.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  release_->store(true);
  boost::beast::flat_buffer buffer;
  const Reply slow = read_reply(busy, buffer);
  EXPECT_EQ(slow.status, 200u);
  EXPECT_EQ(slow.body, "\"slow\"");
  EXPECT_EQ(slow.header("Connection"), "close");
  // run() must return by itself once the slow answer is out. After this join the idle connection
  // has been dealt with, so the read below cannot come too early.
  thread_.join();
  // The idle connection was closed by the drain.
  boost::beast::error_code ec;
  char byte;
  idle.read_some(asio::buffer(&byte, 1), ec);
  // An end of stream and a reset both set the error; a connection still open would leave the read
  // waiting.
  EXPECT_TRUE(ec);
}

// A request still in progress when the drain's deadline passes is cut, and counted as such.
TEST_F(HttpServerTest, TheDrainCountsTheConnectionsItsDeadlineCutIntegration) {
  ServeTimeouts timeouts;
  // The deadline is 300 ms and the job is held for 600 ms, so the time is up well before the job
  // may finish.
  timeouts.drain = std::chrono::milliseconds(300);
  start(timeouts);
  auto busy = connect();
  asio::write(busy, asio::buffer(get("/api/slow", kAuth)));
  ASSERT_TRUE(slow_request_entered());
  server_->stop();
  // The slow job holds the blocking pool, which the server waits for before it returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  release_->store(true);
  thread_.join();
  // Read after the join, when the server thread no longer changes the count, and before TearDown
  // destroys the server.
  EXPECT_EQ(server_->connections_cut_by_drain(), 1u);
}

TEST_F(HttpServerTest, ClientsThatDoNotReadHoldNoPermitIntegration) {
  ServeTimeouts timeouts;
  timeouts.send = std::chrono::milliseconds(500);
  start(timeouts);
  const std::size_t whole = 16u * 1024 * 1024;
  std::vector<tcp::socket> readers;
  for (int i = 0; i < 8; ++i) {
    tcp::socket socket(client_io_);
    socket.open(tcp::v4());
    // Set before connecting, so that the small buffer already governs the window offered to the
    // server. The 16 MiB answer then stalls after a small part.
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
    // Four by each of two callers, each caller's share.
    asio::write(socket, asio::buffer(get("/api/large",
                                         i % 2 == 0 ? kAuth : "Authorization: Bearer other\r\n")));
    readers.push_back(std::move(socket));
  }
  // Each answer has begun (so it was made) and then stalls in its socket.
  for (auto& socket : readers) {
    EXPECT_EQ(read_within(socket.native_handle(), 12, std::chrono::seconds(10)), "HTTP/1.1 200");
  }
  // The good caller has four stalled answers, its full share, and is still served: a permit must
  // be given back when the answer is made, not when it has been sent.
  EXPECT_EQ(exchange(get("/api/echo", kAuth)).status, 200u);
  // Well past the send time-out the server has given up on every one of them.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (auto& socket : readers) {
    bool closed = false;
    // Asks for more than the body and its head together, so a complete answer would reach `whole`
    // bytes. Less than that and a closed connection mean the server cut it off.
    const std::string got =
        read_within(socket.native_handle(), whole + 4096, std::chrono::seconds(10), &closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(got.size(), whole);
  }
  EXPECT_EQ(exchange(get("/api/echo", kAuth)).status, 200u);
}

TEST_F(HttpServerTest, TransferCodingsOtherThanOneFinalChunkedAreRefusedIntegration) {
  start({});
  // A complete request, sent where the body would be. If the server lost track of where the
  // refused message ends, it would run this one next and counted_ would rise.
  const std::string smuggled = get("/api/count", kAuth);
  struct Case {
    const char* codings;
    unsigned status;
  };
  // A list without chunked, or with another coding before a final chunked, gives 501. A chunked
  // that is repeated or not last, or an empty list, gives 400. "xchunked" makes sure that the name
  // is compared whole and not by its ending.
  const Case cases[] = {
      {"xchunked", 501},
      {"gzip", 501},
      {"identity", 501},
      {"gzip, chunked", 501},
      {"chunked, gzip", 400},
      {"chunked, chunked", 400},
      {"", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codings);
    auto socket = connect();
    asio::write(socket,
                asio::buffer("POST /api/echo HTTP/1.1\r\n" + std::string(kHostHeader) + kAuth +
                             "Content-Type: application/json\r\nTransfer-Encoding: " + c.codings +
                             "\r\n\r\n" + smuggled));
    boost::beast::flat_buffer buffer;
    const Reply r = read_reply(socket, buffer);
    EXPECT_EQ(r.status, c.status);
    // After a refusal the start of the next request is uncertain, so the connection has to end:
    // nothing more may arrive, and the close must be seen.
    EXPECT_EQ(r.header("Connection"), "close");
    bool closed = false;
    EXPECT_EQ(read_within(socket.native_handle(), 1, std::chrono::seconds(5), &closed), "");
    EXPECT_TRUE(closed);
  }
  // Two codings in two fields are one list.
  auto split = connect();
  asio::write(split, asio::buffer("POST /api/echo HTTP/1.1\r\n" + std::string(kHostHeader) + kAuth +
                                  "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                                  "Transfer-Encoding: gzip\r\n\r\n" +
                                  smuggled));
  boost::beast::flat_buffer split_buffer;
  EXPECT_EQ(read_reply(split, split_buffer).status, 400u);
  EXPECT_EQ(counted_->load(), 0);

  // One final chunked, in any letter case, is read as before.
  const std::string body = R"({"session_id":"s1"})";
  // The chunk size 13 is hexadecimal for 19, the length of the JSON text.
  const Reply chunked =
      exchange("POST /api/echo HTTP/1.1\r\n" + std::string(kHostHeader) + kAuth +
               "Content-Type: application/json\r\nTransfer-Encoding: Chunked\r\n\r\n13\r\n" + body +
               "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 200u);
  EXPECT_EQ(chunked.body, "\"s1\"");
}

TEST_F(HttpServerTest, ExpectContinueIsAnsweredAtOnceIntegration) {
  start({});
  const std::string body = R"({"session_id":"s1"})";
  // Left without a credential and without the final blank line, so that the token can be added for
  // the accepted request and omitted for the refused one.
  const std::string head = "POST /api/echo HTTP/1.1\r\n" + std::string(kHostHeader) +
                           "Content-Type: application/json\r\nExpect: 100-continue\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n";
  auto socket = connect();
  asio::write(socket, asio::buffer(head + kAuth + "\r\n"));
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  // Reads exactly the interim answer's 25 bytes. The body is sent only after it has arrived, as a
  // client that waits for permission would do.
  EXPECT_EQ(read_within(socket.native_handle(), interim.size(), std::chrono::seconds(5)), interim);
  asio::write(socket, asio::buffer(body));
  boost::beast::flat_buffer buffer;
  const Reply r = read_reply(socket, buffer);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "\"s1\"");

  // A head the server refuses gets its final answer instead, without waiting for the body.
  const std::pair<std::string, std::string> refusals[] = {
      {head + "\r\n", "HTTP/1.1 401"},
      {"POST /api/echo HTTP/1.1\r\n" + std::string(kHostHeader) + kAuth +
           "Content-Type: text/plain\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       "HTTP/1.1 415"},
  };
  for (const auto& [refused, status_line] : refusals) {
    auto other = connect();
    asio::write(other, asio::buffer(refused));
    // Twelve characters reach to the end of the status code, so an interim 100 sent first would be
    // caught here.
    EXPECT_EQ(read_within(other.native_handle(), 12, std::chrono::seconds(5)), status_line);
  }
}

// The server runs in a child whose descriptor limit is 128, so that the test's own 300
// connections do not count against it.
TEST(HttpServerDescriptorTest, IdleConnectionsBeyondTheLimitIntegration) {
  // The pipe carries the port number from the child, which binds it, to the test.
  int ports[2];
  ASSERT_EQ(::pipe(ports), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ports[0]);
    // A soft limit below the hard one, which start-up raises.
    rlimit limit{64, 128};
    // The child leaves through _exit so that it runs neither the remaining tests nor the exit
    // handlers copied from the parent. Codes 10 to 13 tell which step failed.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
    raise_open_file_limit();
    // Confirms that the soft limit went from 64 to the hard limit of 128; otherwise the rest would
    // test another limit.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur != 128) ::_exit(11);
    AppState state;
    state.store = std::make_shared<SharedStore>(std::make_unique<FakeAccess>());
    state.public_origin = "http://127.0.0.1:4783";
    state.allowed_hosts = {"127.0.0.1:4783"};
    TeamHttpServer server(state, build_router(state));
    if (!server.bind("127.0.0.1", 0)) ::_exit(12);
    const std::uint16_t port = server.port();
    if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(13);
    ::close(ports[1]);
    (void)server.run(2, true);
    ::_exit(0);
  }
  ::close(ports[1]);
  // The read waits until the child has bound its port. The parent has closed its own write end, so
  // a child that ends early makes the read return 0 instead of blocking.
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(ports[0]);
  // The parent needs more than 300 descriptors itself, for its side of the connections.
  raise_open_file_limit();

  auto cpu_ticks = [child] {
    std::ifstream in("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The second field is the program's name in parentheses and may itself contain blanks or
    // parentheses, so parsing starts after the last one. Skipping two characters leads to field 3,
    // where the loop begins to count.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
    }
    return ticks;
  };
  asio::io_context io;
  std::vector<tcp::socket> idle;
  // More than twice as many connections as the child may have descriptors open.
  for (int i = 0; i < 300; ++i) {
    idle.emplace_back(io);
    idle.back().connect({asio::ip::make_address("127.0.0.1"), port});
  }
  // The first second lets the burst of connections settle, so the measurement covers a server that
  // has nothing to do. One that kept retrying a failing accept would use up processor time here.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long before = cpu_ticks();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // With 100 ticks a second the bound below is 20 ticks, out of the 200 one busy core would use in
  // two seconds.
  const long spent = cpu_ticks() - before;
  // Well under a tenth of a core over those two seconds.
  EXPECT_LT(spent, 20 * ::sysconf(_SC_CLK_TCK) / 100) << spent << " ticks";

  // These are not retries: each of the three new clients must be served while the 300 idle sockets
  // are still open on the test's side.
  for (int attempt = 0; attempt < 3; ++attempt) {
    tcp::socket health(io);
    health.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(health, asio::buffer(std::string("GET /health HTTP/1.1\r\n") + kHostHeader +
                                     "Connection: close\r\n\r\n"));
    // The request asks for the connection to be closed, so the read ends with the answer and not
    // after the full five seconds.
    const std::string got = read_within(health.native_handle(), 1 << 16, std::chrono::seconds(5));
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
    EXPECT_TRUE(got.ends_with(R"({"status":"ok"})")) << got;
  }

  ::kill(child, SIGTERM);
  // SIGTERM must lead to an orderly return from run() and exit status 0. A child killed by the
  // signal would make WIFEXITED false.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tallyport::server::http
