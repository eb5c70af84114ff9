#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/temp_file.h"

namespace tallyport::testing {

// A fresh directory (mode 0700) below $TMPDIR or /tmp, removed with everything in it when the
// value is dropped, so a fixture that holds one gives each test its own, cleaned up whether the
// test passes or stops at a failed assertion. A directory that cannot be made fails the test
// (GoogleTest reports the exception from the fixture's constructor).
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "tallyport-test-") : dir_(make(prefix)) {}

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const {
    return dir_.path() / name;
  }

 private:
  static base::TempDir make(std::string_view prefix) {
    auto dir = base::TempDir::create(base::system_temp_directory(), prefix);
    if (!dir.has_value()) {
      throw std::runtime_error("cannot make a scratch directory: " + dir.error().to_string());
    }
    return std::move(*dir);
  }

  base::TempDir dir_;
};

}  // namespace tallyport::testing
