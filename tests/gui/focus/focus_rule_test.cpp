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
  // The two maps mirror each other: one turns the names of a row into ids for the rule, the other
  // turns its answer back into a name.
  std::map<std::string, ImGuiID> ids;
  std::map<ImGuiID, std::string> names;
  // Gives a name the same id each time it is asked for. This is how a control is recognised as the
  // same one in the next frame, and how one missing from a ring counts as gone.
  ImGuiID id(const std::string& name) {
    // Zero is kept for "none", so an empty field of a step becomes 0.
    if (name.empty()) return 0;
    // The size is read before the insertion, so ids run 1, 2, 3 in the order the names are first
    // met. For a known name emplace changes nothing and the old id is returned.
    const auto [at, added] = ids.emplace(name, static_cast<ImGuiID>(ids.size() + 1));
    if (added) names[at->second] = name;
    return at->second;
  }
  // at() throws for an id that no row has named, so an answer made up by the rule fails the test
  // and does not pass as an empty name.
  std::string name(ImGuiID id) const { return id == 0 ? "" : names.at(id); }
  // Turns a row of words into stops, in the order in which the keyboard walks through them.
  std::vector<RingStop> ring(const std::string& text) {
    std::vector<RingStop> stops;
    std::istringstream words(text);
    // Words are split at any run of blanks, so the spaces at the ends of kBar and kStatus do no
    // harm.
    for (std::string word; words >> word;) {
      RingStop stop;
      // The marks combine as follows: "~" gives a stop that is disabled and out of view, "!" one
      // that is disabled but in view, and "-" one that is neither disabled nor usable.
      stop.in_view = !word.ends_with('~');
      stop.disabled = word.ends_with('!') || !stop.in_view;
      stop.usable = !stop.disabled && !word.ends_with('-');
      // A stop is unusable exactly when its word ends in a mark, so one character is cut off just
      // then. Only the last character counts: the hyphen inside "view/Publish-next" belongs to the
      // name. Without the cut, "view/Keep" and "view/Keep!" would be two controls and the focus
      // would seem to lose its holder.
      if (!stop.usable) word.pop_back();
      // The part before the slash names the window: "view/Keep!" gives the window "view" and the
      // control "view/Keep". Windows and controls draw their ids from the same count, so the two
      // never share one.
      stop.window = id(word.substr(0, word.find('/')));
      stop.id = id(word);
      stops.push_back(stop);
    }
    return stops;
  }
};

// One frame after another, each field named where a row gives it: the rings, who held the
// keyboard, the windows that came or went, and where the focus goes ("" for nowhere new: it
// stays where it was).
struct Step {
  // The ring of the earlier frame. It tells the rule what stood around the focused control, which
  // is no longer to be seen in `now` once the control has gone.
  std::string before;
  // The ring the focus has to find its place in. A mark may differ from the one in `before`, as
  // when a control is disabled between the two.
  std::string now;
  // Also gives the window the keyboard was in, so held_window is left out where this is set.
  std::string held;         // the control holding the keyboard in `before`
  // Needed for a window that has the keyboard while none of its controls does: with "tour" here,
  // its closing still moves the focus to the window under it.
  std::string held_window;  // the window the keyboard was in, when no control held it
  // Stands in for `held` as the opener. In the case of the window opened by a click, "view/Edit"
  // is only pointed at, nothing is focused as the window opens, and the focus still goes to
  // "view/Edit" when it closes.
  std::string pointed;      // the control last clicked, when the keyboard held none
  // When a control held the keyboard elsewhere, the focus goes to the first enabled control of
  // this window: with "ask/Confirm! ask/Cancel" that is "ask/Cancel". When none held it, no focus
  // is given.
  std::string opened;       // a window that appeared in `now` and takes the keyboard
  // Used where the rule has no opener to return to. It names a window, not a control, so the rule
  // still has to choose a stop inside it.
  std::string under;        // when a window went: the one the keyboard goes back to
  // Preferred while it is enabled. If it is "view/Import!" by now, the first control of the
  // window, "view/Load", takes the focus.
  std::string under_last;   // and the control last focused there
  // Empty matches the answer 0, so a step that leaves this out demands that the focus is not
  // moved.
  std::string goes_to;
};

// The steps of a case share one rule, so a later step can depend on what an earlier one left in
// it, such as the control a window was opened from.
struct Case {
  const char* name;
  std::vector<Step> steps;
};

