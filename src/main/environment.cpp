/*
 * Answers environment questions from the running process: variables come from std::getenv and the
 * home directory from the service layer, through one stateless object that process_environment
 * builds on first use.
 */
#include "main/environment.h"

#include <cstdlib>

#include "service/data_directory.h"

namespace tallyport::main {

namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(const char* name) const override {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::optional<std::string> account_home_directory() const override {
    return service::account_home_directory();
  }
};

}  // namespace

const Environment& process_environment() {
  static const ProcessEnvironment environment;
  return environment;
}

}  // namespace tallyport::main
