#pragma once

// Cases in the data directory: one JSON document per case in "cases", read and written whole.
//
// Every write of a case goes through `save_case`, which keeps two promises against the document
// already on disk: the creation time never changes, and a publication once recorded is never
// removed or altered (its compact JSON stays byte for byte the same). Operations that change a
// case work on a copy and hand it back only after the save succeeded.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/case.h"
#include "model/results.h"
#include "model/review.h"
#include "service/data_directory.h"
#include "service/document_files.h"
#include "service/store_context.h"

namespace tallyport::service {

// The case document reader and writer (pretty JSON with a final line feed, atomic replace).
base::Result<model::Case> read_case_document(const std::filesystem::path& path);
base::Status write_case_document(const std::filesystem::path& target, const model::Case& c,
                                 base::FileWriterSystem& system = base::system_file_writer());

// One summary per case document, newest `updated_at` first (equal times keep the order of the
// document names). The first unreadable document, or one of another schema version, fails the
// whole listing.
base::Result<std::vector<model::CaseSummary>> list_cases(const DataDirectory& store);

// A new case with a fresh identifier, the trimmed name and a copy of `profile`, saved before it
// is returned.
base::Result<model::Case> create_case(const DataDirectory& store, std::string_view name,
                                      const model::Profile& profile, const StoreContext& context);

// Reads the case of `id`, which must hold that identifier, and validates it deeply.
base::Result<model::Case> open_case(const DataDirectory& store, std::string_view id,
                                    const StoreContext& context);

// Validates the case, refuses a changed creation time or a removed or changed publication of
// the stored document, and replaces the document.
base::Status save_case(const DataDirectory& store, const model::Case& c,
                       const StoreContext& context);

// Puts `review` into the case (in place of the review with the same id, else at the end) and
// saves it. `c` is replaced by the saved case only on success.
base::Status save_review_to_case(const DataDirectory& store, model::Case& c, model::Review review,
                                 const StoreContext& context);

// Analyses `sources` with the case's own profile and appends the new review to the case, which
// is saved. `c` is replaced by the saved case only on success.
base::Status import_into_case(const DataDirectory& store, model::Case& c,
                              std::vector<model::SourceInput> sources, const std::string& title,
                              const StoreContext& context);

// Imports the named evidence files and folders and adds their review to the case as
// `import_into_case` does; the new review is the case's last.
base::Status scan_into_case(const DataDirectory& store, model::Case& c,
                            const std::vector<std::filesystem::path>& inputs,
                            const std::string& title, const StoreContext& context);

// With an identifier, the first review holding it ("Review ID not found in this case");
// without, the most recently added one ("The case has no reviews yet").
base::Result<const model::Review*> find_case_review(const std::vector<model::Review>& reviews,
                                                    const std::optional<std::string>& review_id);

}  // namespace tallyport::service
