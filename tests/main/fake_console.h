/*
 * Lets a test run the command line in process: output is collected as strings, and environment
 * lookups are answered from plain fields the test fills in beforehand.
 */
#pragma once

// An in-memory console and environment for driving the command line inside a test.

#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "main/console.h"
#include "main/environment.h"

namespace tallyport::main::testing {

class StringOutput final : public OutputStream {
 public:
  base::Status write(std::string_view bytes) override {
    // A refused write appends nothing.
    if (failure) return base::Error(*failure);
    text.append(bytes);
    return base::Ok{};
  }
  std::string text;
  std::optional<std::string> failure;
};

struct FakeConsole {
  StringOutput out;
  StringOutput err;
  // Members are initialised in declaration order, so both streams must stay above the console
  // built from them.
  Console console{out, err};
};

class FakeEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(const char* name) const override {
    auto found = variables.find(name);
    // A variable mapped to an empty string counts as set.
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> account_home_directory() const override { return account_home; }
  base::http::ClientOptions outbound_client() const override { return outbound; }

  std::map<std::string, std::string> variables;
  std::optional<std::string> account_home;
  base::http::ClientOptions outbound;
};

}  // namespace tallyport::main::testing
