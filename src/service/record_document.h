#pragma once

// Reading a large document of one record without holding its whole text beside what is made of
// it: the text is parsed as it arrives from the file and given back as it is parsed, and its
// long lists are read on the executor's workers. Reviews and workflow runs are read this way.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "base/executor.h"
#include "base/fs.h"
#include "base/json/reader.h"
#include "base/result.h"
#include "model/json_record.h"
#include "service/document_files.h"

namespace tallyport::service {

// A document's text, given back to the system as it is parsed.
class ReleasedText final : public base::json::JsonReader::Releaser {
 public:
  explicit ReleasedText(base::FileBytes& bytes) : bytes_(bytes) {}
  void release_before(std::size_t offset) override { bytes_.release_before(offset); }

 private:
  base::FileBytes& bytes_;
};

// A large document's text as it arrives from the file, given back as it is parsed.
class ArrivingText final : public base::json::JsonReader::Releaser,
                           public base::json::JsonReader::Supply {
 public:
  explicit ArrivingText(base::ReadAheadFile& file) : file_(file) {}
  void release_before(std::size_t offset) override { file_.release_before(offset); }
  std::size_t more(std::size_t have) override { return file_.wait_beyond(have); }

 private:
  base::ReadAheadFile& file_;
};

// Documents from this size on are parsed as they are read, so that only a stretch of the file's
// text is in memory at once beside what has been made of it.
inline constexpr std::uint64_t kParsedAsReadFrom = std::uint64_t{16} << 20;

// The record read from `path`'s text, or the parse error naming the file, and what it is where
// it is no document of the `expected` kind (its text already given back, its head is read
// again).
template <model::JsonRecord T>
base::Result<T> parsed_document(const std::filesystem::path& path, model::DocumentKind expected,
                                model::JsonResult<T> record) {
  if (!record) {
    return document_parse_error(path, record.error().to_error(), expected, document_head(path));
  }
  return std::move(*record);
}

// What is told of the record's members as they are read, where anything is (null for nothing):
// asked before each parse, with `again` set when an earlier parse was thrown away.
template <model::JsonRecord T>
using DocumentWatch = std::function<model::MemberWatch<T>*(bool again)>;

// Reads a document of one record as `read_json_document` does. A file that changed while it
// was parsed as it arrived is read again whole.
template <model::JsonRecord T>
base::Result<T> read_record_document(const std::filesystem::path& path,
                                     model::DocumentKind expected, base::Executor& executor,
                                     const DocumentWatch<T>& watch = {}) {
  const auto watching = [&watch](bool again) { return watch ? watch(again) : nullptr; };
  TP_TRY_ASSIGN(std::unique_ptr<base::ReadAheadFile> ahead,
                read_document_ahead(path, kParsedAsReadFrom));
  bool again = false;
  if (ahead) {
    ArrivingText arriving(*ahead);
    auto record = model::from_json_bytes<T>(ahead->view(),
                                            {watching(false), &arriving, &arriving, &executor});
    if (ahead->read_whole()) return parsed_document(path, expected, std::move(record));
    again = true;
  }
  TP_TRY_ASSIGN(base::FileBytes bytes, read_document_bytes(path, &executor));
  ReleasedText released(bytes);
  return parsed_document(
      path, expected,
      model::from_json_bytes<T>(bytes.view(), {watching(again), &released, nullptr, &executor}));
}

}  // namespace tallyport::service
