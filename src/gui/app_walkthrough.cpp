// The first-run walkthrough, its marker file, and the example investigation.

#include <fmt/format.h>
#include <imgui.h>

#include "base/fs.h"
#include "gui/app.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {

namespace {

// A wrap position of 0 wraps at the right edge of the window's content area, so the text follows
// the window when it is resized.
void wrapped(std::string_view value) {
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
  ImGui::PopTextWrapPos();
}

struct Step {
  std::string_view label;
  std::string_view heading;
  std::string_view text;
};

// The position in this array is the step number used by walkthrough_step_, by the step and next
// fields of kButtons and by the marker file. Step 0 is the choice, 1 to 3 the local path and 4 to
// 6 the team path. Moving an entry means renumbering kButtons, and markers already written would
// then name a different step.
constexpr Step kSteps[kWalkthroughSteps] = {
    {"Get started", "How will you use Tallyport?",
     "Review indicators privately, or share an approved indicator feed with your team."},
    {"Local review · 1 of 3", "Import a report",
     "Start with harmless sample data, or import your own text, CSV or JSON. Evidence stays "
     "attached to each indicator."},
    {"Local review · 2 of 3", "Review the evidence",
     "Select an indicator, read its source and warnings, then choose Keep or Exclude. Pending "
     "means more review is needed. Record a reason."},
    {"Local review · 3 of 3", "Save and export",
     "Save your review from File. Export the indicators you want to share."},
    {"Team · 1 of 3", "Connect once, reuse your account",
     "Start a team server or obtain its URL and individual access token. You can load a "
     "credential file, save your sign-in on a private machine, or switch between existing "
     "accounts. A team member is created once, not once per review."},
    {"Team · 2 of 3", "Create or open a shared workflow",
     "Administrators create a named workflow once. Choose the practice workflow to use "
     "synthetic data, or import your own complete snapshot. Reviewers reopen that same workflow "
     "for each new import."},
    {"Team · 3 of 3", "Review and publish with your team",
     "Reviewers record decisions and submit a release for approval. Publishers and "
     "administrators can approve and publish their own work or a reviewer's request. Optional "
     "independent verification records a second opinion; it is not required to publish. Use "
     "the same member accounts for each review."},
};

// A button of a step: where it leads, which view it shows, and whether it loads the example.
struct StepButton {
  // The index in kSteps of the step that shows this button.
  int step;
  std::string_view label;
  std::optional<int> next;  // none: Finish
  std::optional<View> view;
  bool loads_example = false;
};

// The team path runs 0, 4, 5, 6 and then finishes; the local path runs 0, 1, 2, 3. "Finish" occurs
// at steps 3 and 6, so a button is identified by its step and label together. Buttons of one step
// are drawn in the order given here.
constexpr StepButton kButtons[] = {
    {0, "Review on this computer", 1, std::nullopt},
    {0, "Connect to my team", 4, std::nullopt},
    {1, "Load practice report and continue", 2, View::review, true},
    {2, "Try this in the review", 3, View::review},
    {3, "Finish", std::nullopt, std::nullopt},
    {4, "Open Team workspace", 5, View::team},
    {5, "Try this in Team", 6, View::team},
    {6, "Finish", std::nullopt, std::nullopt},
};

// These two are offered at each step and are matched before the table, so no entry of kButtons may
// reuse their labels.
constexpr std::string_view kStartOver = "Start over";
constexpr std::string_view kPause = "Pause / resume later";

}  // namespace

// Continues at the step last reached or paused at, and starts at 0 when there is none, as after
// Finish.
void App::open_walkthrough() { walkthrough_step_ = resume_step_.value_or(0); }

// Overwrites the staged input, the pasted fields and the import title, then requests an analysis.
// Callers check example_allowed first, because this method does not.
void App::load_example() {
  staged_.clear();
  pasted_name_ = std::string(kExampleSourceName);
  pasted_format_ = model::InputFormat::text;
  pasted_text_ = std::string(kExampleReport);
  import_title_ = std::string(kExampleTitle);
  request_action(AppAction{AppAction::Analyze{}});
}

bool App::example_allowed() const { return !unsaved_ && idle(); }

