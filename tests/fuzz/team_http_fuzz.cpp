// Raw bytes as one connection to the team server: the server of `serve` (its parser and limits,
// the request guard, the router and the routes) over a team database in a temporary directory,
// whose administrator holds a fixed token, so that heads, chunked bodies with their trailers and
// extensions, Expect, methods, paths and bodies are read together as a client sends them. The
// input is written to a local socket the server has taken over, then its sending side is
// closed. Every connection ends, every answer begins as an HTTP/1.1 status line, and nothing
// the server does for it throws.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/digest.h"
#include "base/executor.h"
#include "base/time.h"
#include "fuzz_check.h"
#include "server/http/http_server.h"
#include "server/http/router.h"
#include "server/http/team_server.h"
#include "service/data_directory.h"
#include "support/captured_text.h"

namespace {

namespace http = tallyport::server::http;
namespace fs = std::filesystem;

// The administrator's token in the seeds.
constexpr std::string_view kToken =
    "tlpt_000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b"
    "2c2d2e2f";

struct Harness {
  Harness() {
    char name[] = "/tmp/team-http-fuzz-XXXXXX";
    TP_FUZZ_CHECK(::mkdtemp(name) != nullptr, "a temporary directory");
    home = name;
    auto store = tallyport::service::open_store(home / "data");
    TP_FUZZ_CHECK(store.has_value(), "the data directory opens");
    const http::BindAddress loopback{"127.0.0.1:4783", true, 4783};
    http::TeamServerOptions options{loopback, std::nullopt, home / "bootstrap-admin.txt"};
    std::ostringstream start_up;
    auto opened = http::open_app_state(std::move(store).value(), options, clock, start_up);
    TP_FUZZ_CHECK(opened.has_value(), "the team database opens");
    http::AppState state = std::move(opened).value();
    state.executor = &executor;
    state.releases_ahead = std::make_shared<tallyport::server::ReleasesAhead>(executor);
    state.error_log = std::make_shared<http::InternalErrorLog>(errors);
    auto fixed = state.store->with_lock<bool>(
        [](http::TeamAccess& access) -> tallyport::server::api::ApiResult<bool> {
          auto update = access.database()->prepare("UPDATE users SET token_hash=?1");
          if (!update || !update->bind(1, tallyport::base::sha256_hex(kToken)) || !update->step()) {
            return tallyport::server::api::ApiError::internal();
          }
          return true;
        });
    TP_FUZZ_CHECK(fixed.has_value(), "the administrator's token is set");
    http::Router router = http::build_router(state);
    server = std::make_unique<http::TeamHttpServer>(std::move(state), std::move(router));
    loop = std::thread([this] { (void)server->run(2, false); });
  }

  ~Harness() {
    server->stop();
    loop.join();
    server.reset();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  fs::path home;
  tallyport::base::FixedClock clock{tallyport::base::Timestamp{1772366400, 0}};
  tallyport::base::Executor executor{2};
  tallyport::testing::CapturedText captured;
  std::ostream errors{&captured};
  std::unique_ptr<http::TeamHttpServer> server;
  std::thread loop;
};

Harness* harness = nullptr;

// What one exchange saw: the answer's bytes, and how far the client got, which tells a server
// that waited on something from a machine that stopped the process for a while.
struct Exchange {
  std::string out;
  bool ended = false;
  std::size_t sent = 0;
  bool half_closed = false;
};

// The server waits on nothing shorter than its 30 s timers, so a connection still open after
// 8 s is a server that waits, while a machine that merely stalls the process for a few seconds
// does not fail the property.
constexpr auto kExchangeDeadline = std::chrono::seconds(8);

// Writes `input` and closes the sending side, reading meanwhile, until the server ends the
// connection or the deadline passes.
Exchange exchange(std::string_view input) {
  int ends[2];
  TP_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "a socket pair");
  harness->server->serve_connection(ends[0]);
  const int fd = ends[1];
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  Exchange seen;
  bool writing = true;
  const auto deadline = std::chrono::steady_clock::now() + kExchangeDeadline;
  for (;;) {
    if (writing && input.empty()) {
      ::shutdown(fd, SHUT_WR);
      seen.half_closed = true;
      writing = false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::close(fd);
      return seen;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[65536];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      seen.out.append(chunk, static_cast<std::size_t>(n));
    }
    if (writing && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, input.data(), input.size(), MSG_NOSIGNAL);
      if (n < 0) {
        // The server has closed the connection; the rest is not read.
        writing = false;
      } else {
        input.remove_prefix(static_cast<std::size_t>(n));
        seen.sent += static_cast<std::size_t>(n);
      }
    }
  }
  ::close(fd);
  seen.ended = true;
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness = new Harness();
  std::atexit([] { delete harness; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Exchange seen = exchange(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!seen.ended) {
    std::fprintf(stderr,
                 "the connection was still open after %zu of %zu bytes sent, %s, %zu bytes read\n",
                 seen.sent, size, seen.half_closed ? "the sending side closed" : "still sending",
                 seen.out.size());
  }
  TP_FUZZ_CHECK(seen.ended, "the connection ends once the client has sent everything");
  TP_FUZZ_CHECK(seen.out.empty() || seen.out.starts_with("HTTP/1.1 "), "an answer is HTTP/1.1");
  const std::string errors = harness->captured.take();
  TP_FUZZ_CHECK(errors.find("Uncaught exception") == std::string::npos, errors.c_str());
  return 0;
}
