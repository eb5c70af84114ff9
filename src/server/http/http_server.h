#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "server/http/app_state.h"
#include "server/http/router.h"

namespace tallyport::server::http {

// Limits that keep one stuck client from holding a connection or the shutdown forever.
struct ServeTimeouts {
  std::chrono::milliseconds header{30'000};  // from the first byte to the end of the head
  std::chrono::milliseconds idle{60'000};    // a kept-alive connection waiting for its next request
  std::chrono::milliseconds body{120'000};   // a JSON body, from the start of its read
  std::chrono::milliseconds drain{30'000};   // open connections after the stop signal
  std::chrono::milliseconds send{30'000};    // an answer whose client takes nothing more
};

// Raises the soft limit of open descriptors to the hard limit, so that connections, not a
// default of 1,024, decide how many clients a server can hold. Failure leaves the limit.
void raise_open_file_limit();

// HTTP/1.1 over plain TCP with keep-alive: the head is read first and checked, the body only
// when the chosen route reads one, and handlers' blocking work runs on a pool of its own,
// never on the threads that serve connections. A head, and a chunked body's last chunk with
// its trailer section, may each take 8 KiB, a chunk's extensions 4 KiB; whatever a
// connection's work throws is answered 500 or closes that connection. Open connections stay
// below the descriptor limit: at the cap an idle connection is closed to make room, or else
// the new one.
class TeamHttpServer {
 public:
  TeamHttpServer(AppState state, Router router, ServeTimeouts timeouts = {});
  // Start-up binds before the state exists; `install` hands it over before `run`.
  explicit TeamHttpServer(ServeTimeouts timeouts = {});
  void install(AppState state, Router router);
  ~TeamHttpServer();
  TeamHttpServer(const TeamHttpServer&) = delete;
  TeamHttpServer& operator=(const TeamHttpServer&) = delete;

  // Binds and listens; "Bind the team HTTP listener on {address}" with the system's error.
  base::Status bind(const std::string& address, std::uint16_t port);
  std::uint16_t port() const;

  // Serves on `threads` threads (the caller's included) until `stop` or, when
  // `watch_signals`, SIGINT or SIGTERM; then stops accepting, lets each connection finish
  // the request it is serving, and returns.
  base::Status run(unsigned threads, bool watch_signals);
  // Starts the drain; callable from any thread, also before `run`.
  void stop();
  // After `run`: the connections that were still open when the drain's deadline passed, and
  // were closed unfinished.
  std::size_t connections_cut_by_drain() const;

  // Takes over `fd`, a connected stream socket of any family, and serves it as if the listener
  // had accepted it; any thread. The socket is closed when it cannot be taken over.
  void serve_connection(int fd);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallyport::server::http
