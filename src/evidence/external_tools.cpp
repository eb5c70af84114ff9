/*
 * Writes evidence bytes to a temporary file, runs an outside program on it and returns the text it
 * printed. PDFs and images both go through run_extractor_text, which hands run_extractor a
 * temporary file as standard output and reads it back once the program has ended. A PDF first
 * yields its own text; when that is blank, its pages are rendered into a temporary folder and
 * recognised one by one. A failed step ends the call with an error instead of partial text.
 */
#include "evidence/external_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/fs.h"
#include "base/limits.h"
#include "base/os_error.h"
#include "base/process.h"
#include "base/text.h"
#include "base/utf8.h"
#include "evidence/budget.h"
#include "evidence/internal/decode_errors.h"

namespace tallyport::evidence {

using base::Error;
using base::Ok;
using base::Result;
using base::Status;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempPrefix = "tallyport-";

// Every temporary name carries this process's id and start time, so a later call can tell
// the leftovers of a killed run (which held copies of evidence) and remove them.
std::string temp_prefix(const ExtractorOptions& options) {
  base::remove_leftover_temp_files(options.temp_directory, kTempPrefix);
  return base::process_temp_prefix(kTempPrefix);
}

bool is_utf8_path(const fs::path& path) { return base::is_valid_utf8(path.native()); }

// Empty text counts as blank too. pdftotext ends each page with a form feed, which is white space,
// so a scanned document gives output that is not empty yet still blank here.
bool has_visible_text(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!base::is_unicode_white_space(base::utf8_next(text, pos))) return true;
  }
  return false;
}

// Expects a lower-case name: "scan.tif" gives ".tiff", while ".jpeg" and whatever else is left
// give ".jpg".
std::string_view image_suffix(std::string_view type_name) {
  if (type_name.ends_with(".png")) return ".png";
  if (type_name.ends_with(".bmp")) return ".bmp";
  if (type_name.ends_with(".tif") || type_name.ends_with(".tiff")) return ".tiff";
  return ".jpg";
}

// The returned object still owns the file, so a caller must hold it until the program reading it
// has ended.
Result<base::TempFile> write_temp_file(std::string_view bytes, std::string_view suffix,
                                       const ExtractorOptions& options) {
  TP_TRY_ASSIGN(base::TempFile file,
                base::TempFile::create(options.temp_directory, temp_prefix(options), suffix));
  TP_TRY_STATUS(file.write_all(bytes));
  file.close_fd();
  return file;
}

}  // namespace

Status run_extractor(std::string_view program, const std::vector<std::string>& args,
                     const std::optional<fs::path>& output, const ExtractorOptions& options) {
  base::SpawnOptions spawn;
  spawn.search_path = options.search_path;
  spawn.stdout_path = output;
  auto child = base::ChildProcess::spawn(program, args, spawn);
  if (!child) {
    return std::move(child).error().context(
        fmt::format("{} is required for this evidence type", program));
  }
  base::WaitLimits limits;
  // The deadline covers one run, not a whole document: a blank PDF can take twelve runs
  // (pdftotext, pdftoppm, ten of tesseract), each with its own.
  limits.deadline = options.deadline;
  limits.output_cap = base::kMaxTextBytes;
  limits.poll_interval = options.poll_interval;
  TP_TRY_ASSIGN(base::ProcessOutcome outcome, child->wait(limits));
  switch (outcome.end) {
    case base::ProcessOutcome::End::exited:
      if (outcome.code == 0) return Ok{};
      // A non-zero status is reported just like death by a signal.
      [[fallthrough]];
    case base::ProcessOutcome::End::signalled:
      return Error(fmt::format("{} could not extract this file", program));
    case base::ProcessOutcome::End::limit_exceeded:
      break;
  }
  return Error(fmt::format("{} exceeded its 20 MiB output or 20-second time limit", program));
}

Result<std::string> run_extractor_text(std::string_view program,
                                       const std::vector<std::string>& args,
                                       const ExtractorOptions& options) {
  TP_TRY_ASSIGN(base::TempFile output,
                base::TempFile::create(options.temp_directory, temp_prefix(options), ""));
  output.close_fd();
  TP_TRY_STATUS(run_extractor(program, args, output.path(), options));
  // Opened afresh by path after the run, so a link put in the file's place meanwhile is refused.
  TP_TRY_ASSIGN(base::UniqueFd file, base::open_regular_file(output.path(), base::Links::refuse));
  TP_TRY_ASSIGN(std::string text, check_evidence_byte_budget(std::move(file), base::kMaxTextBytes));
  if (!base::is_valid_utf8(text)) {
    return internal::utf8_decode_error(text).context("Extractor returned non-UTF-8 text");
  }
  return text;
}

Result<std::string> ocr_image(std::string_view bytes, std::string_view type_name,
                              const ExtractorOptions& options) {
  TP_TRY_ASSIGN(base::TempFile image, write_temp_file(bytes, image_suffix(type_name), options));
  if (!is_utf8_path(image.path())) return Error("OCR path is not UTF-8");
  return run_extractor_text("tesseract", {image.path().string(), "stdout"}, options);
}

Result<std::string> extract_pdf_text(std::string_view bytes, const ExtractorOptions& options) {
  // The signature must stand at byte 0; other input is refused before a temporary file is written.
  if (!bytes.starts_with("%PDF-")) return Error("Invalid PDF signature");
  TP_TRY_ASSIGN(base::TempFile document, write_temp_file(bytes, ".pdf", options));
  if (!is_utf8_path(document.path())) return Error("Temporary PDF path is not UTF-8");
  TP_TRY_ASSIGN(
      std::string text,
      run_extractor_text("pdftotext", {"-layout", document.path().string(), "-"}, options));
  // One visible character is enough to keep the text layer and skip recognition.
  if (has_visible_text(text)) return text;

  // No text layer: render the first pages and recognise them.
  TP_TRY_ASSIGN(base::TempDir pages,
                base::TempDir::create(options.temp_directory, temp_prefix(options)));
  const fs::path prefix = pages.path() / "tallyport-page";
  if (!is_utf8_path(prefix)) return Error("OCR temporary path is not UTF-8");
  // The "10" here and kMaxOcrPages state the same page limit and must change together.
  TP_TRY_STATUS(run_extractor("pdftoppm",
                              {"-f", "1", "-l", "10", "-scale-to", "1400", "-png",
                               document.path().string(), prefix.string()},
                              std::nullopt, options));
  std::vector<fs::path> images;
  std::error_code error;
  fs::directory_iterator it(pages.path(), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    images.push_back(it->path());
  }
  // Catches a failure to open the folder as well as one while stepping through it, since both end
  // the loop.
  if (error) return base::os_error(error.value());
  // Directory order is unspecified; pdftoppm pads page numbers to equal width, so name order is
  // page order ("02" before "10").
  std::ranges::sort(images);
  if (images.size() > kMaxOcrPages) images.resize(kMaxOcrPages);

  std::string result;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (!is_utf8_path(images[i])) return Error("OCR page path is not UTF-8");
    result += fmt::format("Page {}:\n", i + 1);
    TP_TRY_ASSIGN(std::string page,
                  run_extractor_text("tesseract", {images[i].string(), "stdout"}, options));
    result += page;
    // Each page has its own cap, but ten together could pass it, so the running total is checked
    // too.
    if (result.size() > base::kMaxTextBytes)
      return Error("OCR text exceeds 20 MiB", base::ErrorKind::too_large);
  }
  return result;
}

}  // namespace tallyport::evidence
