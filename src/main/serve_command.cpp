/*
 * Starts the team server from the parsed `serve` command. `run_serve` gathers the bind address,
 * credential path, proxies and environment lookups into one options value, then gives the store
 * away to the server call and returns its status. Text the server prints passes through a stream
 * buffer that cuts it into lines for the console.
 */
#include "main/serve_command.h"

#include <ostream>
#include <streambuf>
#include <string>

#include "agent_provider/chat_completions.h"
#include "server/http/team_server.h"
#include "server/store/bootstrap.h"

namespace tallyport::main {
namespace {

// The server's start-up lines reach standard error one line at a time, as they are printed.
class ConfirmationBuffer final : public std::streambuf {
 public:
  explicit ConfirmationBuffer(Console& console) : console_(console) {}
  // Sends a last line that did not end in a newline.
  ~ConfirmationBuffer() override { flush_line(); }

 protected:
  // No put area is set, so each character arrives here. Returning `not_eof` reports success even
  // when called with end-of-file, which keeps the stream usable.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      line_.push_back(static_cast<char>(c));
      if (c == '\n') flush_line();
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    flush_line();
    return 0;
  }

 private:
  void flush_line() {
    if (line_.empty()) return;
    write_confirmation(console_, line_);
    line_.clear();
  }
  Console& console_;
  std::string line_;
};

bool is_loopback(const cli::SocketAddress& bind) {
  if (const auto* v4 = std::get_if<base::Ipv4Address>(&bind.address))
    return (v4->value >> 24) == 127;
  return std::get<base::Ipv6Address>(bind.address).groups ==
         std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
}

}  // namespace

base::Status run_serve(const cli::Command::Serve& command, service::DataDirectory store,
                       Console& console, const Environment& environment, const base::Clock& clock,
                       base::Executor& executor) {
  server::http::TeamServerOptions options;
  options.bind = {command.bind.to_string(), is_loopback(command.bind), command.bind.port};
  options.public_origin = command.public_origin;
  options.credential_path = command.bootstrap_token_file
                                ? *command.bootstrap_token_file
                                : store.path() / server::kBootstrapFileName;
  options.provider.proxies = agent_provider::proxies_from_environment();
  // The lambda keeps a reference, so `environment` has to outlive the options' users.
  options.enrichment.variable = [&environment](const char* name) {
    return environment.variable(name);
  };
  options.enrichment.client = environment.outbound_client();
  ConfirmationBuffer buffer(console);
  std::ostream err(&buffer);
  return server::http::run_team_server(std::move(store), options, clock, executor, err);
}

}  // namespace tallyport::main
