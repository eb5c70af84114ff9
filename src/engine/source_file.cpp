/*
 * Turns a path into a source by checking the file, reading it within the size limit, requiring
 * UTF-8 and deriving name and format from the path. read_source_file inspects the path first, then
 * confirms that the opened descriptor is the same file before reading from it. The format depends
 * on the name alone; the content is never consulted for it.
 */
#include "engine/source_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fs.h"
#include "base/limits.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tallyport::engine {

using base::Error;

std::string source_name_from_path(const std::filesystem::path& path) {
  // A trailing "/" or "." component does not count; ".." and the root give no name.
  std::filesystem::path p = path;
  // Each pass strips one trailing component: "logs/a.csv/." becomes "logs/a.csv", which yields
  // "a.csv". The root is its own parent, so without that comparison the loop would never end.
  while (!p.empty()) {
    const std::string last = p.filename().string();
    if (last.empty() || last == ".") {
      if (!p.has_parent_path() || p.parent_path() == p) break;
      p = p.parent_path();
      continue;
    }
    if (last == "..") return "";
    return base::utf8_lossy(last);
  }
  return "";
}

model::InputFormat source_format_from_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension, so ".csv" is text while "A.CSV" is csv
  // and "a.csv.txt" is text.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return model::InputFormat::text;
  const std::string ext = base::ascii_lower(name.substr(dot + 1));
  if (ext == "csv") return model::InputFormat::csv;
  if (ext == "json") return model::InputFormat::json;
  return model::InputFormat::text;
}

base::Result<model::SourceInput> read_source_file(const std::filesystem::path& path,
                                                  std::optional<JsonTextDocument> read_as) {
  struct stat before;
  if (::stat(path.c_str(), &before) != 0) {
    return base::os_error(errno).context("Cannot read " + base::path_text(path));
  }
  if (!S_ISREG(before.st_mode)) return Error("Source must be a regular file");
  if (static_cast<std::uint64_t>(before.st_size) > base::kMaxTextBytes) {
    return Error("Source exceeds 20 MiB input limit", base::ErrorKind::too_large);
  }
  // Never wait on a FIFO swapped in after the check, and read only the file inspected.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return base::os_error(errno);
  struct stat after;
  if (::fstat(fd.get(), &after) != 0) return base::os_error(errno);
  if (!S_ISREG(after.st_mode) || after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
    return Error("Source must be a regular file");
  }
  // The file may have grown since its size was checked. Asking for one byte beyond the limit tells
  // a file of exactly the limit, which passes, from a larger one.
  auto bytes = base::read_up_to(fd.get(), base::kMaxTextBytes + 1);
  if (!bytes) return std::move(bytes).error();
  fd.reset();
  if (bytes->size() > base::kMaxTextBytes)
    return Error("Source exceeds 20 MiB input limit", base::ErrorKind::too_large);
  // The length of the valid prefix is also the zero-based offset of the first bad byte, as the
  // error reports it.
  const std::size_t valid = base::utf8_valid_up_to(*bytes);
  if (valid != bytes->size()) {
    Error invalid("invalid utf-8 sequence at byte " + std::to_string(valid));
    if (read_as) {
      std::string refusal =
          fmt::format("{} {} is not a JSON text", read_as->name, base::path_text(path));
      // Bytes of no kind known are not called evidence, which `scan` would refuse as well.
      const auto found = model::recognise_document(*bytes);
      if (found && *found != model::DocumentKind::not_json) {
        return model::refuse_document(std::move(refusal), *bytes, read_as->kind, std::nullopt);
      }
      return Error(std::move(refusal)).caused_by(invalid);
    }
    Error refusal("Source must be valid UTF-8 text; binary files are not imported");
    refusal.caused_by(invalid);
    return refusal;
  }
  std::string name = source_name_from_path(path);
  // Must come before the return, which moves the name away.
  const auto format = source_format_from_name(name);
  return model::SourceInput::make(std::move(name), std::move(*bytes), format);
}

}  // namespace tallyport::engine
