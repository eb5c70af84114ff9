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
#include <span>
#include <system_error>

#include "base/fs.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/os_error.h"
#include "base/zip.h"

namespace tallyport::service {

namespace {

using base::Error;
using base::Result;
using base::Status;

}  // namespace

Error document_too_large_error() {
  return Error(fmt::format(
      "{}; start a new case or reduce the input size. The previous file has not been changed.",
      kDocumentTooLargeMessage));
}

namespace {

// Where a streamed document goes: appended to a string, or written to the temporary file while
// its size is counted. The file sink refuses the document the moment it passes the cap; a write
// failure is kept and reported at the end, after the count, so that an oversized document is
// refused with the cap's message however the disk fails, as when the text was built first.
class DocumentSink final : public base::json::Sink {
 public:
  explicit DocumentSink(std::string& text) : text_(&text) {}
  explicit DocumentSink(base::StagedFile& file) : file_(&file) {}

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
  Status write_pieces(std::span<const std::string_view> pieces) override {
    if (text_) return base::json::Sink::write_pieces(pieces);
    for (const std::string_view piece : pieces) written_ += piece.size();
    if (written_ > MAX_DOCUMENT_BYTES) return document_too_large_error();
    if (write_status_) write_status_ = file_->write_all(pieces);
    return base::Ok{};
  }
  bool over_cap() const { return written_ > MAX_DOCUMENT_BYTES; }
  Status write_status() const { return write_status_; }

 private:
  std::string* text_ = nullptr;
  base::StagedFile* file_ = nullptr;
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

Result<std::string> document_file_bytes(std::string text) {
  text += '\n';
  if (text.size() > MAX_DOCUMENT_BYTES) return document_too_large_error();
  return text;
}

Status write_document_text(const std::filesystem::path& target, std::string text,
                           base::FileWriterSystem& system) {
  TP_TRY_ASSIGN(const std::string bytes, document_file_bytes(std::move(text)));
  return base::write_file_replacing(target, bytes, system);
}

StagedDocument::~StagedDocument() = default;

Status StagedDocument::commit() && {
  if (file_ == nullptr) return write_document_text(target_, std::move(text_), *system_);
  return base::replace_with(std::move(file_), target_, *system_);
}

Result<StagedDocument> stage_document_text(const std::filesystem::path& target,
                                           const std::function<Status(base::json::Sink&)>& produce,
                                           base::FileWriterSystem& system) {
  StagedDocument staged(target, system);
  // Whatever would fail before the first byte is written (the name, a missing folder, the
  // temporary file) fails as it does for a text built first, after the size check.
  auto built_first = [&]() -> Result<StagedDocument> {
    DocumentSink sink(staged.text_);
    TP_TRY_STATUS(produce(sink));
    return std::move(staged);
  };
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return built_first();
  const std::filesystem::path directory = base::write_directory(target);
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) return built_first();
  auto file = base::create_staged_file(directory, system);
  if (!file) return built_first();

