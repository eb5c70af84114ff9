/*
 * Loads, checks and saves profiles, and merges the saved ones with the built-in default. Listing
 * reads every document into a map ordered by id, and a lookup searches that list, so both share
 * its checks and its failures. Saving runs the same check before it works out a path, so a profile
 * that fails is not written.
 */
#include "service/profile_store.h"

#include <map>
#include <string>
#include <utility>

#include "model/document_kind.h"

namespace tallyport::service {

using base::Error;
using base::Result;
using base::Status;
using model::Profile;

namespace {

Status check_profile(const Profile& profile, const StoreContext& context) {
  TP_TRY_STATUS(context.validation.validate_profile(profile));
  return context.validation.validate_export_columns(profile.export_settings.columns);
}

}  // namespace

Result<Profile> read_profile_document(const std::filesystem::path& path) {
  // Only the parse happens here; list_profiles checks each result itself.
  return read_json_document(path, model::DocumentKind::profile,
                            [](std::string_view text) -> Result<Profile> {
                              auto profile = model::from_json_bytes<Profile>(text);
                              if (!profile) return profile.error().to_error();
                              return std::move(profile).value();
                            });
}

Status write_profile_document(const std::filesystem::path& target, const Profile& profile,
                              base::FileWriterSystem& system) {
  return write_document_text(target, model::to_pretty(profile), system);
}

Result<std::vector<Profile>> list_profiles(const DataDirectory& store,
                                           const StoreContext& context) {
  std::map<std::string, Profile, std::less<>> by_id;
  Profile builtin = Profile::default_profile();
  // The built-in goes in first so that a saved document with its id overwrites it below.
  by_id.emplace(builtin.id, std::move(builtin));
  TP_TRY_ASSIGN(const auto paths, list_document_files(store, kProfilesFolder));
  for (const auto& path : paths) {
    TP_TRY_ASSIGN(Profile profile, read_profile_document(path));
    TP_TRY_STATUS(check_profile(profile, context));
    // The id is copied out because the profile that owns it is moved in the next call.
    std::string id = profile.id;
    by_id.insert_or_assign(std::move(id), std::move(profile));
  }
  std::vector<Profile> profiles;
  profiles.reserve(by_id.size());
  for (auto& [id, profile] : by_id) profiles.push_back(std::move(profile));
  return profiles;
}

Result<Profile> find_profile(const DataDirectory& store, std::string_view id,
                             const StoreContext& context) {
  // One invalid document fails the lookup of any id, the built-in one included.
  TP_TRY_ASSIGN(auto profiles, list_profiles(store, context));
  for (auto& profile : profiles) {
    if (profile.id == id) return std::move(profile);
  }
  return Error("Profile not found", base::ErrorKind::not_found);
}

Status save_profile(const DataDirectory& store, const Profile& profile,
                    const StoreContext& context) {
  TP_TRY_STATUS(check_profile(profile, context));
  // The path comes from the id, so saving under a changed id leaves the document of the old id in
  // place.
  TP_TRY_ASSIGN(const std::filesystem::path path, profile_document_path(store, profile.id));
  return write_profile_document(path, profile, context.files);
}

}  // namespace tallyport::service
