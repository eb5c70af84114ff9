#pragma once

// What a stopped process must not leave behind. Temporary files and folders and child
// processes register here while they exist; on SIGINT, SIGTERM or SIGHUP the handler kills
// the children, removes the files and folders, writes one line naming the signal to standard
// error and ends the process by that same signal. Only the system calls that a signal
// handler may make are used there.

#include <signal.h>
#include <sys/types.h>

#include <filesystem>

namespace tallyport::base {

// Installs the handler for the three signals, except those already ignored; the program
// entry calls it once.
void install_interrupt_cleanup();

// The line the handler writes for `signal`, without its line feed: "Interrupted by SIGTERM".
const char* interruption_message(int signal);

// One registered file, folder or child, unregistered when dropped. Registration is best
// effort: with every slot taken, the object holds nothing and the later sweep of leftovers
// (`remove_leftover_temp_files`) is what cleans up.
class InterruptCleanup {
 public:
  InterruptCleanup() = default;
  static InterruptCleanup file(const std::filesystem::path& path);
  // A folder and the entries directly inside it.
  static InterruptCleanup folder(const std::filesystem::path& path);
  // `pidfd` (or -1) is signalled in preference to the pid, which the system may reuse.
  static InterruptCleanup child(pid_t pid, int pidfd);

  InterruptCleanup(InterruptCleanup&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  InterruptCleanup& operator=(InterruptCleanup&& other) noexcept;
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;
  ~InterruptCleanup() { release(); }

  // Unregisters now (before the file is removed or the child reaped by its owner).
  void release() noexcept;

 private:
  explicit InterruptCleanup(int slot) : slot_(slot) {}
  int slot_ = -1;
};

// Leaves SIGINT, SIGTERM and SIGHUP to the other threads for the rest of this thread's life; a
// worker calls it first. The handler then runs on the thread that leads the command, so what
// that thread is finishing (a temporary file it is about to move into place) cannot overtake
// the cleanup while a worker runs the handler.
void leave_interruptions_to_other_threads();

// Holds SIGINT, SIGTERM and SIGHUP back on this thread while it lives, for the moment between
// making a file or starting a child and registering it: an interruption that comes meanwhile,
// on this thread or another, waits for the registration, so the handler always finds what it
// must remove. Once the handler has begun, a thread that makes one waits for the process to end.
class InterruptionsDeferred {
 public:
  InterruptionsDeferred();
  InterruptionsDeferred(const InterruptionsDeferred&) = delete;
  InterruptionsDeferred& operator=(const InterruptionsDeferred&) = delete;
  ~InterruptionsDeferred();

 private:
  sigset_t previous_;
};

}  // namespace tallyport::base
