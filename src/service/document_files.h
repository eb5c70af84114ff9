#pragma once

// Reading and writing whole documents: the document size cap, the document reader's byte level
// and the team-binding sidecar. Every file is written through the writers of base/fs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/fs.h"
#include "base/json/writer.h"
#include "base/result.h"
#include "model/document_kind.h"
#include "model/reputation_report.h"

namespace tallyport::service {

// The largest document file, final line feed included, that is written or read.
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = 268'435'456;

// What a document above MAX_DOCUMENT_BYTES is refused with when it is read.
inline constexpr std::string_view kDocumentTooLargeMessage =
    "Document exceeds the 256 MiB safety limit";

// The error of a document file above MAX_DOCUMENT_BYTES that is to be written.
base::Error document_too_large_error();

// The bytes of a document file: the serialised text with its final line feed appended,
// refused above MAX_DOCUMENT_BYTES with the writer's message.
base::Result<std::string> document_file_bytes(std::string text);

// Writes a serialised document: appends the final line feed, refuses a text above
// MAX_DOCUMENT_BYTES before anything is written, and replaces the file.
base::Status write_document_text(const std::filesystem::path& target, std::string text,
                                 base::FileWriterSystem& system = base::system_file_writer());

// Writes a serialised document as write_document_text does, with the text going straight into
// the temporary file as `produce` writes it into the sink, so it is never held whole; a text
// that passes MAX_DOCUMENT_BYTES is refused as soon as it does.
base::Status stream_document_text(const std::filesystem::path& target,
                                  const std::function<base::Status(base::json::Sink&)>& produce,
                                  base::FileWriterSystem& system = base::system_file_writer());

// A document written as stream_document_text writes it, up to the replacing of its target:
// `commit` replaces the target; dropped uncommitted, the temporary file is removed and the
// target is as it was. Where no temporary file could be made beside the target, the text is
// held and `commit` writes it as write_document_text does, failing as that fails.
class StagedDocument {
 public:
  StagedDocument(StagedDocument&&) noexcept = default;
  StagedDocument& operator=(StagedDocument&&) noexcept = default;
  ~StagedDocument();
  base::Status commit() &&;

 private:
  friend base::Result<StagedDocument> stage_document_text(
      const std::filesystem::path&, const std::function<base::Status(base::json::Sink&)>&,
      base::FileWriterSystem&);
  StagedDocument(std::filesystem::path target, base::FileWriterSystem& system)
      : target_(std::move(target)), system_(&system) {}

  std::filesystem::path target_;
  base::FileWriterSystem* system_;
  std::unique_ptr<base::StagedFile> file_;
  std::string text_;  // held when there is no file
};

// Everything stream_document_text does before it replaces the target.
base::Result<StagedDocument> stage_document_text(
    const std::filesystem::path& target,
    const std::function<base::Status(base::json::Sink&)>& produce,
    base::FileWriterSystem& system = base::system_file_writer());

// The bytes of a document file, within MAX_DOCUMENT_BYTES. A symbolic link the user names is
// followed; only a regular file is read, anything else refused with what was found.
base::Result<std::string> read_document_text(const std::filesystem::path& path);
// The same in memory of their own, whose part already parsed can be given back; a large file
// is read on the executor's workers, where one is given.
base::Result<base::FileBytes> read_document_bytes(const std::filesystem::path& path,
                                                  base::Executor* executor = nullptr);
// The same file read ahead of its reader, where it holds at least `from` bytes; null where it
// is smaller (then read it with `read_document_bytes`). The caller checks `read_whole()`.
base::Result<std::unique_ptr<base::ReadAheadFile>> read_document_ahead(
    const std::filesystem::path& path, std::uint64_t from);

// The error of a document whose content the JSON reader refused.
base::Error document_parse_error(const std::filesystem::path& path, base::Error cause);
// The same for a document read as `expected`, whose first bytes are `head`: a file of another
// kind is named for what it is (model::wrong_kind_error).
base::Error document_parse_error(const std::filesystem::path& path, const base::Error& cause,
                                 model::DocumentKind expected, std::string_view head);
// The first model::kDocumentHeadBytes of a file whose parse failed after its text was given
// back; empty where it cannot be read again.
std::string document_head(const std::filesystem::path& path);

// A document reader for one type: `parse` takes the text and returns a `base::Result` of the
// value; its error is wrapped as "Read valid Tallyport JSON from {path}", and where the document
// is read as one of the `expected` kind, a file of another kind is named.
template <typename Parse>
auto read_json_document(const std::filesystem::path& path,
                        std::optional<model::DocumentKind> expected, Parse&& parse)
    -> decltype(parse(std::string_view())) {
  auto text = read_document_text(path);
  if (!text) return std::move(text).error();
  auto value = std::forward<Parse>(parse)(std::string_view(*text));
  if (!value) {
    if (expected) return document_parse_error(path, value.error(), *expected, *text);
    return document_parse_error(path, std::move(value).error());
  }
  return value;
}
template <typename Parse>
auto read_json_document(const std::filesystem::path& path, Parse&& parse)
    -> decltype(parse(std::string_view())) {
  return read_json_document(path, std::nullopt, std::forward<Parse>(parse));
}

// A document writer for one type: `write_pretty` appends the value's pretty JSON text to the
// string it is given and returns a `base::Status`.
template <typename WritePretty>
base::Status write_json_document(const std::filesystem::path& target, WritePretty&& write_pretty,
                                 base::FileWriterSystem& system = base::system_file_writer()) {
  std::string text;
  text.reserve(128);
  base::Status written = std::forward<WritePretty>(write_pretty)(text);
  if (!written) return written;
  return write_document_text(target, std::move(text), system);
}

// A reputation report as a pretty JSON document, replaced atomically.
base::Status write_reputation_report_document(const std::filesystem::path& path,
                                              const model::ReputationReport& report);

// The team-binding sidecar of a review file: the review file's path with its extension replaced
// by "json.team-binding", or ".json.team-binding" appended when it has none.
std::filesystem::path team_binding_path(const std::filesystem::path& review_path);

// The link between a saved review file and a shared review on a team server.
struct TeamBinding {
  std::string digest;  // SHA-256 hex of the review file's bytes right after the save
  std::string server;
  std::string review_id;
  std::int64_t revision = 0;
};

// The sidecar document: a JSON array of the digest and an array of the server address, the
// review identifier and the revision. Written and read like every document.
base::Status write_team_binding_document(
    const std::filesystem::path& path, const TeamBinding& binding,
    base::FileWriterSystem& system = base::system_file_writer());
base::Result<TeamBinding> read_team_binding_document(const std::filesystem::path& path);

// A sidecar holds only while the review file is unchanged since the save, its revision is
// positive and it names the review read from the file.
bool is_team_binding_in_force(const TeamBinding& binding, std::string_view review_file_sha256,
                              std::string_view review_id);

}  // namespace tallyport::service
