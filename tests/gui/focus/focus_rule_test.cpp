// Where the keyboard focus goes when the window changes under it, without a window: the rule
// the desktop's ring follows, given the rings of two frames.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gui/focus/keyboard_focus.h"

namespace tallyport::gui {
namespace {

// Names stand for ids: "view/Save" is the control Save in the window view; a trailing "!" marks
// a control disabled for now, "~" one disabled and out of view, "-" an item that is no stop.
struct Names {
  std::map<std::string, ImGuiID> ids;
  std::map<ImGuiID, std::string> names;
  ImGuiID id(const std::string& name) {
    if (name.empty()) return 0;
    const auto [at, added] = ids.emplace(name, static_cast<ImGuiID>(ids.size() + 1));
    if (added) names[at->second] = name;
    return at->second;
  }
  std::string name(ImGuiID id) const { return id == 0 ? "" : names.at(id); }
  std::vector<RingStop> ring(const std::string& text) {
    std::vector<RingStop> stops;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
      RingStop stop;
      stop.in_view = !word.ends_with('~');
      stop.disabled = word.ends_with('!') || !stop.in_view;
      stop.usable = !stop.disabled && !word.ends_with('-');
      if (!stop.usable) word.pop_back();
      stop.window = id(word.substr(0, word.find('/')));
      stop.id = id(word);
      stops.push_back(stop);
    }
    return stops;
  }
};

// One frame after another: the rings, who held the keyboard, and where the focus goes ("" for
// nowhere new: it stays where it was).
struct Step {
  std::string before;
  std::string now;
  std::string held;
  std::string held_window;
  std::string opened;
  std::string goes_to;
  std::string pointed;
  std::string under;
  std::string under_last;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

const std::string kBar = "bar/File bar/Review bar/Team ";
const std::string kStatus = " status/Help";

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"the focused control goes: the next one takes the focus",
       {{kBar + "view/Reload view/Investigations view/Members" + kStatus,
         kBar + "view/Investigations view/Members" + kStatus, "view/Reload", "view", "",
         "view/Investigations"}}},
      {"the focused control is replaced at its place: its replacement takes the focus",
       {{kBar + "view/Job view/Cancel view/Open" + kStatus,
         kBar + "view/Job view/Retry view/Open" + kStatus, "view/Cancel", "view", "",
         "view/Retry"}}},
      {"the control before the focused one goes: the focus stays",
       {{kBar + "view/Reload view/Investigations view/Members" + kStatus,
         kBar + "view/Investigations view/Members" + kStatus, "view/Investigations", "view", "",
         ""}}},
      {"the focused control is disabled: it keeps the focus",
       {{kBar + "view/Keep view/Exclude" + kStatus, kBar + "view/Keep! view/Exclude" + kStatus,
         "view/Keep", "view", "", ""}}},
      {"the focused control goes and the one after it is disabled for now: that one",
       {{kBar + "view/A view/B view/C view/D" + kStatus, kBar + "view/A view/C! view/D" + kStatus,
         "view/B", "view", "", "view/C"}}},
      {"the focused control goes as the request that disabled the view ends, and the one at its "
       "place stays disabled: the next enabled control",
       {{kBar + "view/Note! view/Approve! view/Reason! view/Confirm! view/History!" + kStatus,
         kBar + "view/Note view/Approve view/Publish! view/History" + kStatus, "view/Confirm",
         "view", "", "view/History"}}},
      {"the same with no enabled control after it: the nearest enabled one before it",
       {{kBar + "view/Save! view/Done! view/Ana! view/Bo!", kBar + "view/Save view/Ana! view/Bo!",
         "view/Done", "view", "", "view/Save"}}},
      {"the focused control stays disabled as the controls disabled with it come back: the "
       "next enabled control",
       {{kBar + "view/Keep! view/Exclude! view/More!" + kStatus,
         kBar + "view/Keep! view/Exclude! view/More" + kStatus, "view/Keep", "view", "",
         "view/More"}}},
      {"the focused control goes and what follows is no stop: the next control",
       {{kBar + "view/A view/B view/C view/D" + kStatus, kBar + "view/A view/C- view/D" + kStatus,
         "view/B", "view", "", "view/D"}}},
      {"the whole view goes: the first control of the view that replaces it",
       {{kBar + "view/Help view/Address view/Token view/Connect" + kStatus,
         kBar + "view/Account view/Help view/Workflow view/Review" + kStatus, "view/Token", "view",
         "", "view/Workflow"}}},
      {"the step goes with the focused button: the first control of the step after it",
       {{kBar + "view/Feeds view/Note view/Publish" + kStatus,
         kBar + "view/Feeds view/Download view/Publish-next" + kStatus, "view/Publish", "view", "",
         "view/Download"}}},
      {"a control kept before the focused one now stands after the one kept after it",
       {{kBar + "view/A view/B view/C view/D" + kStatus, kBar + "view/C view/D view/A" + kStatus,
         "view/B", "view", "", "view/C"}}},
      {"a window opens over the view: it takes the focus, and when it closes the control it "
       "was opened from has it again",
       {{kBar + "view/Reply view/Edit view/Copy" + kStatus,
         kBar + "view/Reply view/Edit view/Copy edit/close edit/Text edit/Save edit/Cancel" +
             kStatus,
         "view/Edit", "view", "edit", "edit/close"},
        {kBar + "view/Reply view/Edit view/Copy edit/close edit/Text edit/Save edit/Cancel" +
             kStatus,
         kBar + "view/Reply view/Edit view/Copy" + kStatus, "edit/Save", "edit", "", "view/Edit"}}},
      {"a window closes as its request ends and the control it was opened from stays disabled: "
       "the control now at that one's place",
       {{kBar + "view/Reply view/Edit view/Copy" + kStatus,
         kBar + "view/Reply view/Edit view/Copy edit/Text edit/Save" + kStatus, "view/Edit", "view",
         "edit", "edit/Text"},
        {kBar + "view/Reply! view/Edit! view/Copy! edit/Text edit/Save!" + kStatus,
         kBar + "view/Reply view/Edit! view/Copy" + kStatus, "edit/Save", "edit", "",
         "view/Copy"}}},
      {"a window opened by a click gives the focus back to the control clicked",
       {{kBar + "view/Reply view/Edit" + kStatus,
         kBar + "view/Reply view/Edit edit/Text edit/Save" + kStatus, "", "view", "edit", "",
         "view/Edit"},
        {kBar + "view/Reply view/Edit edit/Text edit/Save" + kStatus,
         kBar + "view/Reply view/Edit" + kStatus, "edit/Text", "edit", "", "view/Edit"}}},
      {"a window opens while the mouse was used: no focus is drawn in it",
       {{kBar + "view/Help" + kStatus, kBar + "view/Help tour/close tour/Next" + kStatus, "", "",
         "tour", ""}}},
      {"the window closes and the control it was opened from went meanwhile: the control now at "
       "that one's place",
       {{kBar + "view/Reply view/Edit view/Copy" + kStatus,
         kBar + "view/Reply view/Edit view/Copy edit/Text edit/Save" + kStatus, "view/Edit", "view",
         "edit", "edit/Text"},
        {kBar + "view/Reply view/Copy edit/Text edit/Save" + kStatus,
         kBar + "view/Reply view/Copy" + kStatus, "edit/Save", "edit", "", "view/Copy"}}},
      {"a window that no control opened closes with the keyboard in it: the window under it has "
       "it again, at the control focused there last, else its first",
       {{kBar + "view/Load view/Import tour/close tour/Next" + kStatus,
         kBar + "view/Load view/Import" + kStatus, "", "tour", "", "view/Import", "", "view",
         "view/Import"}}},
      {"the same with no control focused there before: its first",
       {{kBar + "view/Load view/Import tour/close tour/Next" + kStatus,
         kBar + "view/Load view/Import" + kStatus, "tour/Next", "tour", "", "view/Load", "",
         "view"}}},
      {"a window closes while the keyboard is elsewhere: the focus stays",
       {{kBar + "view/Reply view/Edit" + kStatus,
         kBar + "view/Reply view/Edit edit/Text edit/Save" + kStatus, "view/Edit", "view", "edit",
         "edit/Text"},
        {kBar + "view/Reply view/Edit edit/Text edit/Save" + kStatus,
         kBar + "view/Reply view/Edit" + kStatus, "view/Reply", "view", "", ""}}},
      {"the last control of the ring goes: the one before it, not the ring's start",
       {{kBar + "view/Job view/Cancel view/Retry", kBar + "view/Job view/Cancel", "view/Retry",
         "view", "", "view/Cancel"}}},
      {"the focused control goes with nothing after it in its window: the one before it there, "
       "not the next window's",
       {{kBar + "jobs/Header jobs/Cancel view/Account view/Help" + kStatus,
         kBar + "jobs/Header view/Account view/Help" + kStatus, "jobs/Cancel", "jobs", "",
         "jobs/Header"}}},
      {"the last control goes and the one before it is no stop now: the nearest stop before",
       {{kBar + "view/Job view/Note view/Retry", kBar + "view/Job view/Note-", "view/Retry", "view",
         "", "view/Job"}}},
      {"the focused control is disabled and out of view after its action: the control now at its "
       "place, the first of the rows it brought",
       {{kBar + "view/Events view/Load view/Next" + kStatus,
         kBar + "view/Events view/New view/Load~ view/Next" + kStatus, "view/Load", "view", "",
         "view/New"}}},
      {"the same having brought nothing: the control after it",
       {{kBar + "view/Events view/Load view/Next" + kStatus,
         kBar + "view/Events view/Load~ view/Next" + kStatus, "view/Load", "view", "",
         "view/Next"}}},
      {"the same with nothing after it in the ring: the control before it",
       {{kBar + "view/Events view/Load", kBar + "view/Events view/Load~", "view/Load", "view", "",
         "view/Events"}}},
      {"a disabled control out of view is passed over when the focused one goes",
       {{kBar + "view/A view/B view/C view/D" + kStatus, kBar + "view/A view/C~ view/D" + kStatus,
         "view/B", "view", "", "view/D"}}},
      {"a window opened from another: each gives the focus back to its opener as it closes",
       {{kBar + "view/Members" + kStatus, kBar + "view/Members roles/close roles/Role" + kStatus,
         "view/Members", "view", "roles", "roles/close"},
        {kBar + "view/Members roles/close roles/Role" + kStatus,
         kBar + "view/Members roles/close roles/Role ask/close ask/Yes ask/No" + kStatus,
         "roles/Role", "roles", "ask", "ask/close"},
        {kBar + "view/Members roles/close roles/Role ask/close ask/Yes ask/No" + kStatus,
         kBar + "view/Members roles/close roles/Role" + kStatus, "ask/No", "ask", "", "roles/Role"},
        {kBar + "view/Members roles/close roles/Role" + kStatus, kBar + "view/Members" + kStatus,
         "roles/Role", "roles", "", "view/Members"}}},
      {"the same window opened twice from two controls: back to the second",
       {{kBar + "view/Edit1 view/Edit2" + kStatus,
         kBar + "view/Edit1 view/Edit2 edit/close edit/Text" + kStatus, "view/Edit1", "view",
         "edit", "edit/close"},
        {kBar + "view/Edit1 view/Edit2 edit/close edit/Text" + kStatus,
         kBar + "view/Edit1 view/Edit2" + kStatus, "edit/Text", "edit", "", "view/Edit1"},
        {kBar + "view/Edit1 view/Edit2" + kStatus,
         kBar + "view/Edit1 view/Edit2 edit/close edit/Text" + kStatus, "view/Edit2", "view",
         "edit", "edit/close"},
        {kBar + "view/Edit1 view/Edit2 edit/close edit/Text" + kStatus,
         kBar + "view/Edit1 view/Edit2" + kStatus, "edit/Text", "edit", "", "view/Edit2"}}},
      {"a window that focuses its own field as it appears keeps it there; opened so a second "
       "time, it closes to the window under it, not to where its first opening came from",
       {{kBar + "view/Edit view/Copy" + kStatus,
         kBar + "view/Edit view/Copy edit/close edit/Text" + kStatus, "view/Edit", "view", "edit",
         "edit/close"},
        {kBar + "view/Edit view/Copy edit/close edit/Text" + kStatus,
         kBar + "view/Edit view/Copy" + kStatus, "edit/Text", "edit", "", "view/Edit"},
        {kBar + "view/Edit view/Copy" + kStatus,
         kBar + "view/Edit view/Copy edit/close edit/Text" + kStatus, "edit/Text", "edit", "edit",
         ""},
        {kBar + "view/Edit view/Copy edit/close edit/Text" + kStatus,
         kBar + "view/Edit view/Copy" + kStatus, "edit/Text", "edit", "", "view/Copy", "", "view",
         "view/Copy"}}},
  };
  return table;
}

// The focus each step of a case gives, one per step.
std::vector<std::string> run(const Case& c) {
  Names names;
  FocusRule rule;
  std::vector<std::string> went;
  for (const Step& step : c.steps) {
    const std::vector<RingStop> before = names.ring(step.before);
    const std::vector<RingStop> now = names.ring(step.now);
    RingChange change{before, now};
    change.held = names.id(step.held);
    change.held_window = names.id(step.held_window);
    change.opened = names.id(step.opened);
    change.pointed = names.id(step.pointed);
    change.under = names.id(step.under);
    change.under_last = names.id(step.under_last);
    went.push_back(names.name(rule.settle(change)));
  }
  return went;
}

TEST(FocusRuleTest, TheFocusGoesToTheControlAtItsPlaceOrBackToTheOpenerOfAWindow) {
  for (const Case& c : cases()) {
    std::vector<std::string> expected;
    for (const Step& step : c.steps) expected.push_back(step.goes_to);
    EXPECT_EQ(run(c), expected) << c.name;
  }
}

}  // namespace
}  // namespace tallyport::gui
