#include "service/document_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/fs.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/os_error.h"
#include "service/internal/create_directories.h"
#include "service/internal/path_text.h"

namespace tallyport::service {

namespace {

using base::Error;
using base::Result;
using base::Status;
using internal::path_text;

constexpr int kTemporaryNameAttempts = 65'536;
constexpr std::string_view kTooLargeToRead = "Document exceeds the 256 MiB safety limit";

Error at_path(Error error, const std::filesystem::path& path) {
  return Error(fmt::format("{} at path \"{}\"", error.to_string(), path_text(path)));
}

// The temporary sibling of one write; closed and removed unless it was moved into place.
class TemporaryFile {
 public:
  TemporaryFile(FileWriterSystem& system, std::filesystem::path path, int fd)
      : system_(system), path_(std::move(path)), fd_(fd) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) system_.close(fd_);
    if (!moved_) system_.unlink(path_.c_str());  // a failed removal is ignored
  }

  const std::filesystem::path& path() const { return path_; }

  Status write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t wrote = system_.write(fd_, bytes.data(), bytes.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return at_path(base::os_error(errno), path_);
      }
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return base::Ok{};
  }

  Status sync() {
    int result;
    do {
      result = system_.fsync(fd_);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return base::os_error(errno);
    return base::Ok{};
  }

  void mark_moved() { moved_ = true; }

 private:
  FileWriterSystem& system_;
  std::filesystem::path path_;
  int fd_;
  bool moved_ = false;
};

// The directory of a write: the target's parent, or "." for a bare file name.
std::filesystem::path write_directory(const std::filesystem::path& target) {
  std::filesystem::path parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Creates the temporary file of one write in `directory`.
Result<std::unique_ptr<TemporaryFile>> create_temporary(const std::filesystem::path& directory,
                                                        FileWriterSystem& system) {
  // Absolute, so the file is removed from the right place even if the working directory moves.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(directory, error);
  if (error) return base::os_error(error.value());

  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::filesystem::path candidate = absolute / (".tmp" + system.random_name_characters());
    int fd = system.create_exclusive(candidate.c_str());
    if (fd >= 0) return std::make_unique<TemporaryFile>(system, std::move(candidate), fd);
    if (errno != EEXIST) return at_path(base::os_error(errno), candidate);
  }
  return at_path(Error("too many temporary files exist"), absolute);
}

// Creates, fills and flushes the temporary file in `directory`.
Result<std::unique_ptr<TemporaryFile>> stage(const std::filesystem::path& directory,
                                             std::string_view bytes, FileWriterSystem& system) {
  TP_TRY_ASSIGN(auto file, create_temporary(directory, system));
  TP_TRY_STATUS(file->write_all(bytes));
  TP_TRY_STATUS(file->sync());
  return file;
}

// Moves a filled and flushed temporary file over `target`.
Status replace_with(std::unique_ptr<TemporaryFile> file, const std::filesystem::path& target,
                    FileWriterSystem& system) {
  if (system.rename(file->path().c_str(), target.c_str()) != 0) {
    return base::os_error(errno).context(fmt::format("Save {}", path_text(target)));
  }
  file->mark_moved();
  return base::Ok{};
}

}  // namespace

Error document_too_large_error() {
  return Error(
      "Document exceeds the 256 MiB safety limit; start a new case or reduce the input size. The "
      "previous file has not been changed.");
}

namespace {

// Where a streamed document goes: appended to a string, or written to the temporary file while
// its size is counted. The file sink refuses the document the moment it passes the cap; a write
// failure is kept and reported at the end, after the count, so that an oversized document is
// refused with the cap's message however the disk fails, as when the text was built first.
class DocumentSink final : public base::json::Sink {
 public:
  explicit DocumentSink(std::string& text) : text_(&text) {}
  explicit DocumentSink(TemporaryFile& file) : file_(&file) {}

  Status write(std::string_view bytes) override {
    if (text_) {
      text_->append(bytes);
      return base::Ok{};
    }
    written_ += bytes.size();
    if (written_ > MAX_DOCUMENT_BYTES) return document_too_large_error();
    if (write_status_) write_status_ = file_->write_all(bytes);
    return base::Ok{};
  }
  bool over_cap() const { return written_ > MAX_DOCUMENT_BYTES; }
  Status write_status() const { return write_status_; }

