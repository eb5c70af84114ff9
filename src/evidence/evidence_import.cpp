#include "evidence/evidence_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/fs.h"
#include "base/limits.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "evidence/internal/evidence_file.h"
#include "model/limits.h"

namespace tallyport::evidence {

using base::Error;
using base::Ok;
using base::Result;
using base::Status;
namespace fs = std::filesystem;

namespace {

// A link found inside a folder is not followed; a link the user names is, so the refusal says
// how to scan what it points to: name the target itself, shown resolved against the link's
// folder when the link is relative.
Error symlink_refusal(const fs::path& link) {
  std::error_code failed;
  fs::path target = fs::read_symlink(link, failed);
  std::string where;
  if (!failed && !target.empty()) {
    if (target.is_relative()) target = (link.parent_path() / target).lexically_normal();
    where = " (" + base::path_text(target) + ")";
  }
  return Error(fmt::format(
      "Symlink import is disabled: {}; scan the link's target{} by its own path, or remove the "
      "link.",
      base::path_text(link), where));
}

// `path` without the slashes that end it, unless it is only slashes.
fs::path without_trailing_slashes(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The input path without its last component, or empty when it has none (the root, or a
// bare name).
fs::path base_of(const fs::path& input) {
  const std::string& text = input.native();
  std::size_t end = text.size();
  while (end > 1 && text[end - 1] == '/') --end;
  std::size_t slash = text.rfind('/', end - 1);
  if (end == 0 || (end == 1 && text[0] == '/') || slash == std::string::npos) return {};
  if (slash == 0) return "/";
  std::size_t base_end = slash;
  while (base_end > 1 && text[base_end - 1] == '/') --base_end;
  return text.substr(0, base_end);
}

// `path` with `base` removed from the front; `path` always begins with `base`.
std::string name_below(const fs::path& path, const fs::path& base) {
  std::string_view rest = path.native();
  const std::string& prefix = base.native();
  if (!prefix.empty() && rest.starts_with(prefix)) {
    rest.remove_prefix(prefix.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
  }
  return base::utf8_lossy(rest);
}

// The names in a directory, opened without following a link swapped in for it.
Result<std::vector<std::string>> list_directory(const fs::path& path, std::uint64_t entries_left) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::os_error(errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    return base::os_error(error);
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  std::vector<std::string> names;
  while (true) {
    if (names.size() >= entries_left) {
      // One more entry would be past the budget; look whether there is one.
      errno = 0;
      struct dirent* next;
      while ((next = ::readdir(dir)) != nullptr) {
        std::string_view name = next->d_name;
        if (name != "." && name != "..")
          return Error("Directory exceeds the remaining entry budget", base::ErrorKind::too_large);
      }
      if (errno != 0) return base::os_error(errno);
      break;
    }
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return base::os_error(errno);
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::ranges::sort(names);  // byte order of the names
  return names;
}

}  // namespace

Status refuse_linked_input(const fs::path& path) {
  const fs::path link = without_trailing_slashes(path);
  struct stat info;
  if (::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return symlink_refusal(link);
  return Ok{};
}

Status walk_evidence_path(const fs::path& path, const fs::path& base, EvidenceBudget& budget,
                          unsigned depth, const ExtractorOptions& tools) {
  if (depth > kMaxDirectoryDepth) {
    return Error(fmt::format("Directory nesting exceeds {} levels", kMaxDirectoryDepth),
                 base::ErrorKind::too_large);
  }
  if (budget.entries_left == 0)
    return Error("Evidence import exceeds the entry limit", base::ErrorKind::too_large);
  --budget.entries_left;

  // No link is followed, named or found inside a folder: the refusal names its target, which
  // can be named instead. A named "link/" is looked at without the slashes, which would follow
  // it.
  const fs::path looked_at = depth == 0 ? without_trailing_slashes(path) : path;
  struct stat info;
  if (::lstat(looked_at.c_str(), &info) != 0) {
    return base::os_error(errno).context(fmt::format("Cannot inspect {}", base::path_text(path)));
  }
  if (S_ISLNK(info.st_mode)) return symlink_refusal(looked_at);
  if (S_ISREG(info.st_mode)) {
    if (static_cast<std::uint64_t>(info.st_size) > base::kMaxTextBytes) {
      return Error(fmt::format("Evidence file exceeds 20 MiB: {}", base::path_text(path)),
                   base::ErrorKind::too_large);
    }
    // Opened without waiting on FIFOs nor following links, in case the path was swapped since
    // it was inspected.
    TP_TRY_ASSIGN(base::UniqueFd fd, base::open_regular_file(path, base::Links::refuse));
    TP_TRY_ASSIGN(std::string bytes,
                  check_evidence_byte_budget(std::move(fd),
                                             std::min(budget.raw_bytes_left, base::kMaxTextBytes)));
    return import_evidence_file(name_below(path, base), bytes, budget, 0, tools,
                                depth == 0 ? FileFound::named : FileFound::in_folder);
  }
  if (S_ISDIR(info.st_mode)) {
    TP_TRY_ASSIGN(std::vector<std::string> names, list_directory(path, budget.entries_left));
    for (const std::string& name : names) {
      TP_TRY_STATUS(walk_evidence_path(path / name, base, budget, depth + 1, tools));
    }
    return Ok{};
  }
  return Error(fmt::format("Evidence must be a regular file: {}", base::path_text(path)));
}

Result<std::vector<model::SourceInput>> import_evidence(const std::vector<fs::path>& paths,
                                                        std::uint64_t existing_sources,
                                                        std::uint64_t existing_content_bytes,
                                                        const ExtractorOptions& tools) {
  if (existing_sources > model::kMaxReviewSources || existing_content_bytes > base::kMaxTextBytes) {
    return Error("Existing review exceeds input limits", base::ErrorKind::too_large);
  }
  EvidenceBudget budget;
  budget.review_bytes_left = base::kMaxTextBytes - existing_content_bytes;
  budget.sources_left = model::kMaxReviewSources - existing_sources;
  for (const fs::path& path : paths) {
    TP_TRY_STATUS(walk_evidence_path(path, base_of(path), budget, 0, tools));
  }
  if (budget.sources.empty()) return Error("No importable evidence files found");
  return std::move(budget.sources);
}

}  // namespace tallyport::evidence
