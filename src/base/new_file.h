#pragma once

// A new file written piece by piece, for a text too large to be held whole before it is written.

#include <filesystem>
#include <functional>

#include "base/fs.h"
#include "base/result.h"

namespace tallyport::base {

// Creates `target` as `write_new_file` does, with the bytes that `fill` writes into the
// temporary file; nothing is left behind when `fill` fails.
Status write_new_file_with(const std::filesystem::path& target,
                           const std::function<Status(StagedFile&)>& fill,
                           FileWriterSystem& system = system_file_writer());
Status write_new_file_with(const std::filesystem::path& target, NewFile written,
                           const std::function<Status(StagedFile&)>& fill,
                           FileWriterSystem& system = system_file_writer());

}  // namespace tallyport::base
