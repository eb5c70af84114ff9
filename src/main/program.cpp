// The `tallyport` executable.

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/allocator.h"
#include "base/executor.h"
#include "base/interrupt.h"
#include "base/standard_descriptors.h"
#include "base/time.h"
#include "main/command_context.h"
#include "main/console.h"
#include "main/environment.h"
#include "main/run.h"

int main(int argc, char** argv) {
  // First, so no file the command opens can take the number of a closed standard stream.
  const tallyport::base::ClosedStandardDescriptors closed_at_start =
      tallyport::base::hold_standard_descriptors();
  tallyport::base::tune_allocator();
  // A reader that went away must show up as a failed write, reported and turned into
  // status 1, rather than end the process silently.
  std::signal(SIGPIPE, SIG_IGN);
  // Ctrl-C, a kill or a closed terminal still removes the copies of evidence in temporary
  // files and stops the external tools.
  tallyport::base::install_interrupt_cleanup();

  std::vector<std::string> arguments(argv, argv + argc);
  // A stream that was closed stays closed for the command: writing to it fails (EBADF), and a
  // result that cannot be written is an error as for any failed write.
  tallyport::main::FdOutputStream out(closed_at_start.output ? -1 : STDOUT_FILENO);
  tallyport::main::FdOutputStream err(closed_at_start.error ? -1 : STDERR_FILENO);
  tallyport::main::Console console{out, err};
  tallyport::main::HeldUntilExit held;
  // The one executor of the process: every command's parallel work runs on its threads.
  tallyport::base::Executor executor(tallyport::base::Executor::machine_workers());
  // The one clock of the process: every command reads its times from it.
  int status =
      tallyport::main::run_program(arguments, tallyport::main::process_environment(), console,
                                   tallyport::base::system_clock(), executor, &held);
  if (status == 0) {
    tallyport::base::Status closed = tallyport::main::close_standard_output();
    if (!closed) {
      tallyport::main::write_confirmation(console,
                                          "Tallyport: " + closed.error().to_string() + "\n");
      status = 1;
    }
  }
  // Every output is written and closed by now. Ending here rather than returning leaves what
  // the command held to the system, without freeing it piece by piece.
  std::exit(status);
}
