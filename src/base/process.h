#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/interrupt.h"
#include "base/limits.h"
#include "base/result.h"

namespace tallyport::base {

struct SpawnOptions {
  // The directories to look the program up in, as a PATH value; none means the caller's
  // own PATH. A program name holding a slash is used as it is.
  std::optional<std::string> search_path;
  // Standard output goes to this file (created with mode 0600, or emptied), otherwise to
  // the null device. Standard input and standard error are always the null device.
  std::optional<std::filesystem::path> stdout_path;
};

struct WaitLimits {
  // More than this long since the start (on the monotonic clock) stops the program.
  std::chrono::milliseconds deadline{20000};
  // A standard output file larger than this stops the program.
  std::uint64_t output_cap = kMaxTextBytes;
  std::chrono::milliseconds poll_interval{25};
};

struct ProcessOutcome {
  enum class End { exited, signalled, limit_exceeded };
  End end = End::exited;
  int code = 0;  // the exit status, or the signal number

  bool succeeded() const { return end == End::exited && code == 0; }
};

// A child process started from an argument vector, never through a shell. It inherits the
// caller's environment and working directory and no descriptor besides 0, 1 and 2. It leads
// a process group of its own; when it ends, is stopped by a limit, is dropped or this process
// is interrupted, the whole group is killed, so nothing it started outlives the run.
class ChildProcess {
 public:
  // `args` are the arguments after the program name.
  static Result<ChildProcess> spawn(std::string_view program, const std::vector<std::string>& args,
                                    const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Polls until the program ends or a limit is reached; on a limit the program is sent
  // SIGKILL and reaped. A failure to ask the system about the child is returned as is.
  Result<ProcessOutcome> wait(const WaitLimits& limits);

 private:
  ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd output)
      : pid_(pid),
        pidfd_(std::move(pidfd)),
        output_(std::move(output)),
        cleanup_(InterruptCleanup::child(pid_, pidfd_.get())) {}
  void kill_and_reap() noexcept;
  void end_group() noexcept;

  pid_t pid_ = -1;  // -1 once reaped
  UniqueFd pidfd_;
  UniqueFd output_;
  InterruptCleanup cleanup_;  // killed if the process is interrupted while this one runs
};

// Spawns and waits: the outcome of one bounded run.
Result<ProcessOutcome> run_process(std::string_view program, const std::vector<std::string>& args,
                                   const SpawnOptions& options, const WaitLimits& limits);

}  // namespace tallyport::base
