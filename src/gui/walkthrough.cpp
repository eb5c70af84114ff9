// The first-run walkthrough and its marker file.

#include "gui/walkthrough.h"

#include <fmt/format.h>
#include <imgui.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"
#include "gui/focus/keys.h"
#include "gui/shell.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "gui/work_state.h"
#include "gui/workspace.h"

namespace tallyport::gui {

namespace {

// A file that cannot be opened and one that fails while being read both give no value. An empty
// file gives an empty text: copying no characters marks only the output stream as failed, and that
// one is not tested.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Takes the text by its start and end, so it needs no null terminator and a percent sign is
// printed as it is. A wrap position of 0 wraps at the window's right edge.
void wrapped_value(std::string_view value) {
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
  ImGui::PopTextWrapPos();
}

struct Step {
  std::string_view label;
  std::string_view heading;
  std::string_view text;
};

// Indexed by step number: 0 is the opening choice, 1 to 3 the local route and 4 to 6 the team
// route. The step numbers in the button table and in the marker file refer to this order.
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
  int step;
  std::string_view label;
  std::optional<int> next;  // none: Finish
  std::optional<ViewId> view;
  bool loads_example = false;
};

// Step 0 branches to 1, 2, 3 or to 4, 5, 6, and each route ends in a button without a next step. A
// button is looked up by step and label together, so "Finish" can serve both routes.
constexpr StepButton kButtons[] = {
    {0, "Review on this computer", 1, std::nullopt},
    {0, "Connect to my team", 4, std::nullopt},
    {1, "Load practice report and continue", 2, ViewId::review, true},
    {2, "Try this in the review", 3, ViewId::review},
    {3, "Finish", std::nullopt, std::nullopt},
    {4, "Open Team workspace", 5, ViewId::team},
    {5, "Try this in Team", 6, ViewId::team},
    {6, "Finish", std::nullopt, std::nullopt},
};

constexpr std::string_view kStartOver = "Start over";
constexpr std::string_view kPause = "Pause / resume later";

}  // namespace

