// The command-line parser over an argument vector (the input split at NUL bytes): it never
// throws, gives the same answer twice, and ends with help or version on standard output and
// status 0, or a usage error on standard error and status 2.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "main/cli/parsed_command.h"

namespace cli = tallyport::main::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> argv = {"tallyport"};
  if (!bytes.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t nul = bytes.find('\0', start);
      argv.emplace_back(bytes.substr(start, nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }

  const auto parsed = cli::parse_cli(argv);
  TP_FUZZ_CHECK(cli::parse_cli(argv) == parsed, "the same arguments parse the same");
  if (const auto* exit = std::get_if<cli::Exit>(&parsed)) {
    TP_FUZZ_CHECK(!exit->text.empty(), "an exit says something");
    if (exit->status == 0) {
      TP_FUZZ_CHECK(exit->stream == cli::Stream::standard_output, "help goes to standard output");
    } else {
      TP_FUZZ_CHECK(exit->status == 2, "a usage error exits with status 2");
      TP_FUZZ_CHECK(exit->stream == cli::Stream::standard_error,
                    "a usage error goes to standard error");
    }
  }
  return 0;
}
