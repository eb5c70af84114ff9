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

// A JSON document read as text, and its name in the refusal of a file that is no text
// ("Warning list").
struct JsonTextDocument {
  model::DocumentKind kind;
  std::string_view name;
};

// Reads one small UTF-8 text file into a new source. A file read as the document `read_as`
// that is no text is refused as "{name} PATH is not a JSON text", then with what it is where it
// is of a kind known (model::refuse_document), else with the first invalid byte.
base::Result<model::SourceInput> read_source_file(
    const std::filesystem::path& path, std::optional<JsonTextDocument> read_as = std::nullopt);

}  // namespace tallyport::engine