 private:
  std::string* text_ = nullptr;
  TemporaryFile* file_ = nullptr;
  std::uint64_t written_ = 0;
  Status write_status_ = base::Ok{};
};

// A JSON array of exactly `size` elements, each read by `read_element(reader, index)`.
template <typename F>
base::json::JsonStatus read_tuple(base::json::JsonReader& reader, std::size_t size,
                                  F&& read_element) {
  const std::string expected = fmt::format("a tuple of size {}", size);
  const int c = reader.peek_ws();
  if (c < 0) return reader.error_peek("EOF while parsing a value");
  if (c != '[') return reader.invalid_type(expected);
  if (auto entered = reader.enter(); !entered) return entered;
  reader.eat();
  bool first = true;
  for (std::size_t index = 0; index < size; ++index) {
    auto more = reader.next_element(first);
    if (!more) return std::move(more).error();
    if (!*more) {
      return reader.error_here(fmt::format("invalid length {}, expected {}", index, expected),
                               base::json::FailureClass::member);
    }
    base::json::JsonStatus element = read_element(reader, index);
    if (!element) return element;
  }
  reader.leave();
  return reader.end_array();
}

base::json::JsonResult<TeamBinding> parse_team_binding(std::string_view text) {
  using base::json::JsonReader;
  using base::json::JsonStatus;
  JsonReader reader(text, JsonReader::Holding::bytes);
  TeamBinding binding;
  auto take = [](auto result, auto& out) -> JsonStatus {
    if (!result) return std::move(result).error();
    out = std::move(*result);
    return {};
  };
  JsonStatus read = read_tuple(reader, 2, [&](JsonReader& r, std::size_t index) -> JsonStatus {
    if (index == 0) return take(r.read_string(), binding.digest);
    return read_tuple(r, 3, [&](JsonReader& inner, std::size_t field) -> JsonStatus {
      if (field == 0) return take(inner.read_string(), binding.server);
      if (field == 1) return take(inner.read_string(), binding.review_id);
      return take(inner.read_signed("i64", INT64_MIN, INT64_MAX), binding.revision);
    });
  });
  if (!read) return std::move(read).error();
  if (auto end = reader.finish(); !end) return std::move(end).error();
  return binding;
}

}  // namespace

int FileWriterSystem::create_exclusive(const char* path) {
  return ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

ssize_t FileWriterSystem::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

int FileWriterSystem::fsync(int fd) { return ::fsync(fd); }

int FileWriterSystem::rename(const char* from, const char* to) { return std::rename(from, to); }

int FileWriterSystem::rename_noreplace(const char* from, const char* to) {
  if (noreplace_missing_.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  int result = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (result != 0 && errno == ENOSYS) noreplace_missing_.store(true, std::memory_order_relaxed);
  return result;
}

int FileWriterSystem::link(const char* from, const char* to) { return ::link(from, to); }

int FileWriterSystem::unlink(const char* path) { return ::unlink(path); }

int FileWriterSystem::close(int fd) { return ::close(fd); }

std::string FileWriterSystem::random_name_characters() {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  unsigned char pool[32];
  while (out.size() < 6) {
    ssize_t got = ::getrandom(pool, sizeof pool, 0);
    if (got <= 0) continue;  // interrupted; the urandom pool never fails otherwise
    for (ssize_t i = 0; i < got && out.size() < 6; ++i) {
      // 248 = 4 * 62: drop the bytes above it so every character is equally likely.
      if (pool[i] < 248) out += kAlphabet[pool[i] % kAlphabet.size()];
    }
  }
  return out;
}

FileWriterSystem& system_file_writer() {
  static FileWriterSystem system;
  return system;
}

Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes,
                            FileWriterSystem& system) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return Error("Choose a file, not a directory");
  const std::filesystem::path directory = write_directory(target);
  auto created = internal::create_directories(directory);
  if (!created) {
    return std::move(created).error().context(fmt::format("Create {}", path_text(directory)));
  }
  TP_TRY_ASSIGN(auto file, stage(directory, bytes, system));
  return replace_with(std::move(file), target, system);
}

Status write_new_file(const std::filesystem::path& target, std::string_view bytes,
                      FileWriterSystem& system) {
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) {
    return Error(fmt::format(
        "A file already exists at {}. Choose a new filename to preserve previous publications.",
        path_text(target)));
  }
  const std::filesystem::path directory = write_directory(target);
  auto created = internal::create_directories(directory);
  if (!created) return std::move(created).error();
  TP_TRY_ASSIGN(auto file, stage(directory, bytes, system));

  const char* from = file->path().c_str();
  int result = system.rename_noreplace(from, target.c_str());
  if (result != 0 && (errno == ENOSYS || errno == EINVAL)) {
    // Without the no-replace rename, a hard link gives the same guarantee: it fails with EEXIST
    // rather than replace anything. The temporary name is then removed by the destructor.
    result = system.link(from, target.c_str());
    if (result == 0) return base::Ok{};
  }
  if (result != 0) {
    return base::os_error(errno).context(
        fmt::format("Create new publication {}", path_text(target)));
  }
  file->mark_moved();
  return base::Ok{};
}

