#pragma once

// The two standard streams as the commands see them. Results go to `out`, confirmations and
// the one error line to `err`. Every write reports its failure, so a result that never
// reached its reader (a closed pipe, a full disk) is not mistaken for success.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tallyport::main {

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Writes all of `bytes` or fails with the system's reason.
  virtual base::Status write(std::string_view bytes) = 0;
};

// Writes straight to a descriptor the caller owns, without buffering, so each write's
// failure is seen at once.
class FdOutputStream final : public OutputStream {
 public:
  explicit FdOutputStream(int fd) : fd_(fd) {}
  base::Status write(std::string_view bytes) override;

 private:
  int fd_;
};

struct Console {
  OutputStream& out;
  OutputStream& err;
};

// A result for standard output; a failed write becomes "Could not write to standard
// output" with the system's reason.
base::Status write_result(Console& console, std::string_view text);

// A confirmation or the error line for standard error, with what could drive the terminal
// escaped (`base::terminal_text`) so it stays one line. Its loss does not undo the command,
// which has already done its work, so a failure here is not reported.
void write_confirmation(Console& console, std::string_view text);

// Closes the process's standard output and reports a write that the system deferred to the
// close (a full disk on a network file system). A descriptor that was never open is fine.
base::Status close_standard_output();

}  // namespace tallyport::main
