#pragma once

// Runs the built `tallyport` program as a child process with a chosen environment and working
// directory, and collects its standard output, standard error and exit status.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallyport::main::testing {

struct ProgramRun {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out;
  std::string err;
};

struct ProgramSetup {
  std::string working_directory;
  std::vector<std::string> environment;  // "NAME=value" entries, the whole environment
  // Standard output goes to this file instead of a pipe (for /dev/full).
  std::optional<std::string> stdout_file;
  // Standard output is a pipe whose reading end is already closed.
  bool stdout_reader_closed = false;
  // Standard descriptors the program starts without, as a shell's `>&-` leaves them.
  std::vector<int> closed_descriptors;
  // Called with the program's process id once it has started (to signal it).
  std::function<void(pid_t)> while_running;
};

// A run in `home`: that folder as working directory and HOME, the system's PATH.
inline ProgramSetup in_home(const std::string& home) {
  ProgramSetup setup;
  setup.working_directory = home;
  setup.environment = {"HOME=" + home, "PATH=/usr/bin:/bin"};
  return setup;
}

inline std::string tallyport_binary() { return std::string(TALLYPORT_BINARY_DIR) + "/tallyport"; }

inline ProgramRun run_tallyport(const std::vector<std::string>& args, const ProgramSetup& setup) {
  ProgramRun run;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return run;
  if (setup.stdout_reader_closed) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (setup.stdout_file) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, setup.stdout_file->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  for (int fd : setup.closed_descriptors) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addchdir_np(&actions, setup.working_directory.c_str());

  std::string program = tallyport_binary();
  std::vector<char*> argv{program.data()};
  std::vector<std::string> arg_copies = args;
  for (auto& arg : arg_copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copies = setup.environment;
  std::vector<char*> envp;
  for (auto& entry : env_copies) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // The signals a test sends reach the program as a terminal's would, whatever this process
  // was started with.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return run;
  }
  if (setup.while_running) setup.while_running(pid);

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = out_pipe[0] >= 0 ? 2 : 1;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return run;
}

}  // namespace tallyport::main::testing
