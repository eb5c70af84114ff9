#pragma once

// What a file handed to the wrong reader is: one of the documents this program writes, a ZIP
// archive, a database, an image, an empty file or no JSON at all, told from its first bytes,
// so that a refusal can say so and name the command that reads it instead of the JSON reader's
// complaint about its first member.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallyport::model {

enum class DocumentKind : std::uint8_t {
  review,
  json_export,
  workflow_run,
  workflow_config,
  release,
  case_publication,
  feed_snapshot,
  deployment_plan,
  deployment_receipt,
  profile,
  reputation_report,
  priority_rules,
  priority_report,
  collection_config,
  collection_state,
  token_file,
  warning_list,
  zip_archive,
  spanned_zip,
  self_extracting_zip,
  sqlite_database,
  png_image,
  empty,
  not_json,
};

// How much of a file's beginning is looked at: the key that tells each document apart comes
// among its first members.
inline constexpr std::size_t kDocumentHeadBytes = 64 * 1024;
// A ZIP archive is told by the names of this many of its first members, wherever they lie.
inline constexpr std::size_t kDocumentHeadMembers = 2;

// A command of the command line as a refusal names it: the words of its path ("workflow",
// "prepare"; the second empty for a command of its own) and, where the file is the value of an
// option, that option ("--baseline"). Shown as "`workflow prepare --baseline`".
struct CommandName {
  std::array<std::string_view, 2> words;
  std::string_view option;

  std::string text() const;
};

// The commands that a refusal names as the readers of a file of `kind`; none for a kind that no
// command reads as what it is.
std::span<const CommandName> readers_of(DocumentKind kind);
// The command that a refusal names as the writer of a file of `kind`, where it names one.
std::optional<CommandName> writer_of(DocumentKind kind);

// The kind `head` (a file's first bytes, at most kDocumentHeadBytes of them looked at, or the
// whole of a ZIP archive's bytes given) shows; none for JSON that is no document this program
// knows. A JSON object is told by a top-level key only one kind of document has, a ZIP archive
// written by this program by the names of its first members (a large first member puts the
// second beyond the head: pass the whole archive or base::leading_zip_headers), a database, an
// image or a program by its signature.
std::optional<DocumentKind> recognise_document(std::string_view head);

// The refusal `message` of a file read as `expected`, whose first bytes are `head` and whose
// reader failed with `cause`. Where the file is of another kind, the refusal is caused by what
// it is and which command reads it, then by `cause` only where the file is no JSON at all (its
// position may still help); otherwise by `cause`. A reader whose words are never passed on
// gives no `cause`.
base::Error refuse_document(std::string message, std::string_view head, DocumentKind expected,
                            const std::optional<base::Error>& cause);
// The refusal of a file of another kind than `expected`, which begins with what it is:
// "{subject} is a workflow run, which `workflow inspect` … read, not a review" (`subject` as
// "The file run.json"), caused by `cause` only where the file is no JSON at all; none where
// `head` shows no other kind.
std::optional<base::Error> wrong_kind_error(std::string_view subject, std::string_view head,
                                            DocumentKind expected,
                                            const std::optional<base::Error>& cause);

}  // namespace tallyport::model
