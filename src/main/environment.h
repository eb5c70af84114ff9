#pragma once

// What the command line reads from the process's surroundings, behind one interface so that
// tests choose the home directory and the data home.

#include <optional>
#include <string>

#include "base/http.h"

namespace tallyport::main {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value of an environment variable; none when it is not set.
  virtual std::optional<std::string> variable(const char* name) const = 0;
  // The current user's home directory in the password database; none without an entry or
  // with an empty one.
  virtual std::optional<std::string> account_home_directory() const = 0;
  // How outbound HTTPS reaches its servers: nothing extra in production; tests pin the
  // providers' names to loopback servers and trust their certificate authority.
  virtual base::http::ClientOptions outbound_client() const { return {}; }
};

// The real process environment and password database.
const Environment& process_environment();

}  // namespace tallyport::main
