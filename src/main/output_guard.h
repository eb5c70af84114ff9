#pragma once

// The check every command makes of the files it will write, before it reads or writes
// anything: an output never replaces one of the command's own inputs, never lands among the
// data directory's own files, and never replaces something that is not a regular file.

#include <filesystem>
#include <vector>

#include "base/result.h"
#include "main/cli/parsed_command.h"

namespace tallyport::main {

struct OutputTarget {
  std::filesystem::path path;
  bool directory = false;          // a folder the command writes files into
  bool may_be_input = false;       // the command rewrites its input here (decide, collect)
  bool prints_without_it = false;  // leaving out -o prints the result to standard output
  // The command checks the target's kind and its inputs itself, with its own messages; only
  // the data directory is checked here.
  bool checked_by_command = false;
};

struct FileRoles {
  std::vector<std::filesystem::path> inputs;
  std::vector<OutputTarget> outputs;
};

// The files a parsed command reads and writes by name.
FileRoles file_roles(const cli::Command& command);

// The files a workflow subcommand reads and writes by name (checked when the family runs, so
// that a refusal is reported as its other errors are).
FileRoles workflow_file_roles(const cli::WorkflowCommand& command);

// Refuses the first output that is the same file as an input (by device and inode), that lies
// in the data directory or is the directory itself, or that exists and is not a regular file
// (a folder for a directory target), links followed.
base::Status check_outputs(const FileRoles& roles, const std::filesystem::path& data_dir);

}  // namespace tallyport::main