// Reads the step from a marker: "paused:4" gives 4 and "paused:+4" does too, while "seen",
// "paused:", "paused:7" and "paused:x" give none.
std::optional<int> parse_resume_step(std::string_view marker) {
  std::string_view rest = base::trim(marker);
  constexpr std::string_view kPrefix = "paused:";
  if (!rest.starts_with(kPrefix)) return std::nullopt;
  rest.remove_prefix(kPrefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned long long step = 0;
  auto [end, failure] = std::from_chars(rest.data(), rest.data() + rest.size(), step);
  // A number too large for the type is reported as a failure and refused like any other bad
  // marker. The upper limit keeps the result a valid index into the steps.
  if (failure != std::errc() || end != rest.data() + rest.size() || step >= 7) return std::nullopt;
  return static_cast<int>(step);
}

Walkthrough::Walkthrough(Shell& shell, Workspace& workspace, const WorkState& work,
                         const std::filesystem::path& data_directory, bool may_open)
    : shell_(shell),
      workspace_(workspace),
      work_(work),
      marker_path_(data_directory / kWalkthroughMarker) {
  // A marker of either kind keeps the walkthrough from opening by itself; only a paused one also
  // supplies a step to resume.
  if (auto marker = read_text_file(marker_path_)) resume_step_ = parse_resume_step(*marker);
  std::error_code missing;
  // An absent file sets no error code, so an error means the check itself failed. That counts as a
  // marker being there, and the walkthrough stays closed.
  const bool marker_exists = std::filesystem::exists(marker_path_, missing) || missing;
  if (may_open && !marker_exists) step_ = 0;
}

bool Walkthrough::example_allowed() const { return !work_.unsaved && work_.idle(); }

// Pause, finish and a change of step are only recorded in choice_, and settle applies them. The
// step therefore stays the same while draw is still going through its buttons. Switching the view
// and loading the example happen at once.
void Walkthrough::press(std::string_view label) {
  if (!step_) return;
  if (label == kStartOver) {
    choice_.step = 0;
    return;
  }
  if (label == kPause) {
    choice_.pause = true;
    return;
  }
  for (const StepButton& button : kButtons) {
    if (button.step != *step_ || button.label != label) continue;
    // Repeats the test that greys out the button, so the rule holds for any call with this label.
    if (button.loads_example && !example_allowed()) return;
    if (button.view) shell_.view = *button.view;
    if (button.loads_example) workspace_.load_example();
    if (button.next) {
      choice_.step = button.next;
    } else {
      choice_.finish = true;
    }
    return;
  }
}

void Walkthrough::draw() {
  // A step must be set before this is called, as it is read without a test.
  const int current = *step_;
  const Step& step = kSteps[current];
  bool open = true;
  // Beside the review, clear of the table's first columns; at step 2, which points at the
  // inspector on the right, at the bottom left instead. The window moves only when it first
  // shows and when the step takes it to the other place, so a drag within a step holds.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const bool low_left = current == 2;
  // Nothing is recorded before the first drawing, so that counts as a move. Going through steps 1,
  // 2 and 3 then moves the window twice more, while 4 to 5 leaves it alone.
  const bool move = !placed_low_left_ || *placed_low_left_ != low_left;
  placed_low_left_ = low_left;
  const float margin = 24.0f * shell_.scale;
  if (low_left) {
    // The last argument names the window corner placed at this point, here the bottom left. The
    // height depends on the step's text, so placing the top edge instead would need a height not
    // yet known.
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + margin,
                                   viewport->WorkPos.y + viewport->WorkSize.y - 2.0f * margin),
                            move ? ImGuiCond_Always : ImGuiCond_FirstUseEver, ImVec2(0.0f, 1.0f));
  } else {
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - margin,
                                   viewport->WorkPos.y + 110.0f * shell_.scale),
                            move ? ImGuiCond_Always : ImGuiCond_FirstUseEver, ImVec2(1.0f, 0.0f));
  }
  // The width the analyst left it at; the height fits each step's text and buttons.
  ImGui::SetNextWindowSize(ImVec2(width_ > 0.0f ? width_ : 460.0f * shell_.scale, 0.0f),
                           ImGuiCond_Always);
  if (ImGui::Begin("Tallyport walkthrough", &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    // With the keyboard in it, Escape closes it as its "×" does.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        ImGui::IsKeyPressed(keys::kEscape, false)) {
      open = false;
    }
    // Kept for the next frame, which sets the width again; without it a resize by the analyst
    // would snap back to the default.
    width_ = ImGui::GetWindowWidth();
    coloured_label(step.label, colour::kSecondary);
    ImGui::PushFont(shell_.fonts.heading);
    wrapped_value(step.heading);
    ImGui::PopFont();
    wrapped_value(step.text);
    bool first = true;
    for (const StepButton& button : kButtons) {
      if (button.step != current) continue;
      if (!first) ImGui::SameLine();
      first = false;
      const bool disabled = button.loads_example && !example_allowed();
      ImGui::BeginDisabled(disabled);
      if (ImGui::Button(std::string(button.label).c_str())) press(button.label);
      ImGui::EndDisabled();
      // The hint is about unsaved changes only; while work is running the button is greyed out
      // without it.
      if (button.loads_example && work_.unsaved) {
        coloured_label("Save your current review before replacing it.", colour::kWarning);
      }
    }
    ImGui::Dummy(ImVec2(0.0f, 6.0f * shell_.scale));
    if (ImGui::Button(std::string(kStartOver).c_str())) press(kStartOver);
    ImGui::SameLine();
    if (ImGui::Button(std::string(kPause).c_str())) press(kPause);
  }
  // ImGui requires End after Begin even when Begin returned false.
  ImGui::End();
  // Closing the window counts as pausing, so the step is kept for later.
  if (!open) choice_.pause = true;
  settle();
}

void Walkthrough::settle() {
  // Taking the choice and clearing it in one step makes each press count once. If several were
  // recorded, finish wins over pause, and pause over a plain change of step.
  const Choice choice = std::exchange(choice_, Choice{});
  // A marker that cannot be written is only forgotten; the walkthrough behaves the same.
  if (choice.finish) {
    step_.reset();
    resume_step_.reset();
    (void)base::write_file_replacing(marker_path_, "seen\n");
  } else if (choice.pause) {
    // If a step button was pressed in the same frame, the step it leads to is the one kept:
    // closing while moving from 4 to 5 writes "paused:5", which parse_resume_step reads back at
    // the next start.
    const int kept = choice.step.value_or(*step_);
    step_.reset();
    resume_step_ = kept;
    (void)base::write_file_replacing(marker_path_, fmt::format("paused:{}\n", kept));
  } else if (choice.step) {
    // Moving between steps changes only these two members; the marker file is written on pause or
    // finish.
    step_ = choice.step;
    resume_step_ = choice.step;
  }
}

}  // namespace tallyport::gui
