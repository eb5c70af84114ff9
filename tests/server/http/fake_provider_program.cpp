// The `tallyport` program with one difference: the reputation providers' names lead to a fake
// on loopback, so that a real server process can run lookups that never leave the machine.
//
//   tallyport-fake-providers PORT CA_FILE VT_KEY ARGS...
//
// PORT is the fake's loopback port, CA_FILE the certificate of the authority its certificate
// comes from, VT_KEY the VirusTotal key the server is given, or "-" for the one its
// environment's TALLYPORT_VT_API_KEY holds, as `tallyport` reads it (no other provider key is
// read from the environment); ARGS is the command line as `tallyport` takes it.

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/time.h"
#include "enrichment/lookup_run.h"
#include "main/console.h"
#include "main/environment.h"
#include "main/run.h"

namespace {

class FakeProviderEnvironment final : public tallyport::main::Environment {
 public:
  FakeProviderEnvironment(std::uint16_t port, std::string ca_pem, std::string vt_key)
      : port_(port), ca_pem_(std::move(ca_pem)), vt_key_(std::move(vt_key)) {}

  std::optional<std::string> variable(const char* name) const override {
    namespace e = tallyport::enrichment;
    if (std::strcmp(name, e::kVirusTotalKeyVariable) == 0) {
      if (vt_key_ == "-") return tallyport::main::process_environment().variable(name);
      return vt_key_;
    }
    if (std::strcmp(name, e::kAbuseIpdbKeyVariable) == 0 ||
        std::strcmp(name, e::kUrlhausKeyVariable) == 0) {
      return std::nullopt;
    }
    return tallyport::main::process_environment().variable(name);
  }
  std::optional<std::string> account_home_directory() const override {
    return tallyport::main::process_environment().account_home_directory();
  }
  tallyport::base::http::ClientOptions outbound_client() const override {
    tallyport::base::http::ClientOptions options;
    options.extra_ca_pem = ca_pem_;
    for (const char* host : {"www.virustotal.com", "api.abuseipdb.com", "urlhaus-api.abuse.ch"}) {
      options.pins.push_back({host, 443, "127.0.0.1", port_});
    }
    return options;
  }

 private:
  std::uint16_t port_;
  std::string ca_pem_;
  std::string vt_key_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::signal(SIGPIPE, SIG_IGN);
  std::ifstream ca(argv[2]);
  const FakeProviderEnvironment environment(static_cast<std::uint16_t>(std::atoi(argv[1])),
                                            std::string(std::istreambuf_iterator<char>(ca), {}),
                                            argv[3]);
  std::vector<std::string> arguments{argv[0]};
  arguments.insert(arguments.end(), argv + 4, argv + argc);
  tallyport::main::FdOutputStream out(STDOUT_FILENO);
  tallyport::main::FdOutputStream err(STDERR_FILENO);
  tallyport::main::Console console{out, err};
  tallyport::base::Executor executor(tallyport::base::Executor::machine_workers());
  const int status = tallyport::main::run_program(arguments, environment, console,
                                                  tallyport::base::system_clock(), executor);
  std::exit(status);
}
