#include "service/document_update.h"

#include <fmt/format.h>

#include <optional>

#include "base/file_identity.h"
#include "base/fs.h"

namespace tallyport::service {

std::filesystem::path in_place_target(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, error))) return file;
  std::filesystem::path named = std::filesystem::canonical(file, error);
  return error ? file : named;
}

base::Status update_document_file(const std::filesystem::path& source,
                                  const std::filesystem::path& target,
                                  const std::function<base::Status()>& read,
                                  const std::function<base::Result<StagedDocument>()>& change) {
  TP_TRY_ASSIGN(base::UniqueFd turn, base::lock_file_for_update(source));
  TP_TRY_ASSIGN(const base::FileIdentity held, base::file_identity(turn.get()));
  const auto changed_meanwhile = [&] {
    return base::Error(
        fmt::format("The review {} was changed by another program while this command ran; run the "
                    "command again",
                    base::path_text(source)),
        base::ErrorKind::conflict);
  };
  TP_TRY_STATUS(read());
  TP_TRY_ASSIGN(std::optional<base::FileIdentity> at_source, base::find_file_identity(source));
  if (!at_source || *at_source != held) return changed_meanwhile();
  TP_TRY_ASSIGN(StagedDocument staged, change());
  // Replacing the source itself, by its path or another, it must still be the file that was
  // read. A source replaced meanwhile is no longer the file that the target's path names, so
  // the target is compared with what the source's path names now as well.
  TP_TRY_ASSIGN(std::optional<base::FileIdentity> at_target, base::find_file_identity(target));
  TP_TRY_ASSIGN(at_source, base::find_file_identity(source));
  const bool onto_source =
      target == source || (at_target && (at_target->same_file(held) ||
                                         (at_source && at_target->same_file(*at_source))));
  if (onto_source && (!at_source || *at_source != held)) return changed_meanwhile();
  // The turn is held until the target is replaced.
  return std::move(staged).commit();
}

}  // namespace tallyport::service
