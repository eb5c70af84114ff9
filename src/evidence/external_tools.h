#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/temp_file.h"

namespace tallyport::evidence {

// Text of PDF documents and images through pdftotext, pdftoppm and tesseract. Every run
// is bounded by a deadline and, where the program writes to standard output, by a 20 MiB
// output cap; every temporary file and folder is removed when the call ends.

inline constexpr std::size_t kMaxOcrPages = 10;

struct ExtractorOptions {
  // Where the temporary files and folders go.
  std::filesystem::path temp_directory = base::system_temp_directory();
  // The PATH the programs are looked up in; none means the caller's PATH.
  std::optional<std::string> search_path;
  std::chrono::milliseconds deadline{20000};
  std::chrono::milliseconds poll_interval{25};
};

// Runs `program` with `args` and its standard output on `output` (or the null device).
// Succeeds only when the program ends by itself with status 0 in time.
base::Status run_extractor(std::string_view program, const std::vector<std::string>& args,
                           const std::optional<std::filesystem::path>& output,
                           const ExtractorOptions& options);

// Runs `program` and returns its standard output, which must be UTF-8.
base::Result<std::string> run_extractor_text(std::string_view program,
                                             const std::vector<std::string>& args,
                                             const ExtractorOptions& options);

// The text layer of a PDF document; a document whose text layer is blank is recognised
// page by page (pages 1 to 10), each page's text after a "Page {}:" line.
base::Result<std::string> extract_pdf_text(std::string_view bytes,
                                           const ExtractorOptions& options = {});

// The recognised text of an image; `type_name` (lower-case file name) picks the suffix
// the image is written with.
base::Result<std::string> ocr_image(std::string_view bytes, std::string_view type_name,
                                    const ExtractorOptions& options = {});

}  // namespace tallyport::evidence
