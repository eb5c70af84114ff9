#pragma once

// Help pages and usage lines, generated from the declared tree.

#include <string>
#include <vector>

#include "main/cli/parser.h"

namespace tallyport::main::cli::internal {

// A command with its ancestors, the top-level command first.
using CommandPath = std::vector<const CommandNode*>;

// "tallyport scan [OPTIONS] <INPUTS>...", without the "Usage: " prefix.
std::string usage_line(const CommandPath& path);

// The full help page of the last command of `path`, ending with a line feed.
std::string help_page(const CommandPath& path);

}  // namespace tallyport::main::cli::internal
