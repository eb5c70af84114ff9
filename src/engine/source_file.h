#pragma once

#include <filesystem>

#include "base/result.h"
#include "model/review.h"

namespace tallyport::engine {

// The name and format a source file gets from its path: the last component (lossily
// decoded), and csv or json by its extension, text otherwise.
std::string source_name_from_path(const std::filesystem::path& path);
model::InputFormat source_format_from_name(std::string_view name);

// Reads one small UTF-8 text file into a new source.
base::Result<model::SourceInput> read_source_file(const std::filesystem::path& path);

}  // namespace tallyport::engine
