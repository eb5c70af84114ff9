/*
 * Turns a link into a command and starts it as a detached process. open reads BROWSER, has
 * browser_command check the link and choose the program, and passes the result to launch. Each
 * started process id goes into running_, and reap_ended must be called repeatedly to remove the
 * ended ones, or they stay behind as zombies.
 */
#include "gui/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/url.h"

extern char** environ;

namespace tallyport::gui {

// Returns the parser's own serialisation rather than the caller's text, so what was checked is
// also what gets opened.
std::optional<std::string> browsable_url(std::string_view text) {
  base::Result<base::Url> url = base::parse_url(text);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  return url->href();
}

base::Result<BrowserCommand> browser_command(std::string_view link,
                                             const std::optional<std::string>& browser) {
  std::optional<std::string> url = browsable_url(link);
  if (!url) return base::Error("Only http and https links can be opened");
  // "one:two" yields "one", and a value without a colon is taken whole. An empty value or a
  // leading colon, as in ":two", falls through to xdg-open.
  if (browser) {
    std::string first = browser->substr(0, browser->find(':'));
    if (!first.empty()) return BrowserCommand{std::move(first), {std::move(*url)}};
  }
  return BrowserCommand{"xdg-open", {std::move(*url)}};
}

std::optional<std::string> browser_variable() {
  const char* value = std::getenv("BROWSER");
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

base::Status LaunchedBrowsers::launch(const BrowserCommand& launched) {
  // posix_spawnp wants writable char pointers, so argv points into this copy. The copy's strings
  // must not change or go away before the spawn returns.
  BrowserCommand command = launched;
  std::vector<char*> argv;
  argv.push_back(command.program.data());
  for (std::string& arg : command.args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The browser outlives this program's interest in it: a session of its own, silent standard
  // streams, and no descriptor of ours.
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // The error number is the return value, not errno, and the program is looked up on PATH.
  const int failure =
      posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) {
    return base::Error("Could not start " + command.program + ": " + std::strerror(failure),
                       base::ErrorKind::io);
  }
  running_.push_back(pid);
  return {};
}

base::Status LaunchedBrowsers::open(std::string_view url) {
  TP_TRY_ASSIGN(BrowserCommand command, browser_command(url, browser_variable()));
  return launch(command);
}

void LaunchedBrowsers::reap_ended() {
  std::erase_if(running_, [](pid_t pid) {
    int status = 0;
    pid_t done = -1;
    do {
      // With WNOHANG, 0 means still running, the pid means ended, and -1 means it cannot be waited
      // for. An interrupted call is repeated, since its -1 would otherwise drop a live process
      // from the list.
      done = waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    // Ended (or no longer ours to wait for): forget it. Still running: ask again next frame.
    return done != 0;
  });
}

}  // namespace tallyport::gui
