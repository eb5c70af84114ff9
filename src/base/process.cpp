#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

// glibc 2.36's <sys/pidfd.h> lacks C linkage declarations.
extern "C" {
#include <sys/pidfd.h>
}

#include "base/os_error.h"

extern char** environ;

namespace tallyport::base {

namespace {

// Finds `program` in the directories of `path` as execvp would: the first regular,
// executable file; an empty entry is the working directory.
std::optional<std::string> resolve_program(std::string_view program, std::string_view path) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find(':', start);
    std::string_view dir =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += program;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

void sleep_for(std::chrono::milliseconds interval) {
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  auto ns = until.tv_nsec + std::chrono::nanoseconds(interval).count();
  until.tv_sec += static_cast<time_t>(ns / 1000000000);
  until.tv_nsec = static_cast<long>(ns % 1000000000);
  // An absolute deadline sleeps only the rest after a signal.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(std::string_view program,
                                         const std::vector<std::string>& args,
                                         const SpawnOptions& options) {
  std::string file(program);
  if (options.search_path && program.find('/') == std::string_view::npos) {
    auto found = resolve_program(program, *options.search_path);
    if (!found) return os_error(ENOENT);
    file = std::move(*found);
  }

  UniqueFd output;
  if (options.stdout_path) {
    int raw = ::open(options.stdout_path->c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw < 0) return os_error(errno);
    output.reset(raw);
  }

  FileActions fa;
  int rc = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = output.valid()
             ? posix_spawn_file_actions_adddup2(&fa.actions, output.get(), 1)
             : posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else reaches the child, even a descriptor opened without O_CLOEXEC elsewhere
  // (the data-directory lock must never be held by a tool).
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (rc != 0) return os_error(rc);

  SpawnAttributes sa;
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  sigdelset(&all_signals, SIGKILL);
  sigdelset(&all_signals, SIGSTOP);
  posix_spawnattr_setsigmask(&sa.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&sa.attributes, &all_signals);
  // The child leads a process group of its own, so whatever it starts can be ended with it.
  posix_spawnattr_setpgroup(&sa.attributes, 0);
  posix_spawnattr_setflags(&sa.attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  std::string name(program);
  argv.push_back(name.data());
  std::vector<std::string> copies(args);
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // An interruption that comes while the child starts waits until the child is registered,
  // so the interrupt handler always ends it (the child starts with no signal blocked).
  const InterruptionsDeferred deferred;
  pid_t pid = -1;
  rc = posix_spawnp(&pid, file.c_str(), &fa.actions, &sa.attributes, argv.data(), environ);
  if (rc != 0) return os_error(rc);
  // Without a pidfd (an old kernel) the pid is used; it stays ours until we reap it.
  UniqueFd pidfd(pidfd_open(pid, 0));
  return ChildProcess(pid, std::move(pidfd), std::move(output));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      pidfd_(std::move(other.pidfd_)),
      output_(std::move(other.output_)),
      cleanup_(std::move(other.cleanup_)) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = other.pid_;
    pidfd_ = std::move(other.pidfd_);
    output_ = std::move(other.output_);
    cleanup_ = std::move(other.cleanup_);
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

void ChildProcess::kill_and_reap() noexcept {
  if (pid_ < 0) return;
  if (pidfd_.valid()) {
    pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0);
  } else {
    ::kill(pid_, SIGKILL);
  }
  end_group();
  cleanup_.release();
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void ChildProcess::end_group() noexcept {
  // Only while the child is unreaped: until then its pid, and so its group id, stay ours.
  ::kill(-pid_, SIGKILL);
}

Result<ProcessOutcome> ChildProcess::wait(const WaitLimits& limits) {
  const auto start = std::chrono::steady_clock::now();
  while (pid_ >= 0) {
    // Looked at without reaping, so that what the child left running in its group can still
    // be ended before the pid is given back.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      int error = errno;
      if (error == ECHILD) {  // someone else reaped it; never signal that pid again
        pid_ = -1;
        cleanup_.release();
      }
      return os_error(error);
    }
    if (info.si_pid == pid_) {
      end_group();
      cleanup_.release();
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      if (WIFEXITED(status))
        return ProcessOutcome{ProcessOutcome::End::exited, WEXITSTATUS(status)};
      return ProcessOutcome{ProcessOutcome::End::signalled, WTERMSIG(status)};
    }
    struct stat output_info;
    bool too_large = output_.valid() && ::fstat(output_.get(), &output_info) == 0 &&
                     static_cast<std::uint64_t>(output_info.st_size) > limits.output_cap;
    bool too_long = std::chrono::steady_clock::now() - start > limits.deadline;
    if (too_large || too_long) {
      kill_and_reap();
      return ProcessOutcome{ProcessOutcome::End::limit_exceeded, SIGKILL};
    }
    sleep_for(limits.poll_interval);
  }
  return Error("The process has already been waited for", ErrorKind::internal);
}

Result<ProcessOutcome> run_process(std::string_view program, const std::vector<std::string>& args,
                                   const SpawnOptions& options, const WaitLimits& limits) {
  TP_TRY_ASSIGN(ChildProcess child, ChildProcess::spawn(program, args, options));
  return child.wait(limits);
}

}  // namespace tallyport::base
