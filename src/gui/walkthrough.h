#pragma once

// The first-run walkthrough and its marker file "walkthrough-seen" in the data directory,
// which remembers that it was finished, or the step at which it was paused.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tallyport::gui {

struct Shell;
struct WorkState;
class Workspace;

inline constexpr std::string_view kWalkthroughMarker = "walkthrough-seen";
inline constexpr int kWalkthroughSteps = 7;
inline constexpr int kFirstTeamStep = 4;

// The resume step a walkthrough marker's text names: "paused:" and a decimal number below 7
// (an optional "+", digits only), after trimming; none otherwise.
std::optional<int> parse_resume_step(std::string_view marker);

class Walkthrough {
 public:
  // Reads the marker in `data_directory`. The walkthrough opens at its first step when
  // `may_open` and no marker exists.
  Walkthrough(Shell& shell, Workspace& workspace, const WorkState& work,
              const std::filesystem::path& data_directory, bool may_open);

  std::optional<int> step() const { return step_; }
  std::optional<int> resume_step() const { return resume_step_; }

  // Help › Walkthrough: at the paused step, else at the first.
  void open() { step_ = resume_step_.value_or(0); }
  // The Team tab's Help › Walkthrough: at the paused step, else at the first of the team steps.
  void open_team_steps() { step_ = resume_step_.value_or(kFirstTeamStep); }
  // A pressed button takes effect at once and moves the walkthrough at the end of the frame,
  // as a click does.
  void press(std::string_view label);
  // The window, while a step is set; then what its buttons chose.
  void draw();

 private:
  struct Choice {
    std::optional<int> step;
    bool pause = false;
    bool finish = false;
  };

  bool example_allowed() const;
  void settle();

  Shell& shell_;
  Workspace& workspace_;
  const WorkState& work_;
  std::filesystem::path marker_path_;
  std::optional<int> step_;
  std::optional<int> resume_step_;
  Choice choice_;
  // Where the window was last placed (at the bottom left, or beside the review), and its width.
  std::optional<bool> placed_low_left_;
  float width_ = 0.0f;
};

}  // namespace tallyport::gui