// The windows on both sides of the one under test. They show that the focus does not wander into a
// neighbour while its own window still offers a stop. Rows without kStatus test the end of the
// ring, where nothing follows.
const std::string kBar = "bar/File bar/Review bar/Team ";
const std::string kStatus = " status/Help";

// In most rows the focus goes to what now stands where the old control stood. In "A B C D" with B
// gone, C has the place and takes the focus, even if it was disabled just now. If the held control
// was itself already disabled, as during a request, a disabled one at its place is passed over:
// "Publish! History" gives History. Where the window has nothing after the place, the search turns
// back, so losing "jobs/Cancel" gives "jobs/Header" and not "view/Account".
const std::vector<Case>& cases() {
  // Cases with several steps test the memory of openers. Of two windows opened one from the other,
  // "ask" gives back to "roles/Role" and "roles" to "view/Members". An opener that is gone or
  // still disabled is replaced by the control at its place, so "view/Edit" becomes "view/Copy". An
  // opener is used once: when "edit" appears again already holding its own field, its closing
  // leads to the window under it and not to the first opener. Fields that a row leaves out are
  // empty strings.
  static const std::vector<Case> table = {
      {"the focused control goes: the next one takes the focus",
       {{.before = kBar + "view/Reload view/Investigations view/Members" + kStatus,
         .now = kBar + "view/Investigations view/Members" + kStatus,
         .held = "view/Reload",
         .goes_to = "view/Investigations"}}},
      {"the focused control is replaced at its place: its replacement takes the focus",
       {{.before = kBar + "view/Job view/Cancel view/Open" + kStatus,
         .now = kBar + "view/Job view/Retry view/Open" + kStatus,
         .held = "view/Cancel",
         .goes_to = "view/Retry"}}},
      {"the control before the focused one goes: the focus stays",
       {{.before = kBar + "view/Reload view/Investigations view/Members" + kStatus,
         .now = kBar + "view/Investigations view/Members" + kStatus,
         .held = "view/Investigations"}}},
      {"the focused control is disabled: it keeps the focus",
       {{.before = kBar + "view/Keep view/Exclude" + kStatus,
         .now = kBar + "view/Keep! view/Exclude" + kStatus,
         .held = "view/Keep"}}},
      {"the focused control goes and the one after it is disabled for now: that one",
       {{.before = kBar + "view/A view/B view/C view/D" + kStatus,
         .now = kBar + "view/A view/C! view/D" + kStatus,
         .held = "view/B",
         .goes_to = "view/C"}}},
      {"the focused control goes as the request that disabled the view ends, and the one at its "
       "place stays disabled: the next enabled control",
       {{.before =
             kBar + "view/Note! view/Approve! view/Reason! view/Confirm! view/History!" + kStatus,
         .now = kBar + "view/Note view/Approve view/Publish! view/History" + kStatus,
         .held = "view/Confirm",
         .goes_to = "view/History"}}},
      {"the same with no enabled control after it: the nearest enabled one before it",
       {{.before = kBar + "view/Save! view/Done! view/Ana! view/Bo!",
         .now = kBar + "view/Save view/Ana! view/Bo!",
         .held = "view/Done",
         .goes_to = "view/Save"}}},
      {"the focused control stays disabled as the controls disabled with it come back: the "
       "next enabled control",
       {{.before = kBar + "view/Keep! view/Exclude! view/More!" + kStatus,
         .now = kBar + "view/Keep! view/Exclude! view/More" + kStatus,
         .held = "view/Keep",
         .goes_to = "view/More"}}},
      {"the focused control goes and what follows is no stop: the next control",
       {{.before = kBar + "view/A view/B view/C view/D" + kStatus,
         .now = kBar + "view/A view/C- view/D" + kStatus,
         .held = "view/B",
         .goes_to = "view/D"}}},
      {"the whole view goes: the first control of the view that replaces it",
       {{.before = kBar + "view/Help view/Address view/Token view/Connect" + kStatus,
         .now = kBar + "view/Account view/Help view/Workflow view/Review" + kStatus,
         .held = "view/Token",
         .goes_to = "view/Workflow"}}},
      {"the step goes with the focused button: the first control of the step after it",
       {{.before = kBar + "view/Feeds view/Note view/Publish" + kStatus,
         .now = kBar + "view/Feeds view/Download view/Publish-next" + kStatus,
         .held = "view/Publish",
         .goes_to = "view/Download"}}},
      {"a control kept before the focused one now stands after the one kept after it",
       {{.before = kBar + "view/A view/B view/C view/D" + kStatus,
         .now = kBar + "view/C view/D view/A" + kStatus,
         .held = "view/B",
         .goes_to = "view/C"}}},
      {"a window opens over the view: it takes the focus, and when it closes the control it "
       "was opened from has it again",
       {{.before = kBar + "view/Reply view/Edit view/Copy" + kStatus,
         .now = kBar + "view/Reply view/Edit view/Copy edit/close edit/Text edit/Save edit/Cancel" +
                kStatus,
         .held = "view/Edit",
         .opened = "edit",
         .goes_to = "edit/close"},
        {.before = kBar +
                   "view/Reply view/Edit view/Copy edit/close edit/Text edit/Save edit/Cancel" +
                   kStatus,
         .now = kBar + "view/Reply view/Edit view/Copy" + kStatus,
         .held = "edit/Save",
         .goes_to = "view/Edit"}}},
      {"a window closes as its request ends and the control it was opened from stays disabled: "
       "the control now at that one's place",
       {{.before = kBar + "view/Reply view/Edit view/Copy" + kStatus,
         .now = kBar + "view/Reply view/Edit view/Copy edit/Text edit/Save" + kStatus,
         .held = "view/Edit",
         .opened = "edit",
         .goes_to = "edit/Text"},
        {.before = kBar + "view/Reply! view/Edit! view/Copy! edit/Text edit/Save!" + kStatus,
         .now = kBar + "view/Reply view/Edit! view/Copy" + kStatus,
         .held = "edit/Save",
         .goes_to = "view/Copy"}}},
      {"a window opened by a click gives the focus back to the control clicked",
       {{.before = kBar + "view/Reply view/Edit" + kStatus,
         .now = kBar + "view/Reply view/Edit edit/Text edit/Save" + kStatus,
         .held_window = "view",
         .pointed = "view/Edit",
         .opened = "edit"},
        {.before = kBar + "view/Reply view/Edit edit/Text edit/Save" + kStatus,
         .now = kBar + "view/Reply view/Edit" + kStatus,
         .held = "edit/Text",
         .goes_to = "view/Edit"}}},
      {"a window opens while the mouse was used: no focus is drawn in it",
       {{.before = kBar + "view/Help" + kStatus,
         .now = kBar + "view/Help tour/close tour/Next" + kStatus,
         .opened = "tour"}}},
      {"the window closes and the control it was opened from went meanwhile: the control now at "
       "that one's place",
       {{.before = kBar + "view/Reply view/Edit view/Copy" + kStatus,
         .now = kBar + "view/Reply view/Edit view/Copy edit/Text edit/Save" + kStatus,
         .held = "view/Edit",
         .opened = "edit",
         .goes_to = "edit/Text"},
        {.before = kBar + "view/Reply view/Copy edit/Text edit/Save" + kStatus,
         .now = kBar + "view/Reply view/Copy" + kStatus,
         .held = "edit/Save",
         .goes_to = "view/Copy"}}},
      {"a window that no control opened closes with the keyboard in it: the window under it has "
       "it again, at the control focused there last, else its first",
       {{.before = kBar + "view/Load view/Import tour/close tour/Next" + kStatus,
         .now = kBar + "view/Load view/Import" + kStatus,
         .held_window = "tour",
         .under = "view",
         .under_last = "view/Import",
         .goes_to = "view/Import"}}},
      {"the same with no control focused there before: its first",
       {{.before = kBar + "view/Load view/Import tour/close tour/Next" + kStatus,
         .now = kBar + "view/Load view/Import" + kStatus,
         .held = "tour/Next",
         .under = "view",
         .goes_to = "view/Load"}}},
      {"the same with the control focused there last disabled now: its first",
       {{.before = kBar + "view/Load view/Import view/Open tour/close tour/Next" + kStatus,
         .now = kBar + "view/Load view/Import! view/Open" + kStatus,
         .held = "tour/Next",
         .under = "view",
         .under_last = "view/Import",
         .goes_to = "view/Load"}}},
      {"the same with none focused there before and its first control no stop, the next one "
       "disabled now: its first enabled control",
       {{.before = kBar + "view/Title view/Import view/Open tour/close tour/Next" + kStatus,
         .now = kBar + "view/Title- view/Import! view/Open" + kStatus,
         .held = "tour/Next",
         .under = "view",
         .goes_to = "view/Open"}}},
      {"the same with the keyboard on none of its controls and no enabled control under it: "
       "the control now at the place of its first",
       {{.before = kBar + "view/Load! view/Import! tour/close tour/Next" + kStatus,
         .now = kBar + "view/Load! view/Import!" + kStatus,
         .held_window = "tour",
         .under = "view",
         .goes_to = "status/Help"}}},
      {"a window opened from the keyboard whose first control is disabled: its first enabled one",
       {{.before = kBar + "view/Members view/Reset" + kStatus,
         .now = kBar + "view/Members view/Reset ask/Confirm! ask/Cancel" + kStatus,
         .held = "view/Reset",
         .opened = "ask",
         .goes_to = "ask/Cancel"}}},
      {"a window closes while the keyboard is elsewhere: the focus stays",
       {{.before = kBar + "view/Reply view/Edit" + kStatus,
         .now = kBar + "view/Reply view/Edit edit/Text edit/Save" + kStatus,
         .held = "view/Edit",
         .opened = "edit",
         .goes_to = "edit/Text"},
        {.before = kBar + "view/Reply view/Edit edit/Text edit/Save" + kStatus,
         .now = kBar + "view/Reply view/Edit" + kStatus,
         .held = "view/Reply"}}},
      {"the last control of the ring goes: the one before it, not the ring's start",
       {{.before = kBar + "view/Job view/Cancel view/Retry",
         .now = kBar + "view/Job view/Cancel",
         .held = "view/Retry",
         .goes_to = "view/Cancel"}}},
      {"the focused control goes with nothing after it in its window: the one before it there, "
       "not the next window's",
       {{.before = kBar + "jobs/Header jobs/Cancel view/Account view/Help" + kStatus,
         .now = kBar + "jobs/Header view/Account view/Help" + kStatus,
         .held = "jobs/Cancel",
         .goes_to = "jobs/Header"}}},
      {"the last control goes and the one before it is no stop now: the nearest stop before",
       {{.before = kBar + "view/Job view/Note view/Retry",
         .now = kBar + "view/Job view/Note-",
         .held = "view/Retry",
         .goes_to = "view/Job"}}},
      {"the focused control is disabled and out of view after its action: the control now at its "
       "place, the first of the rows it brought",
       {{.before = kBar + "view/Events view/Load view/Next" + kStatus,
         .now = kBar + "view/Events view/New view/Load~ view/Next" + kStatus,
         .held = "view/Load",
         .goes_to = "view/New"}}},
      {"the same having brought nothing: the control after it",
       {{.before = kBar + "view/Events view/Load view/Next" + kStatus,
         .now = kBar + "view/Events view/Load~ view/Next" + kStatus,
         .held = "view/Load",
         .goes_to = "view/Next"}}},
      {"the same with nothing after it in the ring: the control before it",
       {{.before = kBar + "view/Events view/Load",
         .now = kBar + "view/Events view/Load~",
         .held = "view/Load",
         .goes_to = "view/Events"}}},
      {"a disabled control out of view is passed over when the focused one goes",
       {{.before = kBar + "view/A view/B view/C view/D" + kStatus,
         .now = kBar + "view/A view/C~ view/D" + kStatus,
         .held = "view/B",
         .goes_to = "view/D"}}},
      {"a window opened from another: each gives the focus back to its opener as it closes",
       {{.before = kBar + "view/Members" + kStatus,
         .now = kBar + "view/Members roles/close roles/Role" + kStatus,
         .held = "view/Members",
         .opened = "roles",
         .goes_to = "roles/close"},
        {.before = kBar + "view/Members roles/close roles/Role" + kStatus,
         .now = kBar + "view/Members roles/close roles/Role ask/close ask/Yes ask/No" + kStatus,
         .held = "roles/Role",
         .opened = "ask",
         .goes_to = "ask/close"},
        {.before = kBar + "view/Members roles/close roles/Role ask/close ask/Yes ask/No" + kStatus,
         .now = kBar + "view/Members roles/close roles/Role" + kStatus,
         .held = "ask/No",
         .goes_to = "roles/Role"},
        {.before = kBar + "view/Members roles/close roles/Role" + kStatus,
         .now = kBar + "view/Members" + kStatus,
         .held = "roles/Role",
         .goes_to = "view/Members"}}},
      {"the same window opened twice from two controls: back to the second",
       {{.before = kBar + "view/Edit1 view/Edit2" + kStatus,
         .now = kBar + "view/Edit1 view/Edit2 edit/close edit/Text" + kStatus,
         .held = "view/Edit1",
         .opened = "edit",
         .goes_to = "edit/close"},
        {.before = kBar + "view/Edit1 view/Edit2 edit/close edit/Text" + kStatus,
         .now = kBar + "view/Edit1 view/Edit2" + kStatus,
         .held = "edit/Text",
         .goes_to = "view/Edit1"},
        {.before = kBar + "view/Edit1 view/Edit2" + kStatus,
         .now = kBar + "view/Edit1 view/Edit2 edit/close edit/Text" + kStatus,
         .held = "view/Edit2",
         .opened = "edit",
         .goes_to = "edit/close"},
        {.before = kBar + "view/Edit1 view/Edit2 edit/close edit/Text" + kStatus,
         .now = kBar + "view/Edit1 view/Edit2" + kStatus,
         .held = "edit/Text",
         .goes_to = "view/Edit2"}}},
      {"a window that focuses its own field as it appears keeps it there; opened so a second "
       "time, it closes to the window under it, not to where its first opening came from",
       {{.before = kBar + "view/Edit view/Copy" + kStatus,
         .now = kBar + "view/Edit view/Copy edit/close edit/Text" + kStatus,
         .held = "view/Edit",
         .opened = "edit",
         .goes_to = "edit/close"},
        {.before = kBar + "view/Edit view/Copy edit/close edit/Text" + kStatus,
         .now = kBar + "view/Edit view/Copy" + kStatus,
         .held = "edit/Text",
         .goes_to = "view/Edit"},
        {.before = kBar + "view/Edit view/Copy" + kStatus,
         .now = kBar + "view/Edit view/Copy edit/close edit/Text" + kStatus,
         .held = "edit/Text",
         .opened = "edit"},
        {.before = kBar + "view/Edit view/Copy edit/close edit/Text" + kStatus,
         .now = kBar + "view/Edit view/Copy" + kStatus,
         .held = "edit/Text",
         .under = "view",
         .under_last = "view/Copy",
         .goes_to = "view/Copy"}}},
  };
  // The table is built on the first call and lives until the program ends, so the reference stays
  // valid for the loop over it.
  return table;
}

