#pragma once

// The Profiles view: choosing, importing, saving and resetting the active profile, and the
// editor of its kinds, review requirements, warning lists and export columns; and the
// editor's texts.

#include <string>
#include <string_view>

#include "base/json/value.h"
#include "gui/view.h"
#include "model/enums.h"

namespace tallyport::gui {

struct ProfilesState;
struct Shell;
struct WorkState;
class ProfileEditor;

// A warning list's version as compact JSON: a text inside double quotes, an absent one as null.
std::string warning_list_version_text(const base::json::Value& version);

// "Exact", "Hostname", "CIDR" or "Substring".
std::string_view warning_match_name(model::ListKind kind);

class ProfilesView final : public View {
 public:
  ProfilesView(Shell& shell, WorkState& work, ProfilesState& state, ProfileEditor& editor);

 protected:
  void draw_content() override;

 private:
  void profile_list_view();
  void import_profile();
  void profile_settings_view();
  void warning_list_editor();
  void custom_columns_editor();

  Shell& shell_;
  WorkState& work_;
  ProfilesState& state_;
  ProfileEditor& editor_;
};

}  // namespace tallyport::gui
