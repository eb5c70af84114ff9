#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "model/document_kind.h"
#include "model/review.h"

namespace tallyport::engine {

// The name and format a source file gets from its path: the last component (lossily
// decoded), and csv or json by its extension, text otherwise.
std::string source_name_from_path(const std::filesystem::path& path);
model::InputFormat source_format_from_name(std::string_view name);

// Reads one small UTF-8 text file into a new source. A file read as a document of the kind
// `read_as` that is no text is refused with what it is (model::refuse_document).
base::Result<model::SourceInput> read_source_file(
    const std::filesystem::path& path, std::optional<model::DocumentKind> read_as = std::nullopt);

}  // namespace tallyport::engine
