#pragma once

#include <ostream>

#include "main/cli/parser.h"

namespace tallyport::main::cli {

// Shows an outcome readably when a comparison fails.
inline void PrintTo(const Exit& exit, std::ostream* out) {
  *out << "{" << (exit.stream == Stream::standard_output ? "stdout" : "stderr") << ", "
       << exit.status << ", \"" << exit.text << "\"}";
}

}  // namespace tallyport::main::cli
