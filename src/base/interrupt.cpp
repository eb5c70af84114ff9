#include "base/interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace tallyport::base {

namespace {

enum SlotState : int { kFree, kBusy, kFile, kFolder, kChild };

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
  pid_t pid;
  int pidfd;
};

// A signal handler can reach nothing but process-wide storage; a fixed table keeps it free
// of allocation and locks. One import holds a handful of entries at a time.
constexpr int kSlots = 64;
Slot slots[kSlots];

// The handler runs on any thread that does not hold the signals back, while the others go on.
// A thread between making a file (or child) and registering it counts itself here; the handler
// says it has begun, then waits for those threads before it cleans up, and a thread that would
// begin making something once the handler has begun waits instead for the process to end.
// Sequentially consistent: either the handler sees the count or the thread sees the flag.
std::atomic<int> registering{0};
std::atomic<bool> interrupting{false};

int claim_slot() {
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kBusy)) return i;
  }
  return -1;
}

int register_path(const std::filesystem::path& path, SlotState kind) {
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) return -1;
  int slot = claim_slot();
  if (slot < 0) return -1;
  std::memcpy(slots[slot].path, text.c_str(), text.size() + 1);
  slots[slot].state.store(kind, std::memory_order_release);
  return slot;
}

struct LinuxDirent {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// One level of entries, then the folder itself; what cannot be removed stays.
void remove_folder(const char* path) {
  int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char buffer[4096];
    for (;;) {
      long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + at);
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
          ::unlinkat(dir, name, 0);
        }
        at += entry->d_reclen;
      }
    }
    ::close(dir);
  }
  ::rmdir(path);
}

void write_text(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t wrote = ::write(STDERR_FILENO, text, left);
    if (wrote <= 0) return;
    text += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
}

sigset_t interruption_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

// Waits, for at most a second, until no thread is between making something and registering it.
void wait_for_registrations() {
  interrupting.store(true);
  for (int waited = 0; registering.load() > 0 && waited < 1000; ++waited) {
    struct timespec millisecond {
      0, 1'000'000
    };
    ::nanosleep(&millisecond, nullptr);
  }
}

extern "C" void on_interrupt(int signal) {
  wait_for_registrations();
  // Children first, so none goes on writing into a file about to be removed.
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != kChild) continue;
    if (slot.pidfd >= 0) {
      ::syscall(SYS_pidfd_send_signal, slot.pidfd, SIGKILL, nullptr, 0);
    } else {
      ::kill(slot.pid, SIGKILL);
    }
    ::kill(-slot.pid, SIGKILL);  // and what it started, in its own process group
  }
  for (Slot& slot : slots) {
    int state = slot.state.load(std::memory_order_acquire);
    if (state == kFile) ::unlink(slot.path);
    if (state == kFolder) remove_folder(slot.path);
  }
  write_text("Tallyport: ");
  write_text(interruption_message(signal));
  write_text("\n");
  // End by the same signal, so the caller sees how the run ended.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigaction(signal, &plain, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal);
}

}  // namespace

const char* interruption_message(int signal) {
  switch (signal) {
    case SIGINT:
      return "Interrupted by SIGINT";
    case SIGTERM:
      return "Interrupted by SIGTERM";
    case SIGHUP:
      return "Interrupted by SIGHUP";
    default:
      return "Interrupted by a signal";
  }
}

void install_interrupt_cleanup() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigfillset(&action.sa_mask);  // one cleanup at a time, whichever signal came first
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void leave_interruptions_to_other_threads() {
  const sigset_t interruptions = interruption_signals();
  pthread_sigmask(SIG_BLOCK, &interruptions, nullptr);
}

InterruptionsDeferred::InterruptionsDeferred() {
  const sigset_t interruptions = interruption_signals();
  pthread_sigmask(SIG_BLOCK, &interruptions, &previous_);
  registering.fetch_add(1);
  if (interrupting.load()) {
    // The handler is cleaning up on another thread and ends the process next; whatever this
    // thread made now would be left behind.
    registering.fetch_sub(1);
    for (;;) ::pause();
  }
}

InterruptionsDeferred::~InterruptionsDeferred() {
  registering.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

InterruptCleanup InterruptCleanup::file(const std::filesystem::path& path) {
  return InterruptCleanup(register_path(path, kFile));
}

InterruptCleanup InterruptCleanup::folder(const std::filesystem::path& path) {
  return InterruptCleanup(register_path(path, kFolder));
}

InterruptCleanup InterruptCleanup::child(pid_t pid, int pidfd) {
  int slot = claim_slot();
  if (slot >= 0) {
    slots[slot].pid = pid;
    slots[slot].pidfd = pidfd;
    slots[slot].state.store(kChild, std::memory_order_release);
  }
  return InterruptCleanup(slot);
}

InterruptCleanup& InterruptCleanup::operator=(InterruptCleanup&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void InterruptCleanup::release() noexcept {
  if (slot_ < 0) return;
  slots[slot_].state.store(kFree, std::memory_order_release);
  slot_ = -1;
}

}  // namespace tallyport::base