// Only records the choice; the step itself changes in settle_walkthrough, once the window has been
// drawn. A label that does not belong to the current step is ignored.
void App::press_walkthrough_button(std::string_view label) {
  if (!walkthrough_step_) return;
  if (label == kStartOver) {
    walkthrough_choice_.step = 0;
    return;
  }
  if (label == kPause) {
    walkthrough_choice_.pause = true;
    return;
  }
  for (const StepButton& button : kButtons) {
    if (button.step != *walkthrough_step_ || button.label != label) continue;
    // Tested before the view changes, so a refused example has no effect at all, even if the
    // caller did not disable the button.
    if (button.loads_example && !example_allowed()) return;
    if (button.view) view_ = *button.view;
    if (button.loads_example) load_example();
    if (button.next) {
      walkthrough_choice_.step = button.next;
    } else {
      walkthrough_choice_.finish = true;
    }
    return;
  }
}

// Needs walkthrough_step_ to be set, as it is read without a check. Draws the step, collects at
// most a few recorded choices and settles them at the end of the same frame.
void App::walkthrough() {
  const int current = *walkthrough_step_;
  const Step& step = kSteps[current];
  bool open = true;
  // Beside the review, clear of the table's first columns.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot (1, 0) places the window's top right corner. At scale 1 in a work area 1280 wide
  // starting at 0, that corner lands at x 1256 and y 110.
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - 24.0f * scale_,
                                 viewport->WorkPos.y + 110.0f * scale_),
                          ImGuiCond_FirstUseEver, ImVec2(1.0f, 0.0f));
  // A height of 0 lets ImGui fit the window to its content.
  ImGui::SetNextWindowSize(ImVec2(460.0f * scale_, 0.0f), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Tallyport walkthrough", &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    coloured_label(step.label, colour::kSecondary);
    ImGui::PushFont(fonts_.heading);
    wrapped(step.heading);
    ImGui::PopFont();
    wrapped(step.text);
    bool first = true;
    for (const StepButton& button : kButtons) {
      if (button.step != current) continue;
      if (!first) ImGui::SameLine();
      first = false;
      const bool disabled = button.loads_example && !example_allowed();
      ImGui::BeginDisabled(disabled);
      if (ImGui::Button(std::string(button.label).c_str())) press_walkthrough_button(button.label);
      ImGui::EndDisabled();
      // Disabled for unsaved changes, the button gets an explanation; disabled because work is
      // running, it gets none.
      if (button.loads_example && unsaved_) {
        coloured_label("Save your current review before replacing it.", colour::kWarning);
      }
    }
    ImGui::Dummy(ImVec2(0.0f, 6.0f * scale_));
    if (ImGui::Button(std::string(kStartOver).c_str())) press_walkthrough_button(kStartOver);
    ImGui::SameLine();
    if (ImGui::Button(std::string(kPause).c_str())) press_walkthrough_button(kPause);
  }
  ImGui::End();
  // The window's close button counts as a pause, so the step is kept for later.
  if (!open) walkthrough_choice_.pause = true;
  settle_walkthrough();
}

// Takes the recorded choice and leaves an empty one, so each choice is applied once. Finish
// outranks pause, and pause outranks a plain step change.
void App::settle_walkthrough() {
  const WalkthroughChoice choice = std::exchange(walkthrough_choice_, WalkthroughChoice{});
  // A marker that cannot be written is only forgotten; the walkthrough behaves the same.
  if (choice.finish) {
    walkthrough_step_.reset();
    resume_step_.reset();
    (void)base::write_file_replacing(marker_path_, "seen\n");
  } else if (choice.pause) {
    // A step chosen in the same frame as the pause wins: moving from 1 to 2 while closing writes
    // "paused:2". The current step must be read before the reset on the next line, and it must
    // exist even when a step was chosen.
    const int kept = choice.step.value_or(*walkthrough_step_);
    walkthrough_step_.reset();
    resume_step_ = kept;
    (void)base::write_file_replacing(marker_path_, fmt::format("paused:{}\n", kept));
  } else if (choice.step) {
    // Kept in memory only: the marker file is written on pause or finish, not on each move between
    // steps.
    walkthrough_step_ = choice.step;
    resume_step_ = choice.step;
  }
}

}  // namespace tallyport::gui