Result<std::string> document_file_bytes(std::string text) {
  text += '\n';
  if (text.size() > MAX_DOCUMENT_BYTES) return document_too_large_error();
  return text;
}

Status write_document_text(const std::filesystem::path& target, std::string text,
                           FileWriterSystem& system) {
  TP_TRY_ASSIGN(const std::string bytes, document_file_bytes(std::move(text)));
  return write_file_replacing(target, bytes, system);
}

Status stream_document_text(const std::filesystem::path& target,
                            const std::function<Status(base::json::Sink&)>& produce,
                            FileWriterSystem& system) {
  // Whatever would fail before the first byte is written (the name, a missing folder, the
  // temporary file) fails as it does for a text built first, after the size check.
  auto built_first = [&]() -> Status {
    std::string text;
    DocumentSink sink(text);
    TP_TRY_STATUS(produce(sink));
    return write_document_text(target, std::move(text), system);
  };
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return built_first();
  const std::filesystem::path directory = write_directory(target);
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) return built_first();
  auto file = create_temporary(directory, system);
  if (!file) return built_first();

  DocumentSink sink(**file);
  Status produced = produce(sink);
  if (produced) produced = sink.write("\n");
  if (sink.over_cap()) return document_too_large_error();
  TP_TRY_STATUS(produced);
  TP_TRY_STATUS(sink.write_status());
  TP_TRY_STATUS((*file)->sync());
  return replace_with(std::move(*file), target, system);
}

Result<std::string> read_document_text(const std::filesystem::path& path) {
  const std::string open_message = fmt::format("Open {}", path_text(path));
  if (path.native().find('\0') != std::string::npos) {
    return Error("file name contained an unexpected NUL byte").context(open_message);
  }
  auto fd = base::open_regular_file(path);
  if (!fd) return std::move(fd).error().context(open_message);
  struct stat info;
  if (::fstat(fd->get(), &info) != 0) return base::os_error(errno);
  if (static_cast<std::uint64_t>(info.st_size) > MAX_DOCUMENT_BYTES) {
    return Error(std::string(kTooLargeToRead));
  }
  // One byte past the cap shows a file that grew after its size was read.
  TP_TRY_ASSIGN(std::string bytes, base::read_up_to(fd->get(), MAX_DOCUMENT_BYTES + 1));
  if (bytes.size() > MAX_DOCUMENT_BYTES) return Error(std::string(kTooLargeToRead));
  return bytes;
}

Error document_parse_error(const std::filesystem::path& path, Error cause) {
  return std::move(cause).context(
      fmt::format("Read valid Tallyport JSON from {}", path_text(path)));
}

std::filesystem::path team_binding_path(const std::filesystem::path& review_path) {
  // replace_extension drops what follows the last "." unless that "." starts the name.
  std::filesystem::path sidecar = review_path;
  sidecar.replace_extension();
  sidecar += ".json.team-binding";
  return sidecar;
}

Status write_team_binding_document(const std::filesystem::path& path, const TeamBinding& binding,
                                   FileWriterSystem& system) {
  return write_json_document(
      path,
      [&](std::string& out) -> Status {
        base::json::JsonWriter writer(out, base::json::JsonWriter::Style::pretty);
        writer.begin_array();
        writer.string(binding.digest);
        writer.begin_array();
        writer.string(binding.server);
        writer.string(binding.review_id);
        writer.i64(binding.revision);
        writer.end_array();
        writer.end_array();
        return base::Ok{};
      },
      system);
}

Result<TeamBinding> read_team_binding_document(const std::filesystem::path& path) {
  return read_json_document(path, [](std::string_view text) -> Result<TeamBinding> {
    auto binding = parse_team_binding(text);
    if (!binding) return binding.error().to_error();
    return std::move(*binding);
  });
}

bool is_team_binding_in_force(const TeamBinding& binding, std::string_view review_file_sha256,
                              std::string_view review_id) {
  return binding.digest == review_file_sha256 && binding.revision > 0 &&
         binding.review_id == review_id;
}

}  // namespace tallyport::service