  DocumentSink sink(**file);
  Status produced = produce(sink);
  if (produced) produced = sink.write("\n");
  if (sink.over_cap()) return document_too_large_error();
  TP_TRY_STATUS(produced);
  TP_TRY_STATUS(sink.write_status());
  TP_TRY_STATUS((*file)->sync());
  staged.file_ = std::move(*file);
  return staged;
}

Status stream_document_text(const std::filesystem::path& target,
                            const std::function<Status(base::json::Sink&)>& produce,
                            base::FileWriterSystem& system) {
  TP_TRY_ASSIGN(StagedDocument staged, stage_document_text(target, produce, system));
  return std::move(staged).commit();
}

namespace {

// Opens a document file for reading, refusing one that is already over the cap; gives its
// size too.
Result<std::pair<base::UniqueFd, std::uint64_t>> open_document(const std::filesystem::path& path) {
  const std::string open_message = fmt::format("Open {}", base::path_text(path));
  if (path.native().find('\0') != std::string::npos) {
    return Error("file name contained an unexpected NUL byte").context(open_message);
  }
  auto fd = base::open_regular_file(path, base::Links::follow);
  if (!fd) return std::move(fd).error().context(open_message);
  struct stat info;
  if (::fstat(fd->get(), &info) != 0) return base::os_error(errno);
  if (static_cast<std::uint64_t>(info.st_size) > MAX_DOCUMENT_BYTES) {
    return Error(std::string(kDocumentTooLargeMessage));
  }
  return std::pair(std::move(*fd), static_cast<std::uint64_t>(info.st_size));
}

// Reads a document file's bytes with `read_up_to(fd, max_bytes)`.
template <typename Bytes, typename ReadUpTo>
Result<Bytes> read_document(const std::filesystem::path& path, ReadUpTo&& read_up_to) {
  TP_TRY_ASSIGN(auto opened, open_document(path));
  // One byte past the cap shows a file that grew after its size was read.
  TP_TRY_ASSIGN(Bytes bytes, read_up_to(opened.first.get(), MAX_DOCUMENT_BYTES + 1));
  if (std::string_view(bytes).size() > MAX_DOCUMENT_BYTES) {
    return Error(std::string(kDocumentTooLargeMessage));
  }
  return bytes;
}

}  // namespace

Result<std::string> read_document_text(const std::filesystem::path& path) {
  return read_document<std::string>(path, &base::read_up_to);
}

Result<base::FileBytes> read_document_bytes(const std::filesystem::path& path,
                                            base::Executor* executor) {
  return read_document<base::FileBytes>(path, [executor](int fd, std::uint64_t max_bytes) {
    return base::FileBytes::read_up_to(fd, max_bytes, executor);
  });
}

Result<std::unique_ptr<base::ReadAheadFile>> read_document_ahead(const std::filesystem::path& path,
                                                                 std::uint64_t from) {
  // Ahead of the reader by this much, and by the whole of any longer string it waits for.
  constexpr std::size_t kAhead = std::size_t{16} << 20;
  TP_TRY_ASSIGN(auto opened, open_document(path));
  if (opened.second < from) return std::unique_ptr<base::ReadAheadFile>();
  return base::ReadAheadFile::start(std::move(opened.first),
                                    static_cast<std::size_t>(opened.second), kAhead);
}

Error document_parse_error(const std::filesystem::path& path, Error cause) {
  return std::move(cause).context(
      fmt::format("Read valid Tallyport JSON from {}", base::path_text(path)));
}

Error document_parse_error(const std::filesystem::path& path, const Error& cause,
                           model::DocumentKind expected, std::string_view head) {
  const std::string shown = base::path_text(path);
  if (auto wrong = model::wrong_kind_error("The file " + shown, head, expected, cause)) {
    return std::move(*wrong);
  }
  return Error(cause).context(fmt::format("Read valid Tallyport JSON from {}", shown));
}

std::string document_head(const std::filesystem::path& path) {
  auto fd = base::open_regular_file(path, base::Links::follow);
  if (!fd) return {};
  auto head = base::read_up_to(fd->get(), model::kDocumentHeadBytes);
  if (!head) return {};
  if (!head->starts_with(std::string_view("PK\x03\x04", 4))) return std::move(*head);
  // A large first member puts the next one's name beyond the head: only the members' headers
  // are read, wherever they lie.
  const int file = fd->get();
  std::string headers = base::leading_zip_headers(
      [file](std::uint64_t offset, std::size_t length) {
        std::string bytes(length, '\0');
        const ssize_t got = ::pread(file, bytes.data(), length, static_cast<off_t>(offset));
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
      },
      model::kDocumentHeadMembers);
  // An archive cut short inside its first header is still an archive, as its signature shows:
  // its bytes are the whole file, not nothing.
  if (headers.empty()) return std::move(*head);
  return headers;
}

std::filesystem::path team_binding_path(const std::filesystem::path& review_path) {
  // replace_extension drops what follows the last "." unless that "." starts the name.
  std::filesystem::path sidecar = review_path;
  sidecar.replace_extension();
  sidecar += ".json.team-binding";
  return sidecar;
}

Status write_reputation_report_document(const std::filesystem::path& path,
                                        const model::ReputationReport& report) {
  return write_json_document(path, [&report](std::string& out) -> Status {
    model::JsonWriter writer(out, model::JsonWriter::Style::pretty);
    report.write_json_pretty(writer);
    return base::Ok{};
  });
}

Status write_team_binding_document(const std::filesystem::path& path, const TeamBinding& binding,
                                   base::FileWriterSystem& system) {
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