// The focus each step of a case gives, one per step.
std::vector<std::string> run(const Case& c) {
  // Names and rule are new for each case, so no opener or id carries over from another one. Within
  // the case both live through all the steps.
  Names names;
  FocusRule rule;
  std::vector<std::string> went;
  for (const Step& step : c.steps) {
    // Both rings go through the same Names, so a control found in each has one id in both.
    const std::vector<RingStop> before = names.ring(step.before);
    const std::vector<RingStop> now = names.ring(step.now);
    RingChange change{before, now};
    // For a step without a holder this is 0, and the window worked out below is then 0 too, unless
    // held_window names one.
    change.held = names.id(step.held);
    // The window of the control holding the keyboard, unless it is named for want of one.
    change.held_window = names.id(
        step.held_window.empty() ? step.held.substr(0, step.held.find('/')) : step.held_window);
    // The fields a step leaves empty become 0 here and in the lines below, which is how the rule
    // is told that no window opened, nothing was clicked or nothing lies under.
    change.opened = names.id(step.opened);
    change.pointed = names.id(step.pointed);
    change.under = names.id(step.under);
    change.under_last = names.id(step.under_last);
    // settle is called once for each step and in their order, because it may remember an opener
    // for a later step. An answer of 0 becomes "", the same as an omitted goes_to.
    went.push_back(names.name(rule.settle(change)));
  }
  return went;
}

TEST(FocusRuleTest, TheFocusGoesToTheControlAtItsPlaceOrBackToTheOpenerOfAWindow) {
  for (const Case& c : cases()) {
    // Whole sequences are compared, so a failure shows the focus after every step of the case, and
    // the first wrong step can be told from those that only follow from it.
    std::vector<std::string> expected;
    for (const Step& step : c.steps) expected.push_back(step.goes_to);
    // An EXPECT, so one failing case does not keep the others from running; the name tells which
    // row it was.
    EXPECT_EQ(run(c), expected) << c.name;
  }
}

}  // namespace
}  // namespace tallyport::gui
