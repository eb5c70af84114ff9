#include "gui/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/url.h"

extern char** environ;

namespace tallyport::gui {

base::Status open_in_browser(std::string_view url) {
  base::Result<base::Url> parsed = base::parse_url(url);
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http")) {
    return base::Error("Only http and https links can be opened");
  }
  std::string program = "xdg-open";
  std::string target(url);
  char* argv[] = {program.data(), target.data(), nullptr};
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return base::Error("Could not start the browser");
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    return base::Error(std::string("Could not start the browser: ") + std::strerror(failed));
  }
  // The launcher returns once the browser runs; reap it off the GUI thread.
  try {
    std::thread([pid] {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }).detach();
  } catch (const std::system_error&) {
    // An unreaped launcher is a zombie until the program ends, nothing worse.
  }
  return {};
}

}  // namespace tallyport::gui
