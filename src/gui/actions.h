#pragma once

// The seven actions that replace what the desktop shows. Menus, buttons and shortcuts request
// them; unsaved changes park them until the analyst saves, discards or cancels.

#include <filesystem>
#include <string>
#include <variant>

namespace tallyport::gui {

struct AppAction {
  struct Analyze {
    bool operator==(const Analyze&) const = default;
  };
  struct OpenReview {
    std::filesystem::path path;
    bool operator==(const OpenReview&) const = default;
  };
  struct OpenCase {
    std::string case_id;
    bool operator==(const OpenCase&) const = default;
  };
  struct OpenCaseReview {
    std::string review_id;
    bool operator==(const OpenCaseReview&) const = default;
  };
  struct OpenSnapshot {
    std::string release_id;
    bool operator==(const OpenSnapshot&) const = default;
  };
  struct NewReview {
    bool operator==(const NewReview&) const = default;
  };
  struct Exit {
    bool operator==(const Exit&) const = default;
  };

  std::variant<Analyze, OpenReview, OpenCase, OpenCaseReview, OpenSnapshot, NewReview, Exit> value;
  bool operator==(const AppAction&) const = default;
};

}  // namespace tallyport::gui
