#pragma once

// Saved profiles: one JSON document per profile in "profiles", named after the profile's id.
// The built-in default profile (id "default") always exists; a saved profile with that id
// takes its place.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/profile.h"
#include "service/data_directory.h"
#include "service/document_files.h"
#include "service/store_context.h"

namespace tallyport::service {

// The profile document reader and writer (pretty JSON with a final line feed, atomic replace).
base::Result<model::Profile> read_profile_document(const std::filesystem::path& path);
base::Status write_profile_document(const std::filesystem::path& target,
                                    const model::Profile& profile,
                                    base::FileWriterSystem& system = base::system_file_writer());

// The built-in default and every saved profile, ascending by id bytes; a later document with
// the same id replaces an earlier one. The first unreadable or invalid document fails the whole
// listing.
base::Result<std::vector<model::Profile>> list_profiles(const DataDirectory& store,
                                                        const StoreContext& context);

// The listed profile whose id equals `id` byte for byte; else "Profile not found".
base::Result<model::Profile> find_profile(const DataDirectory& store, std::string_view id,
                                          const StoreContext& context);

// Checks the profile and its export columns, then replaces its document.
base::Status save_profile(const DataDirectory& store, const model::Profile& profile,
                          const StoreContext& context);

}  // namespace tallyport::service
